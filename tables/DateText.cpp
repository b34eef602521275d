/*
 * Converts between month/day/year text and Date, and reads today's date from the local clock.
 * parseDateText works left to right with one shared position that the small readers move forward,
 * then widens a short year and checks the result against the calendar. It takes the current year
 * as a parameter; dateFromText passes the clock's year and turns a failed parse into
 * DateTextError.
 */
#include "DateText.h"

#include <cstdio>
#include <ctime>

#include "TableError.h"

namespace kvd::tables {
namespace {

constexpr char kSeparator = '/';
constexpr int kCenturyWindow = 50;

void skipBlanks(std::string_view text, size_t& pos) {
    while (pos < text.size() && text[pos] == ' ') ++pos;
}

// Reads 1..maxDigits decimal digits after optional blanks; the digit count goes to digits.
std::optional<int> readNumber(std::string_view text, size_t& pos, int maxDigits, int& digits) {
    skipBlanks(text, pos);
    int value = 0;
    digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        if (++digits > maxDigits) return std::nullopt;
        value = value * 10 + (text[pos] - '0');
        ++pos;
    }
    if (digits == 0) return std::nullopt;
    return value;
}

bool expectSeparator(std::string_view text, size_t& pos) {
    if (pos >= text.size() || text[pos] != kSeparator) return false;
    ++pos;
    return true;
}

int windowedYear(int twoDigitYear, int currentYear) {
    // The two digits land in the hundred years that begin 50 years before currentYear. For 2024
    // the threshold is 1974 and the century base 1900: 80 gives 1980, while 30 first gives 1930,
    // which is below the threshold, and becomes 2030.
    const int threshold = currentYear - kCenturyWindow;
    int year = threshold / 100 * 100 + twoDigitYear;
    if (year < threshold) year += 100;
    return year;
}

}  // namespace

bool isLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The 0 makes isValidDate reject a month outside 1..12, since a day of at least 1 is then past
    // the month's end.
    if (month < 1 || month > 12) return 0;
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

bool isValidDate(const Date& date) {
    return date.year >= 1 && date.year <= 9999 && date.day >= 1 &&
           date.day <= daysInMonth(date.year, date.month);
}

std::optional<Date> parseDateText(std::string_view text, int currentYear) {
    size_t pos = 0;
    int digits = 0;
    const auto month = readNumber(text, pos, 2, digits);
    if (!month || !expectSeparator(text, pos)) return std::nullopt;
    const auto day = readNumber(text, pos, 2, digits);
    if (!day || !expectSeparator(text, pos)) return std::nullopt;
    const auto year = readNumber(text, pos, 4, digits);
    // digits now holds the year's digit count, as each readNumber call overwrites it. One, two or
    // four digits pass.
    if (!year || digits == 3) return std::nullopt;
    skipBlanks(text, pos);
    if (pos != text.size()) return std::nullopt;
    Date date{digits <= 2 ? windowedYear(*year, currentYear) : *year, *month, *day};
    if (!isValidDate(date)) return std::nullopt;
    return date;
}

std::string formatDateText(const Date& date) {
    if (date.isNull()) return {};
    char out[16];
    // Adding 100 before the second remainder keeps a negative year from printing a sign: -1 gives
    // 99.
    std::snprintf(out, sizeof out, "%02d/%02d/%02d", date.month % 100, date.day % 100,
                  ((date.year % 100) + 100) % 100);
    return out;
}

Date todayLocal() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    return Date{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

int currentLocalYear() {
    return todayLocal().year;
}

Date dateFromText(std::string_view text) {
    if (auto date = parseDateText(text, currentLocalYear())) return *date;
    throw DateTextError("'" + std::string(text) + "' is not a valid date");
}

}  // namespace kvd::tables
