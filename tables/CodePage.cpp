/*
 * Translates text between UTF-8 and three single-byte code pages, chosen by number or by a table
 * file's mark byte. Bytes below 0x80 are ASCII in all of them; the upper 128 go through the table
 * m_high, which decode indexes directly and encode searches backwards. Unknown pages, malformed
 * UTF-8 and characters the page lacks give a failure, never a substitute.
 */
#include "CodePage.h"

#include <algorithm>

#include "CodePageTables.h"

namespace kvd::tables {
namespace {

constexpr uint8_t kMarkUnmarked = 0x00;
constexpr uint8_t kMarkCp437 = 0x01;
constexpr uint8_t kMarkCp850 = 0x02;
constexpr uint8_t kMarkCp1252 = 0x03;
constexpr uint8_t kMarkCp437Ldid = 0x1B;  // dBASE "English OEM (U.S.)"
constexpr uint8_t kMarkCp850Ldid = 0x37;
constexpr uint8_t kMarkCp1252Ansi = 0x57;
constexpr uint8_t kMarkCp1252Western = 0x58;
constexpr uint8_t kMarkCp1252Spanish = 0x59;

// Writes one to three bytes, enough up to U+FFFF. U+00E9 becomes 0xC0 | 3 = 0xC3 and 0x80 | 0x29 =
// 0xA9.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
        out.push_back(char(0xC0 | (cp >> 6)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(char(0xE0 | (cp >> 12)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
}

// One code point from UTF-8 at pos (advanced); empty on malformed, overlong or surrogate input.
std::optional<char32_t> nextCodePoint(std::string_view text, size_t& pos) {
    const auto lead = uint8_t(text[pos++]);
    if (lead < 0x80) return lead;
    // The count of bytes after the lead. 0x80 to 0xBF only continue a character, and 0xC0 and 0xC1
    // could only begin overlong forms, so they are refused.
    const int extra = lead > 0xF4    ? -1
                      : lead >= 0xF0 ? 3
                      : lead >= 0xE0 ? 2
                      : lead >= 0xC2 ? 1
                                     : -1;
    if (extra < 0 || pos + size_t(extra) > text.size()) return std::nullopt;
    // Keeps the lead's payload bits: the mask is 0x1F, 0x0F or 0x07 for one, two or three further
    // bytes.
    char32_t cp = lead & (0x3F >> extra);
    for (int i = 0; i < extra; ++i) {
        const auto next = uint8_t(text[pos++]);
        if ((next & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (next & 0x3F);
    }
    static constexpr char32_t kMinimum[4] = {0, 0x80, 0x800, 0x10000};
    // The minimum catches overlong forms: E0 80 80 decodes to 0, below the 0x800 that three bytes
    // must reach.
    if (cp < kMinimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return std::nullopt;
    return cp;
}

}  // namespace

std::optional<CodePage> CodePage::fromNumber(int number) {
    switch (number) {
        case 437:
            return CodePage(437, codepages::kCp437High);
        case 850:
            return CodePage(850, codepages::kCp850High);
        case 1252:
            return CodePage(1252, codepages::kCp1252High);
        default:
            return std::nullopt;
    }
}

// Several marks lead to one page, and an unmarked table is read as 437.
std::optional<CodePage> CodePage::fromMark(uint8_t mark) {
    switch (mark) {
        case kMarkUnmarked:
        case kMarkCp437:
        case kMarkCp437Ldid:
            return fromNumber(437);
        case kMarkCp850:
        case kMarkCp850Ldid:
            return fromNumber(850);
        case kMarkCp1252:
        case kMarkCp1252Ansi:
        case kMarkCp1252Western:
        case kMarkCp1252Spanish:
            return fromNumber(1252);
        default:
            return std::nullopt;
    }
}

// Gives one mark for each page, so a table marked 0x1B comes back as 0x01. The last branch relies
// on m_number being one of the three that fromNumber accepts.
uint8_t CodePage::mark() const {
    return m_number == 437 ? kMarkCp437 : m_number == 850 ? kMarkCp850 : kMarkCp1252;
}

std::string CodePage::decode(std::string_view bytes) const {
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        const auto b = uint8_t(c);
        appendUtf8(out, b < 0x80 ? char32_t(b) : char32_t(m_high[b - 0x80]));
    }
    return out;
}

std::optional<std::string> CodePage::encode(std::string_view utf8) const {
    std::string out;
    if (!encode(utf8, out)) return std::nullopt;
    return out;
}

// On false, out holds only the characters before the one that failed and must not be used. Empty
// text succeeds with an empty out.
bool CodePage::encode(std::string_view utf8, std::string& out) const {
    // Plain ASCII (every name a scan looks up) is the same in every code page.
    if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return uint8_t(c) < 0x80; })) {
        out.assign(utf8);
        return true;
    }
    out.clear();
    size_t pos = 0;
    while (pos < utf8.size()) {
        const auto cp = nextCodePoint(utf8, pos);
        if (!cp) return false;
        if (*cp < 0x80) {
            out.push_back(char(*cp));
            continue;
        }
        // Index i stands for byte 0x80 + i, so a match at 2 is written as 0x82; if a character
        // occurs twice, the lowest byte wins.
        int found = -1;
        for (int i = 0; i < 128 && found < 0; ++i)
            if (char32_t(m_high[i]) == *cp) found = i;
        if (found < 0) return false;
        out.push_back(char(0x80 + found));
    }
    return true;
}

}  // namespace kvd::tables
