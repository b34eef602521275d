/*
 * Turns the leading bytes of a table file into a checked Header, and a Header into the bytes of a
 * new table. Parsing goes from the fixed 32 bytes to the descriptors and then to the record length
 * and count, each step relying on bounds the earlier ones proved. The first fault ends it with a
 * TableError, so a caller gets a complete Header or none. Field offsets are summed from the
 * lengths instead of being read from the file.
 */
#include "DbfHeader.h"

#include <algorithm>

#include "TableError.h"
#include "io/ByteCodec.h"

namespace kvd::tables::dbf {
namespace {

constexpr size_t kCountOffset = 4;
constexpr size_t kHeaderLengthOffset = 8;
constexpr size_t kRecordLengthOffset = 10;
constexpr size_t kCodePageOffset = 29;
constexpr size_t kFieldTypeOffset = 11;
constexpr size_t kFieldOffsetOffset = 12;
constexpr size_t kFieldLengthOffset = 16;
constexpr size_t kFieldDecimalsOffset = 17;
constexpr size_t kFieldFlagsOffset = 18;

const uint8_t* bytesOf(std::string_view s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

[[noreturn]] void corrupt(const std::string& path, const std::string& fault) {
    throw TableError(path + ": not a valid table: " + fault);
}

std::string hexByte(uint8_t b) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    return std::string("0x") + kHex[b >> 4] + kHex[b & 15];
}

// Reads the 32 bytes at d, which the caller has checked lie inside the header. The field's offset
// is left to parseDescriptors, which knows the lengths before it; index serves only the error
// text, counted from 1.
FieldInfo parseDescriptor(const uint8_t* d, size_t index, const std::string& path) {
    FieldInfo field;
    // A name that fills all 11 bytes has no NUL; the search then ends at the type byte and keeps
    // all 11.
    const auto* nameEnd = std::find(d, d + kFieldNameSize, uint8_t(0));
    field.name.assign(d, nameEnd);
    // Folding the ASCII letters here makes the duplicate check in parseDescriptors ignore case.
    for (char& c : field.name)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    field.type = char(d[kFieldTypeOffset]);
    field.length = d[kFieldLengthOffset];
    field.decimals = d[kFieldDecimalsOffset];
    // In a C field the decimals byte is the high byte of the length: bytes 44 and 1 give 44 + 256
    // = 300, and no decimals remain.
    if (field.type == 'C') {
        field.length += 256u * d[kFieldDecimalsOffset];
        field.decimals = 0;
    }
    field.flags = d[kFieldFlagsOffset];
    const std::string where = "field descriptor " + std::to_string(index + 1);
    if (field.name.empty()) corrupt(path, where + " has no name");
    if (field.length == 0) corrupt(path, where + " (" + field.name + ") has length 0");
    if (field.type == 'D' && field.length != kMaxDateLength)
        corrupt(path, "date field " + field.name + " has length " + std::to_string(field.length) +
                          ", not 8");
    return field;
}

std::vector<FieldInfo> parseDescriptors(std::string_view bytes, uint16_t headerLength,
                                        const std::string& path) {
    std::vector<FieldInfo> fields;
    // Byte 0 of a record is the deletion flag, so fields of 10 and 5 bytes get offsets 1 and 11.
    uint32_t offset = 1;
    // Ends where a whole descriptor no longer fits, so a header without a terminator is not read
    // past its length. The caller must have checked that bytes holds headerLength bytes.
    for (size_t pos = kFileHeaderSize; pos + kDescriptorSize <= headerLength;
         pos += kDescriptorSize) {
        const uint8_t* d = bytesOf(bytes) + pos;
        if (d[0] == kTerminator) break;
        FieldInfo field = parseDescriptor(d, fields.size(), path);
        for (const auto& other : fields)
            if (other.name == field.name) corrupt(path, "field " + field.name + " appears twice");
        field.offset = offset;
        offset += field.length;
        fields.push_back(std::move(field));
    }
    if (fields.empty()) corrupt(path, "the header describes no fields");
    return fields;
}

}  // namespace

// kVersionVfpVarchar is not listed, so parseHeader refuses such a table even though isVisualFoxPro
// recognises its version byte.
bool isReadableVersion(uint8_t version) {
    switch (version) {
        case kVersionDbase3:
        case kVersionVfp:
        case kVersionVfpAutoinc:
        case kVersionDbase3Memo:
        case kVersionDbase4Memo:
        case kVersionFox2Memo:
            return true;
        default:
            return false;
    }
}

bool isVisualFoxPro(uint8_t version) {
    return version == kVersionVfp || version == kVersionVfpAutoinc || version == kVersionVfpVarchar;
}

// The year 2024 becomes 24 in the modulo form and 124 in the other, where years outside 1900 to
// 2155 are clamped to fit the byte.
void encodeUpdateDate(uint8_t* out, const Date& date, uint8_t version) {
    const bool moduloHundred = isVisualFoxPro(version) || version == kVersionFox2Memo;
    out[0] = uint8_t(moduloHundred ? date.year % 100 : std::clamp(date.year - 1900, 0, 255));
    out[1] = uint8_t(date.month);
    out[2] = uint8_t(date.day);
}

uint16_t headerLengthOf(std::string_view first32) {
    return io::readLe16(bytesOf(first32) + kHeaderLengthOffset);
}

uint32_t recordCountOf(std::string_view first32) {
    return io::readLe32(bytesOf(first32) + kCountOffset);
}

Header parseHeader(std::string_view bytes, uint64_t fileSize, const std::string& path,
                   bool countMustFit) {
    if (bytes.size() < kFileHeaderSize)
        corrupt(path, "the file is " + std::to_string(fileSize) + " bytes, too short for a header");
    const uint8_t* p = bytesOf(bytes);
    Header h;
    h.version = p[0];
    if (!isReadableVersion(h.version))
        corrupt(path, "version byte " + hexByte(h.version) + " is not a supported table type");
    h.recordCount = io::readLe32(p + kCountOffset);
    h.headerLength = io::readLe16(p + kHeaderLengthOffset);
    h.recordLength = io::readLe16(p + kRecordLengthOffset);
    h.flags = p[kFlagsOffset];
    h.codePageMark = p[kCodePageOffset];
    // The least is 65 bytes: the file header, one descriptor and the terminator.
    if (h.headerLength < kFileHeaderSize + kDescriptorSize + 1)
        corrupt(path, "header length " + std::to_string(h.headerLength) + " is too small");
    // Both limits matter: bytes may be only the start of the file, and the descriptors are read
    // from it. The check also keeps the subtraction for room below from wrapping.
    if (h.headerLength > fileSize || h.headerLength > bytes.size())
        corrupt(path, "header length " + std::to_string(h.headerLength) +
                          " is beyond the end of the file (" + std::to_string(fileSize) +
                          " bytes)");
    // One flag byte and at least one byte of data; this also rules out a division by zero below.
    if (h.recordLength < 2)
        corrupt(path, "record length " + std::to_string(h.recordLength) + " is too small");
    h.fields = parseDescriptors(bytes, h.headerLength, path);
    const auto& last = h.fields.back();
    // The last field's end equals 1 plus all the lengths. It is kept in 32 bits, so a sum above
    // 65535 shows up as a mismatch instead of wrapping to a plausible record length.
    const uint32_t expected = last.offset + last.length;
    if (h.recordLength != expected)
        corrupt(path, "record length " + std::to_string(h.recordLength) +
                          " is not 1 + the sum of the field lengths (" + std::to_string(expected) +
                          ")");
    // Rounds down, so a partial record or the end marker is not counted: with a 97-byte header,
    // 16-byte records and a 146-byte file, 49 / 16 gives 3.
    const uint64_t room = (fileSize - h.headerLength) / h.recordLength;
    // With countMustFit false the oversized count stays in the Header, and the caller has to deal
    // with it.
    if (countMustFit && h.recordCount > room)
        corrupt(path, "the header counts " + std::to_string(h.recordCount) +
                          (h.recordCount == 1 ? " record" : " records") +
                          " but the file holds only " + std::to_string(room));
    return h;
}

// Checks nothing: the caller supplies fitting lengths and a matching recordLength, while
// headerLength is computed here and the Header's own value ignored. Two fields take 32 + 64 + 1 =
// 97 bytes, or 360 with the backlink. Bytes not set below stay zero.
std::string encodeNewHeader(const Header& header, const Date& today) {
    const size_t n = header.fields.size();
    const bool vfp = isVisualFoxPro(header.version);
    const size_t length = kFileHeaderSize + n * kDescriptorSize + 1 + (vfp ? kBacklinkSize : 0);
    std::string out(length, '\0');
    auto* p = reinterpret_cast<uint8_t*>(out.data());
    p[0] = header.version;
    encodeUpdateDate(p + kUpdateOffset, today, header.version);
    io::writeLe32(p + kCountOffset, header.recordCount);
    io::writeLe16(p + kHeaderLengthOffset, uint16_t(length));
    io::writeLe16(p + kRecordLengthOffset, header.recordLength);
    p[kFlagsOffset] = header.flags;
    p[kCodePageOffset] = header.codePageMark;
    for (size_t i = 0; i < n; ++i) {
        const FieldInfo& f = header.fields[i];
        uint8_t* d = p + kFileHeaderSize + i * kDescriptorSize;
        // At most 10 characters are copied, so the eleventh byte stays NUL and ends the name.
        std::copy_n(f.name.begin(), std::min(f.name.size(), kFieldNameSize - 1), d);
        d[kFieldTypeOffset] = uint8_t(f.type);
        if (vfp) io::writeLe32(d + kFieldOffsetOffset, f.offset);
        d[kFieldLengthOffset] = uint8_t(f.length);
        // The reverse of parseDescriptor: a C length of 300 is stored as 44 in the length byte and
        // 1 here.
        d[kFieldDecimalsOffset] = f.type == 'C' ? uint8_t(f.length >> 8) : f.decimals;
        d[kFieldFlagsOffset] = f.flags;
    }
    p[kFileHeaderSize + n * kDescriptorSize] = kTerminator;
    return out;
}

}  // namespace kvd::tables::dbf
