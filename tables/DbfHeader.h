// The header of a dBase / FoxPro table file (.DBF). All integers little-endian.
//
// File header, 32 bytes at offset 0:
//   OFFSET | SIZE | MEANING
//   0      | 1    | version byte (kVersion*)
//   1      | 3    | last update YY MM DD, binary (YY: FoxPro year mod 100, dBase year - 1900)
//   4      | 4    | record count (Nh)
//   8      | 2    | header length = offset of record 1
//   10     | 2    | record length, deletion flag included
//   12     | 16   | reserved, zero
//   28     | 1    | table flags (kFlagStructuralIndex = structural .CDX exists)
//   29     | 1    | code page mark
//   30     | 2    | reserved, zero
// Field descriptors, 32 bytes each from offset 32, ended by kTerminator:
//   OFFSET | SIZE | MEANING
//   0      | 11   | name, ASCII, NUL-padded
//   11     | 1    | type letter
//   12     | 4    | VFP: offset of the field in the record (others: garbage; never trusted)
//   16     | 1    | length (C fields: plus 256 * byte 17)
//   17     | 1    | decimal count
//   18     | 1    | VFP field flags (kFieldFlagBinary: no code page translation)
//   19     | 13   | reserved / autoincrement state, carried through
// Visual FoxPro tables then hold a 263-byte backlink; the header length is authoritative.
// Records: 1 deletion-flag byte (kRecordActive / kRecordDeleted) then the fields, no separators;
// one kEndOfFile byte may follow the last record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Date.h"
#include "FieldInfo.h"

namespace kvd::tables::dbf {

constexpr size_t kFileHeaderSize = 32;
constexpr size_t kDescriptorSize = 32;
constexpr size_t kBacklinkSize = 263;
constexpr size_t kFieldNameSize = 11;
constexpr size_t kUpdateOffset = 1;  // YY MM DD, then the count at 4
constexpr size_t kUpdateSize = 7;
constexpr size_t kFlagsOffset = 28;

constexpr uint8_t kVersionDbase3 = 0x03;
constexpr uint8_t kVersionVfp = 0x30;
constexpr uint8_t kVersionVfpAutoinc = 0x31;
constexpr uint8_t kVersionVfpVarchar = 0x32;
constexpr uint8_t kVersionDbase3Memo = 0x83;
constexpr uint8_t kVersionDbase4Memo = 0x8B;
constexpr uint8_t kVersionFox2Memo = 0xF5;

constexpr uint8_t kTerminator = 0x0D;
constexpr uint8_t kEndOfFile = 0x1A;
constexpr uint8_t kRecordActive = 0x20;
constexpr uint8_t kRecordDeleted = 0x2A;
constexpr uint8_t kFlagStructuralIndex = 0x01;
constexpr uint8_t kFieldFlagBinary = 0x04;

constexpr size_t kMaxDateLength = 8;

struct Header {
    uint8_t version = kVersionDbase3;
    uint8_t flags = 0;
    uint8_t codePageMark = 0;
    uint32_t recordCount = 0;  // as the header says (Nh)
    uint16_t headerLength = 0;
    uint16_t recordLength = 0;
    std::vector<FieldInfo> fields;
};

bool isReadableVersion(uint8_t version);
bool isVisualFoxPro(uint8_t version);  // has the backlink and field offsets
// The three bytes of a last-update date in the form the version uses.
void encodeUpdateDate(uint8_t* out, const Date& date, uint8_t version);

// Parses and checks the header bytes (at least the first 32; the whole header when the header
// length is known) against the file size. Throws TableError "<path>: <fault>" for a header,
// record or field length that does not fit, a descriptor out of bounds, a record length other
// than 1 + the field lengths, or (when countMustFit) a record count larger than the file holds.
Header parseHeader(std::string_view bytes, uint64_t fileSize, const std::string& path,
                   bool countMustFit = true);
// The header length from the first 32 bytes (to know how much to read for parseHeader).
uint16_t headerLengthOf(std::string_view first32);
uint32_t recordCountOf(std::string_view first32);

// The whole header (file header, descriptors, terminator, VFP backlink) of a new table.
std::string encodeNewHeader(const Header& header, const Date& today);

}  // namespace kvd::tables::dbf
