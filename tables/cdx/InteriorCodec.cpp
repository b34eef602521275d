/*
 * Converts an interior node between its Node form and its page: the node start, then fixed-size
 * entries of key, record number and child pointer, packed without gaps.
 */
#include "cdx/InteriorCodec.h"

#include <cstring>

#include "cdx/NodeStart.h"
#include "cdx/PageError.h"
#include "io/ByteCodec.h"

namespace kvd::tables::cdx {

using namespace layout;

// Returns false with the page untouched when the entries do not fit. Each key must hold at least
// shape.keyLength bytes, as that many are copied whatever its size.
bool encodeInterior(const Node& node, const TreeShape& shape, uint8_t* page) {
    if (node.entries.size() > interiorCapacity(shape.keyLength)) return false;
    std::memset(page, 0, kPageSize);
    writeNodeStart(node, node.isRoot() ? kAttrRoot : 0, page);
    uint8_t* at = page + kInteriorEntries;
    for (const auto& e : node.entries) {
        std::memcpy(at, e.key.data(), shape.keyLength);
        io::writeBe32(at + shape.keyLength, e.recno);
        io::writeBe32(at + shape.keyLength + 4, e.child);
        // With a 10-byte key an entry takes 18 bytes: recno at 10, child at 14, the next key at
        // 18.
        at += shape.keyLength + 8u;
    }
    return true;
}

Node decodeInterior(const uint8_t* page, uint32_t offset, const TreeShape& shape,
                    const std::string& path) {
    Node node;
    const size_t count = readNodeStart(page, offset, node);
    // The count comes from the page itself, so it is bounded before the loop reads that many
    // entries.
    if (count > interiorCapacity(shape.keyLength))
        throwDamaged(path, offset,
                     "key count " + std::to_string(count) + " does not fit an interior node");
    node.entries.reserve(count);
    const uint8_t* at = page + kInteriorEntries;
    for (size_t i = 0; i < count; ++i) {
        Entry e;
        e.key.assign(reinterpret_cast<const char*>(at), shape.keyLength);
        e.recno = io::readBe32(at + shape.keyLength);
        e.child = io::readBe32(at + shape.keyLength + 4);
        node.entries.push_back(std::move(e));
        at += shape.keyLength + 8u;
    }
    return node;
}

}  // namespace kvd::tables::cdx
