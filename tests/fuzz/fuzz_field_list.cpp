// The field list administrators give `kvdtables create`. A list that parses has sane fields
// laid out one after another, and a new header written from it parses back to the same fields.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "DbfHeader.h"
#include "FieldList.h"
#include "FuzzScratch.h"
#include "TableError.h"

using kvd::fuzz::broken;
using namespace kvd::tables;

namespace {

std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return text;
}

// Offsets start at 1 because byte 0 of a dBASE record holds the deletion flag. Each field must
// begin where the one before it ended: a date of 8 bytes followed by C(25) gives offsets 1 and 9,
// and the running offset ends at 34. The first mismatch aborts through broken().
void checkLayout(const std::vector<FieldInfo>& fields, const std::string& text) {
    uint32_t offset = 1;
    std::set<std::string> names;
    for (const auto& f : fields) {
        if (f.name.empty() || f.name.size() > 10) broken("names of 1..10 characters", text);
        if (!names.insert(upper(f.name)).second) broken("names unique ignoring case", text);
        if (f.offset != offset) broken("fields laid out one after another", text);
        if (f.length == 0 || f.length > 254) broken("lengths of 1..254", text);
        if (f.type == 'D' && f.length != 8) broken("dates of 8 bytes", text);
        if (f.type == 'N' && (f.length > 20 || f.decimals >= f.length) && f.decimals != 0)
            broken("decimals fit the number", text);
        offset += f.length;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<FieldInfo> fields;
    try {
        fields = parseFieldList(text);
    } catch (const TableError&) {
        return 0;
    }
    checkLayout(fields, text);
    // An empty list has no last field, and fields.back() below needs one.
    if (fields.empty()) return 0;

    dbf::Header header;
    header.fields = fields;
    // The end of the last field is also the record length, since checkLayout has shown that the
    // fields follow each other without gaps.
    header.recordLength = uint16_t(fields.back().offset + fields.back().length);
    header.codePageMark = 0x03;
    for (uint8_t version : {dbf::kVersionDbase3, dbf::kVersionVfp}) {
        header.version = version;
        const std::string bytes = dbf::encodeNewHeader(header, Date{2026, 3, 7});
        header.headerLength = dbf::headerLengthOf(bytes);
        dbf::Header back;
        try {
            // These bytes were just encoded from an accepted list, so a TableError here is a
            // broken promise, while one from parseFieldList is an ordinary refusal.
            back = dbf::parseHeader(bytes, bytes.size(), "NEW.DBF");
        } catch (const TableError& e) {
            broken("a new header parses back", text + ": " + e.what());
        }
        if (back.fields.size() != fields.size()) broken("every field comes back", text);
        for (size_t i = 0; i < fields.size(); ++i) {
            const auto& a = fields[i];
            const auto& b = back.fields[i];
            // Folding is applied to the given name alone: the header must hold upper case, so a
            // field entered as "date" has to come back as "DATE".
            if (upper(a.name) != b.name || a.type != b.type || a.length != b.length ||
                a.decimals != b.decimals || a.offset != b.offset)
                broken("a field comes back as it went", text + ": " + a.name);
        }
    }
    return 0;
}
