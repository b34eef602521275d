// Compressed leaf pages: each entry an N-byte little-endian number holding the record number
// (low R bits), the count of bytes shared with the previous key (next D bits) and the count of
// trailing pad bytes (top T bits); the remaining key bytes are packed downwards from the end of
// the page. Layout table in CdxLayout.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cdx/Node.h"

namespace kvd::tables::cdx {

struct LeafWidths {
    uint8_t recBits = 0;
    uint8_t dupBits = 0;
    uint8_t trailBits = 0;
    uint8_t bytes = 0;
};

// D = T = bit length of the key length; the smallest N whose R holds maxRecno.
LeafWidths chooseLeafWidths(uint16_t keyLength, uint32_t maxRecno);

// How a key is stored after the key before it in a leaf: bytes shared with that key (none for
// a leaf's first key) and trailing pad bytes, neither stored. The one packing rule of leaves,
// for the codec and the bulk build alike.
struct PackedKey {
    size_t dup = 0;
    size_t trail = 0;
};
// key and previousKey are full keys of the shape's length; previous: how previousKey was
// packed, null for a leaf's first key.
PackedKey packKey(std::string_view key, const PackedKey* previous, std::string_view previousKey,
                  const TreeShape& shape);
// Bytes of the 488-byte area one packed entry takes.
inline size_t entryCost(const PackedKey& packed, const TreeShape& shape, const LeafWidths& widths) {
    return widths.bytes + (shape.keyLength - packed.dup - packed.trail);
}

// Bytes of the 488-byte area the entries need with these widths (entries in order).
size_t leafBytesNeeded(const std::vector<Entry>& entries, const TreeShape& shape,
                       const LeafWidths& widths);

// Writes a leaf's entries straight into the page bytes, one at a time in index order, with no
// key held anywhere else: the one leaf encoder, for the codec and the bulk build.
class LeafPacker {
public:
    // Clears the page.
    LeafPacker(const TreeShape& shape, const LeafWidths& widths, uint8_t* page);
    // False, page unchanged, when the entry does not fit. key is a full key of the shape's length.
    bool add(std::string_view key, uint32_t recno);
    size_t count() const { return m_count; }
    std::string_view lastKey() const { return {m_previousKey, m_shape.keyLength}; }
    uint32_t lastRecno() const { return m_lastRecno; }
    // Writes the node start and the leaf header (kAttrLeaf is added to attribute).
    void finish(uint16_t attribute, uint32_t left, uint32_t right);

private:
    TreeShape m_shape;
    LeafWidths m_widths;
    uint8_t* m_page;
    size_t m_count = 0;
    size_t m_used = 0;
    size_t m_keyEnd;
    PackedKey m_previous;
    uint32_t m_lastRecno = 0;
    char m_previousKey[layout::kMaxKeyLength];
};

// Writes the whole page (attribute, siblings, header, entries, keys; zeros elsewhere) with
// widths chosen for the node's own record numbers. False, page untouched, when it does not fit.
bool encodeLeaf(const Node& node, const TreeShape& shape, uint8_t* page);

// Walks a leaf's entries in order straight from the page bytes, rebuilding each key in place
// (no allocation per key), so a search stops at the first key past the one it wants. The
// constructor checks the widths and every entry's counts; a fault throws TableError naming path
// and the page offset. The page must outlive the reader.
class LeafReader {
public:
    LeafReader(const uint8_t* page, uint32_t offset, const TreeShape& shape,
               const std::string& path);
    size_t count() const { return m_count; }
    // False after the last entry; otherwise key() and recno() hold the next one.
    bool next();
    std::string_view key() const { return {m_key, m_shape.keyLength}; }
    uint32_t recno() const { return m_recno; }

private:
    uint64_t entryValue(size_t i) const;

    const uint8_t* m_page;
    uint32_t m_offset;
    TreeShape m_shape;
    const std::string& m_path;
    size_t m_count;
    uint8_t m_recBits, m_dupBits, m_trailBits, m_bytes;
    size_t m_index = 0;
    size_t m_keyEnd;
    uint32_t m_recno = 0;
    char m_key[layout::kMaxKeyLength];
};

// Reads a leaf with the widths of its own header. Every count and width is checked; a fault
// throws TableError naming path and the page offset.
Node decodeLeaf(const uint8_t* page, uint32_t offset, const TreeShape& shape,
                const std::string& path);

// The leaf header's free-byte field and what the entries actually leave free; the checker
// compares them.
struct LeafFreeSpace {
    uint16_t stored = 0;
    size_t actual = 0;
};
// Only for a page decodeLeaf accepted: the widths it reads are not checked again.
LeafFreeSpace leafFreeSpace(const uint8_t* page, const TreeShape& shape);

}  // namespace kvd::tables::cdx
