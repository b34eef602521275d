/*
 * Turns a table definition written as text, such as "NAME C(20), AMOUNT N(8,2), DAY D", into field
 * descriptions with their places in the record. The text is split at its top-level commas, then
 * each entry is parsed and checked on its own. parseFieldList adds the checks that need the whole
 * list and hands out offsets in list order. The first fault throws a TableError, so a caller never
 * gets a partial list.
 */
#include "FieldList.h"

#include <string>

#include "TableError.h"

namespace kvd::tables {
namespace {

constexpr size_t kMaxNameLength = 10;
constexpr uint32_t kMaxCharLength = 254;
constexpr uint32_t kMaxNumericLength = 20;
constexpr size_t kMaxRecordLength = 65535;
constexpr size_t kMaxFields = 255;

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

[[noreturn]] void bad(std::string_view entry, const std::string& why) {
    throw TableError("field list: '" + std::string(entry) + "': " + why);
}

bool isLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

uint32_t number(std::string_view s, std::string_view entry) {
    s = trim(s);
    // Five digits at most keep the value within 99999, so it cannot overflow; parseEntry checks
    // the range that the type allows.
    if (s.empty() || s.size() > 5) bad(entry, "expected a size");
    uint32_t value = 0;
    for (char c : s) {
        if (!isDigit(c)) bad(entry, "expected a size");
        value = value * 10 + uint32_t(c - '0');
    }
    return value;
}

// "(n)" or "(n,d)" after the type letter, or nothing.
void parseSize(std::string_view rest, std::string_view entry, uint32_t& length, uint32_t& decimals,
               bool& given) {
    rest = trim(rest);
    // Tells a missing size from a written one, as D and L refuse even (0).
    given = !rest.empty();
    if (!given) return;
    if (rest.front() != '(' || rest.back() != ')') bad(entry, "expected (size)");
    // The first and last characters differ, so there are at least two and the subtraction cannot
    // wrap.
    rest = rest.substr(1, rest.size() - 2);
    const auto comma = rest.find(',');
    // Without a comma the length is npos, and substr yields the whole text.
    length = number(rest.substr(0, comma), entry);
    decimals = comma == std::string_view::npos ? 0 : number(rest.substr(comma + 1), entry);
}

FieldInfo parseEntry(std::string_view entry) {
    const auto space = entry.find_first_of(" \t");
    if (space == std::string_view::npos) bad(entry, "expected NAME TYPE");
    // The entry arrives trimmed and not empty, so the blank is never its first character and
    // name[0] exists.
    const std::string_view name = entry.substr(0, space);
    std::string_view typeText = trim(entry.substr(space));
    if (name.size() > kMaxNameLength) bad(entry, "a name has at most 10 characters");
    if (!isLetter(name[0])) bad(entry, "a name starts with a letter");
    for (char c : name)
        if (!isLetter(c) && !isDigit(c) && c != '_') bad(entry, "a name holds letters, digits, _");
    if (typeText.empty()) bad(entry, "expected a type");

    FieldInfo field;
    // Names are kept in upper case, which lets parseFieldList find "day" and "DAY" to be
    // duplicates by a plain comparison.
    for (char c : name) field.name.push_back(c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c);
    field.type =
        typeText[0] >= 'a' && typeText[0] <= 'z' ? char(typeText[0] - 'a' + 'A') : typeText[0];
    uint32_t length = 0, decimals = 0;
    bool sized = false;
    parseSize(typeText.substr(1), entry, length, decimals, sized);
    switch (field.type) {
        case 'C':
            // Only a nonzero decimal count is refused, so C(10,0) is taken as C(10).
            if (!sized || decimals || length < 1 || length > kMaxCharLength)
                bad(entry, "C needs a size from 1 to 254: C(n)");
            break;
        case 'N':
            if (!sized || length < 1 || length > kMaxNumericLength)
                bad(entry, "N needs a size from 1 to 20: N(n) or N(n,d)");
            // Leaves room for the point and one digit before it: N(5,3) can hold 9.999, N(5,4) is
            // refused. Decimals thus end at 18 and fit the uint8_t cast below.
            if (decimals && decimals + 2 > length) bad(entry, "N(n,d) needs d at most n - 2");
            break;
        case 'D':
        case 'L':
            if (sized) bad(entry, std::string(1, field.type) + " takes no size");
            // A date is stored as the 8 characters YYYYMMDD, a logical as one letter.
            length = field.type == 'D' ? 8 : 1;
            break;
        default:
            bad(entry, "the type is one of C(n), D, N(n[,d]), L");
    }
    field.length = length;
    field.decimals = uint8_t(decimals);
    return field;
}

// Splits at the commas that are not inside parentheses.
std::vector<std::string_view> entries(std::string_view text) {
    std::vector<std::string_view> out;
    size_t start = 0;
    int depth = 0;
    // Runs one step past the last character so that the final entry is pushed too. Empty text
    // therefore gives one empty entry, which parseFieldList rejects, as it does the one after a
    // trailing comma.
    for (size_t i = 0; i <= text.size(); ++i) {
        // The comma in N(8,2) is met at depth 1 and stays inside its entry.
        if (i == text.size() || (text[i] == ',' && depth == 0)) {
            out.push_back(trim(text.substr(start, i - start)));
            start = i + 1;
        } else if (text[i] == '(') {
            ++depth;
        } else if (text[i] == ')') {
            --depth;
        }
    }
    return out;
}

}  // namespace

std::vector<FieldInfo> parseFieldList(std::string_view text) {
    std::vector<FieldInfo> fields;
    // Byte 0 of a record is the deletion flag. For C(20), N(8,2), D the offsets are 1, 21 and 29.
    uint32_t offset = 1;
    for (std::string_view entry : entries(text)) {
        if (entry.empty()) throw TableError("field list: an empty entry (check the commas)");
        if (fields.size() == kMaxFields) bad(entry, "a table holds at most 255 fields");
        FieldInfo field = parseEntry(entry);
        for (const auto& other : fields)
            if (other.name == field.name) bad(entry, "the name " + field.name + " appears twice");
        field.offset = offset;
        offset += field.length;
        // After the addition, offset is also the record length so far, flag included, which the
        // file header keeps in 16 bits.
        if (offset > kMaxRecordLength) bad(entry, "the record would be longer than 65535 bytes");
        fields.push_back(std::move(field));
    }
    return fields;
}

}  // namespace kvd::tables
