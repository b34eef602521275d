// One index node in memory: full keys (padded to the key length), record numbers and, for
// interior nodes, child offsets. The page codecs turn it into and from bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "cdx/CdxLayout.h"

namespace kvd::tables::cdx {

struct Entry {
    std::string key;
    uint32_t recno = 0;
    uint32_t child = 0;  // interior nodes only
};

struct Node {
    uint32_t offset = 0;
    uint16_t attribute = 0;
    uint32_t left = layout::kNoPage;
    uint32_t right = layout::kNoPage;
    std::vector<Entry> entries;

    bool isLeaf() const { return (attribute & layout::kAttrLeaf) != 0; }
    bool isRoot() const { return (attribute & layout::kAttrRoot) != 0; }
};

// The key length and pad byte every node of one tree shares.
struct TreeShape {
    uint16_t keyLength = 0;
    uint8_t pad = layout::kBlank;
};

// Index order: unsigned bytes over the whole padded key, then ascending record number.
inline int compareKeys(std::string_view a, std::string_view b) {
    const int c = std::memcmp(a.data(), b.data(), a.size() < b.size() ? a.size() : b.size());
    if (c != 0) return c;
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}
inline int compareEntry(std::string_view keyA, uint32_t recA, std::string_view keyB,
                        uint32_t recB) {
    if (const int c = compareKeys(keyA, keyB); c != 0) return c;
    return recA < recB ? -1 : (recA > recB ? 1 : 0);
}

}  // namespace kvd::tables::cdx
