// The date an extract file's name carries: six characters (month, day, two-digit year) just
// before the first ".", as in "GS031505.xml".
#pragma once

#include <string>
#include <string_view>

namespace kvd::extract {

// The six characters before the first "." re-formed as "c1c2/c3c4/c5c6". Positions follow the
// legacy text rules: a start before the name's first character starts at the first character
// (the count unchanged), characters past the end are not taken. So "AB.xml" gives "AB/.x/ml"
// and a name without "." takes its first six characters.
std::string extractDateText(std::string_view name);

// The date text of the name reads as a real calendar day in "MM/DD/yy", the two-digit year
// placed in the hundred years that begin fifty years before currentYear.
bool hasValidExtractDate(std::string_view name, int currentYear);

}  // namespace kvd::extract
