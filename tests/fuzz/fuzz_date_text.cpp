// The date text "MM/DD/yy" as users and old files write it. The first two bytes choose the
// current year (1900..2155), the rest is the text. A date that parses is a real calendar day,
// and within the fifty-year window its own text parses back to it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "DateText.h"
#include "FuzzScratch.h"
#include "TableError.h"

using kvd::fuzz::broken;
using namespace kvd::tables;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int currentYear = 1900 + ((data[0] | data[1] << 8) % 256);
    const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);

    const auto date = parseDateText(text, currentYear);
    try {
        const Date local = dateFromText(text);
        if (!isValidDate(local)) broken("dateFromText gives a real day", std::string(text));
    } catch (const TableError&) {
    }
    if (!date) return 0;
    if (!isValidDate(*date)) broken("a parsed date is a real day", std::string(text));

    const std::string formatted = formatDateText(*date);
    if (formatted.size() != 8) broken("the date text has eight characters", formatted);
    const bool inWindow = date->year >= currentYear - 50 && date->year < currentYear + 50;
    const auto again = parseDateText(formatted, currentYear);
    if (inWindow && (!again || *again != *date))
        broken("a date's own text parses back to it", std::string(text) + " -> " + formatted);
    if (!inWindow && again && again->year == date->year)
        broken("a year outside the window does not come back", formatted);
    return 0;
}
