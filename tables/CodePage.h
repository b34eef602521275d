// Text of character fields: the table's code page (from the mark in header byte 29) on disk,
// UTF-8 in the API.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kvd::tables {

class CodePage {
public:
    // The code page a header mark names; mark 0 (not marked) reads as 437. Empty when the mark
    // names a code page this engine does not translate.
    static std::optional<CodePage> fromMark(uint8_t mark);
    // 437, 850 or 1252; empty for others.
    static std::optional<CodePage> fromNumber(int number);

    int number() const { return m_number; }
    // The mark new tables of this code page get.
    uint8_t mark() const;

    std::string decode(std::string_view bytes) const;
    // Empty when the text is not valid UTF-8 or holds a character this code page lacks.
    std::optional<std::string> encode(std::string_view utf8) const;
    // The same into out (its storage reused); false where encode gives nothing.
    bool encode(std::string_view utf8, std::string& out) const;

private:
    CodePage(int number, const char16_t* high) : m_number(number), m_high(high) {}
    int m_number;
    const char16_t* m_high;  // code points of bytes 0x80..0xFF
};

}  // namespace kvd::tables
