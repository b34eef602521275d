// Compressed leaf pages: each entry an N-byte little-endian number holding the record number
// (low R bits), the count of bytes shared with the previous key (next D bits) and the count of
// trailing pad bytes (top T bits); the remaining key bytes are packed downwards from the end of
// the page. Layout table in CdxLayout.h.
#pragma once

#include <cstdint>
#include <string>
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

// Bytes of the 488-byte area the entries need with these widths (entries in order).
size_t leafBytesNeeded(const std::vector<Entry>& entries, const TreeShape& shape,
                       const LeafWidths& widths);

// Writes the whole page (attribute, siblings, header, entries, keys; zeros elsewhere) with
// widths chosen for the node's own record numbers. False, page untouched, when it does not fit.
bool encodeLeaf(const Node& node, const TreeShape& shape, uint8_t* page);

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
