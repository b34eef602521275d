// The 1024-byte header of a tree (the tag directory's at 0, each tag's elsewhere): root, key
// length, options, collation, direction and the expression pool. Layout table in CdxLayout.h.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "cdx/CdxLayout.h"

namespace kvd::tables::cdx {

struct TagHeader {
    uint32_t root = 0;
    uint16_t keyLength = 0;
    uint8_t options = 0;
    bool descending = false;
    bool machineCollation = true;  // 494..501 all zero
    std::string collation;         // as stored, NULs dropped
    std::string keyExpression;
    std::string forExpression;
};

using HeaderBlock = std::array<uint8_t, layout::kHeaderSize>;

// Checks key length and expression positions; a fault names path and the header offset.
TagHeader decodeTagHeader(const HeaderBlock& block, uint32_t offset, const std::string& path);

// A header as this program writes it: zeros in every reserved byte, signature 0x01, the key
// expression then an empty FOR expression in the pool.
HeaderBlock encodeTagHeader(uint32_t root, uint16_t keyLength, uint8_t options,
                            const std::string& keyExpression);

}  // namespace kvd::tables::cdx
