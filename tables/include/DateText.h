// The program-wide date text "MM/DD/yy" (month, day, year with "/" between) and the calendar
// rules behind it. Pure functions take the current year so callers and tests control the window.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Date.h"

namespace kvd::tables {

bool isLeapYear(int year);
int daysInMonth(int year, int month);  // 0 for a month outside 1..12
bool isValidDate(const Date& date);    // a real calendar day (the zero date is not)

// Month, day and year separated by "/", in that order; each number may be preceded by blanks
// and the text may end in blanks, nothing else. Month and day take one or two digits. A one- or
// two-digit year falls in the hundred years from fifty years before currentYear; a four-digit
// year is taken as written. Empty when the text is not such a date or not a real calendar day.
std::optional<Date> parseDateText(std::string_view text, int currentYear);

// "MM/DD/yy", each part two digits (the year modulo 100); empty for the zero date.
std::string formatDateText(const Date& date);

// The current local year and today's local date.
int currentLocalYear();
Date todayLocal();

// parseDateText with the current local year; throws TableError "'<text>' is not a valid date".
Date dateFromText(std::string_view text);

}  // namespace kvd::tables
