// The field list of a new table as administrators write it:
// "DATE D, FILENAME C(25), AMOUNT N(8,2), PAID L". Names up to 10 letters, digits or "_",
// starting with a letter, unique ignoring case; types C(1..254), D, N(1..20[,decimals]), L.
#pragma once

#include <string_view>
#include <vector>

#include "FieldInfo.h"

namespace kvd::tables {

// The fields with their record offsets filled in (the deletion flag is byte 0). Throws
// TableError saying which entry is wrong and why.
std::vector<FieldInfo> parseFieldList(std::string_view text);

}  // namespace kvd::tables
