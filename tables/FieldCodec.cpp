/*
 * Converts between a field's stored bytes and the text or date a caller works with. Decoding picks
 * the field's slice of the record and interprets it by type letter, falling back to the trimmed
 * bytes when a date does not parse. Encoding goes the other way and returns either bytes of
 * exactly the field's width or a fault, never a partly usable value. looksWritten stands apart: it
 * judges whether stored bytes are plausible without converting them for use.
 */
#include "FieldCodec.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "DateText.h"
#include "DbfHeader.h"

namespace kvd::tables {
namespace {

// NULs count as padding at the end, whereas trim drops only spaces at the front.
std::string_view trimRight(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.remove_suffix(1);
    return s;
}

std::string_view trim(std::string_view s) {
    s = trimRight(s);
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    return s;
}

// The field must be filled with one of the three characters throughout; a mix of spaces and zeros
// is not blank. Empty input counts as blank.
bool isBlankDate(std::string_view raw) {
    for (char want : {' ', '0', '\0'})
        if (raw.find_first_not_of(want) == std::string_view::npos) return true;
    return false;
}

// Has no overflow check, which suffices for the two to four digits decodeDate passes. Signs and
// spaces are refused.
std::optional<int> digits(std::string_view s) {
    int value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// Stricter than strtod, which would also take exponents, hexadecimal, "inf" and "nan". "5.", ".5"
// and "-3" pass; "1e5" and "." do not.
bool isNumberText(std::string_view s) {
    size_t pos = s.empty() || (s[0] != '-' && s[0] != '+') ? 0 : 1;
    size_t intDigits = 0, fracDigits = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos, ++intDigits;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos, ++fracDigits;
    }
    return pos == s.size() && intDigits + fracDigits > 0;
}

// With length 6 and 2 decimals, "3.14159" becomes "  3.14", while "12345.6" needs the 8 characters
// of "12345.60" and is TooWide.
Encoded encodeNumber(const FieldInfo& field, std::string_view text) {
    text = trim(text);
    if (text.empty()) return {std::string(field.length, ' ')};
    if (!isNumberText(text)) return {{}, EncodeFault::NotANumber};
    const double value = std::strtod(std::string(text).c_str(), nullptr);
    // A long enough run of digits overflows to infinity, which would otherwise be formatted as
    // letters.
    if (!std::isfinite(value)) return {{}, EncodeFault::TooWide};
    // Sized by a first pass, so any width a descriptor can hold (up to 255) and any decimal
    // count are formatted whole.
    const int width = int(field.length), decimals = int(field.decimals);
    // The width is only a minimum for snprintf, so n exceeds the field's length exactly when the
    // number does not fit.
    const int n = std::snprintf(nullptr, 0, "%*.*f", width, decimals, value);
    if (n < 0 || size_t(n) > field.length) return {{}, EncodeFault::TooWide};
    // One byte more for the NUL snprintf writes; pop_back removes it again.
    std::string out(size_t(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), "%*.*f", width, decimals, value);
    out.pop_back();
    return {out};
}

// Only the first letter decides, so "true" and "Yes" both store T. Blank text stores spaces, the
// unset state.
Encoded encodeLogical(const FieldInfo& field, std::string_view text) {
    text = trim(text);
    std::string out(field.length, ' ');
    if (text.empty()) return {out};
    switch (text[0]) {
        case 'T':
        case 't':
        case 'Y':
        case 'y':
            out[0] = 'T';
            break;
        case 'F':
        case 'f':
        case 'N':
        case 'n':
            out[0] = 'F';
            break;
        default:
            return {{}, EncodeFault::NotALogical};
    }
    return {out};
}

}  // namespace

// The view points into record and is valid only as long as it. A record shorter than the field's
// offset makes substr throw.
std::string_view fieldBytes(const FieldInfo& field, std::string_view record) {
    return record.substr(field.offset, field.length);
}

std::string decodeText(const FieldInfo& field, std::string_view raw, const CodePage& codePage) {
    switch (field.type) {
        case 'C': {
            const std::string_view kept = trimRight(raw);
            if (field.flags & dbf::kFieldFlagBinary) return std::string(kept);
            return codePage.decode(kept);
        }
        case 'D': {
            const auto date = decodeDate(raw);
            return date ? formatDateText(*date) : std::string(trim(raw));
        }
        default:
            return std::string(trim(raw));
    }
}

std::optional<Date> decodeDate(std::string_view raw) {
    if (isBlankDate(raw)) return Date{};
    if (raw.size() != dbf::kMaxDateLength) return std::nullopt;
    const auto y = digits(raw.substr(0, 4)), m = digits(raw.substr(4, 2)),
               d = digits(raw.substr(6, 2));
    if (!y || !m || !d) return std::nullopt;
    const Date date{*y, *m, *d};
    if (!isValidDate(date)) return std::nullopt;
    return date;
}

// A wrong false can cost a record, so types without a known alphabet pass. The D case needs both
// tests: decodeDate accepts eight NULs as blank, and the digit test then refuses them.
bool looksWritten(const FieldInfo& field, std::string_view raw) {
    const auto only = [raw](std::string_view allowed) {
        return raw.find_first_not_of(allowed) == std::string_view::npos;
    };
    switch (field.type) {
        case 'C':
            return (field.flags & dbf::kFieldFlagBinary) ||
                   raw.find('\0') == std::string_view::npos;
        case 'D':
            return only(" ") || (decodeDate(raw) && only("0123456789"));
        case 'N':
        case 'F':
            return only(" 0123456789+-.*eE");
        case 'L':
            return only("TtFfYyNn? ");
        default:
            return true;
    }
}

Encoded encodeText(const FieldInfo& field, std::string_view utf8, const CodePage& codePage) {
    switch (field.type) {
        case 'C': {
            std::optional<std::string> bytes;
            if (field.flags & dbf::kFieldFlagBinary)
                bytes = std::string(utf8);
            else
                bytes = codePage.encode(utf8);
            if (!bytes) return {{}, EncodeFault::NotRepresentable};
            // Cuts or pads in one step. It follows the conversion because the width counts stored
            // bytes, not UTF-8 ones.
            bytes->resize(field.length, ' ');
            return {*bytes};
        }
        case 'N':
        case 'F':
            return encodeNumber(field, utf8);
        case 'L':
            return encodeLogical(field, utf8);
        default:
            return {{}, EncodeFault::NotText};
    }
}

std::string encodeDate(const Date& date) {
    if (date.isNull()) return std::string(dbf::kMaxDateLength, ' ');
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%04d%02d%02d", date.year, date.month, date.day);
    return buffer;
}

}  // namespace kvd::tables
