// A field's bytes inside a record as the API sees them: text (UTF-8) or a date. Pure functions;
// the façade turns their failures into its error texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "CodePage.h"
#include "Date.h"
#include "FieldInfo.h"

namespace kvd::tables {

// The field's raw bytes inside the record.
std::string_view fieldBytes(const FieldInfo& field, std::string_view record);

// C: decoded, trailing blanks cut; D: "MM/DD/yy" or empty; N/F/L and other types: as stored
// without surrounding blanks.
std::string decodeText(const FieldInfo& field, std::string_view raw, const CodePage& codePage);
// A D field's date: the zero date when blank (spaces, '0's or NULs); empty when the bytes are
// not a date.
std::optional<Date> decodeDate(std::string_view raw);

// Whether the bytes are what a program writing this field type leaves: a record past the
// header's count is cut as torn only when one of its fields is not (a power cut leaves zeros or
// a mix of blocks, which every writer's blanks and digits are not).
bool looksWritten(const FieldInfo& field, std::string_view raw);

enum class EncodeFault { None, NotRepresentable, NotANumber, TooWide, NotALogical, NotText };

struct Encoded {
    std::string bytes;  // exactly the field's length when fault is None
    EncodeFault fault = EncodeFault::None;
};

// Text for a C, N, F or L field (D fields take dates: see encodeDate). C text is cut to the
// field's width after conversion to the code page; numbers are laid out with the field's
// decimals and must fit.
Encoded encodeText(const FieldInfo& field, std::string_view utf8, const CodePage& codePage);
// YYYYMMDD, or 8 blanks for the zero date.
std::string encodeDate(const Date& date);

}  // namespace kvd::tables
