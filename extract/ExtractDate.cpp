/*
 * Cuts the six characters before a name's first dot into a slashed date text, and accepts the name
 * when the date parser can read that text.
 */
#include "ExtractDate.h"

#include "DateText.h"

namespace kvd::extract {

namespace {

// Copy(text, position, count) with 1-based positions, as the legacy string routine does it.
std::string_view copyText(std::string_view text, long position, size_t count) {
    if (position < 1) position = 1;
    if (size_t(position) > text.size()) return {};
    return text.substr(size_t(position) - 1, count);
}

}  // namespace

std::string extractDateText(std::string_view name) {
    const size_t dot = name.find('.');
    const long dotPosition = dot == std::string_view::npos ? 0 : long(dot) + 1;
    // In "GS031505.xml" the dot is at position 9, so the cut starts at 3. Without a dot the start
    // is -6, which copyText raises to 1.
    const std::string_view digits = copyText(name, dotPosition - 6, 6);
    std::string text;
    text.append(copyText(digits, 1, 2)).append("/");
    text.append(copyText(digits, 3, 2)).append("/");
    text.append(copyText(digits, 5, 2));
    return text;
}

bool hasValidExtractDate(std::string_view name, int currentYear) {
    return tables::parseDateText(extractDateText(name), currentYear).has_value();
}

}  // namespace kvd::extract
