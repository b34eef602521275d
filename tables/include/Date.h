// A calendar date without a time of day; the zero date stands for a blank date field.
#pragma once

#include <compare>

namespace kvd::tables {

struct Date {
    int year = 0;
    int month = 0;
    int day = 0;

    // The zero date is earlier than every real date, as a blank date reads.
    bool isNull() const { return year == 0 && month == 0 && day == 0; }
    auto operator<=>(const Date&) const = default;
};

}  // namespace kvd::tables
