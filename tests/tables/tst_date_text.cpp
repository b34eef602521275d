// The "MM/DD/yy" date text: the fifty-year window, real calendar days only, whole text used.
#include <gtest/gtest.h>

#include "DateText.h"
#include "TableError.h"

using kvd::tables::Date;
using kvd::tables::parseDateText;

namespace {

// The current year is part of the case, so the results do not depend on the clock.
struct DateCase {
    const char* text;
    int currentYear;
    std::optional<Date> expected;
};

// Shows the text and the year in a failure message, as the same text can give different days in
// different years.
void PrintTo(const DateCase& c, std::ostream* os) {
    *os << '"' << c.text << "\" in " << c.currentYear;
}

class DateTextParse : public ::testing::TestWithParam<DateCase> {};

TEST_P(DateTextParse, GivesTheDayOrNothing) {
    const DateCase& c = GetParam();
    EXPECT_EQ(parseDateText(c.text, c.currentYear), c.expected);
}

constexpr std::optional<Date> kInvalid = std::nullopt;

// In 2026 the window is 1976 to 2075, so 76 gives 1976 and 75 gives 2075. A year later it is 1977
// to 2076 and 76 moves to 2076. Four-digit years bypass the window: 02/29/2100 fails only because
// 2100 is no leap year. A year has one, two or four digits, so 205 is refused, and blanks around
// the text are dropped.
INSTANTIATE_TEST_SUITE_P(
    Cases, DateTextParse,
    ::testing::Values(
        DateCase{"03/07/05", 2026, Date{2005, 3, 7}}, DateCase{"3/7/5", 2026, Date{2005, 3, 7}},
        DateCase{"12/31/99", 2026, Date{1999, 12, 31}},
        // The window runs from fifty years back to forty-nine ahead.
        DateCase{"01/01/76", 2026, Date{1976, 1, 1}}, DateCase{"01/01/75", 2026, Date{2075, 1, 1}},
        DateCase{"01/01/76", 2027, Date{2076, 1, 1}}, DateCase{"06/15/00", 2049, Date{2000, 6, 15}},
        DateCase{"06/15/99", 2050, Date{2099, 6, 15}},
        DateCase{"06/15/00", 2050, Date{2000, 6, 15}},
        DateCase{"06/15/2005", 2026, Date{2005, 6, 15}},
        // 29 February only in leap years, the century rule included.
        DateCase{"02/29/24", 2026, Date{2024, 2, 29}},
        DateCase{"02/29/00", 2026, Date{2000, 2, 29}}, DateCase{"02/29/2100", 2026, kInvalid},
        DateCase{"02/29/25", 2026, kInvalid}, DateCase{"04/31/05", 2026, kInvalid},
        DateCase{"13/01/05", 2026, kInvalid}, DateCase{"00/10/05", 2026, kInvalid},
        DateCase{"01/00/05", 2026, kInvalid},
        // Only the whole text, in that order, with "/".
        DateCase{"", 2026, kInvalid}, DateCase{"03/07", 2026, kInvalid},
        DateCase{"03-07-05", 2026, kInvalid}, DateCase{"03/07/05x", 2026, kInvalid},
        DateCase{"03/07/05/", 2026, kInvalid}, DateCase{"003/07/05", 2026, kInvalid},
        DateCase{"03/07/205", 2026, kInvalid}, DateCase{"+3/07/05", 2026, kInvalid},
        DateCase{" 03/07/05 ", 2026, Date{2005, 3, 7}}, DateCase{"  /  /  ", 2026, kInvalid}));

TEST(DateTextFormat, TwoDigitsEachAndEmptyForZero) {
    EXPECT_EQ(kvd::tables::formatDateText(Date{2005, 3, 7}), "03/07/05");
    EXPECT_EQ(kvd::tables::formatDateText(Date{1999, 12, 31}), "12/31/99");
    EXPECT_EQ(kvd::tables::formatDateText(Date{2000, 1, 1}), "01/01/00");
    // A zero date has no day to show. Its empty text does not parse back, as the cases above
    // expect nothing for it.
    EXPECT_EQ(kvd::tables::formatDateText(Date{}), "");
}

TEST(DateTextFormat, RoundTripsThroughTheWindow) {
    const int year = kvd::tables::currentLocalYear();
    // The year is read once, so the loop and the parser use the same window even if the year
    // changes during the test.
    for (int y = year - 50; y < year + 50; ++y) {
        // These hundred years use each two-digit ending once, so both ends of the window are
        // tested. The 28th of February exists in all of them.
        const Date d{y, 2, 28};
        EXPECT_EQ(parseDateText(kvd::tables::formatDateText(d), year), d) << y;
    }
}

TEST(DateFromText, BadTextFailsWithTheUserMessage) {
    try {
        kvd::tables::dateFromText("13/45/05");
        FAIL() << "no error";
    } catch (const kvd::tables::TableError& e) {
        // The whole message is compared, so this error carries no table name in front and quotes
        // the text as it was given.
        EXPECT_STREQ(e.what(), "'13/45/05' is not a valid date");
    }
}

}  // namespace
