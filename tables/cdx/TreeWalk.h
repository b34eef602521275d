// A whole tree walked depth first in index order, for the check, a rebuild's list of old pages
// and a key count: one decoded node a level on the way down, pages read through
// IndexFile::walkPage (the cache stays as it was), each page once. Memory does not grow with
// the tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>

#include "cdx/IndexFile.h"
#include "cdx/Node.h"
#include "cdx/PageSet.h"

namespace kvd::tables::cdx {

struct WalkedNode {
    const Node& node;     // interior: its entries; leaf: the node start only (read with LeafReader)
    const uint8_t* page;  // the page's bytes, valid during the visit only
    int depth;            // 0: the root
    const Node* parent;   // none for the root
    size_t entry;         // the parent's entry that led here
};

class TreeWalk {
public:
    TreeWalk(const IndexFile& file, uint32_t root, const TreeShape& shape);

    // visit answers whether to go down into an interior node's children. A page reached a
    // second time, a tree deeper than BTree::kMaxDepth, a pointer out of range or an interior
    // page that does not decode throw TableError naming the file and the page.
    void run(const std::function<bool(const WalkedNode&)>& visit);
    // The pages visited so far, taken out of the walk.
    PageSet takePages() { return std::move(m_seen); }

private:
    const IndexFile& m_file;
    uint32_t m_root;
    TreeShape m_shape;
    PageSet m_seen;
};

// Every page of the tree, each leaf read as the reads of the tag would (a damaged one throws).
PageSet treePages(const IndexFile& file, uint32_t root, const TreeShape& shape);
// The entries in the tree's leaves, counted the same way.
uint32_t treeKeyCount(const IndexFile& file, uint32_t root, const TreeShape& shape);

}  // namespace kvd::tables::cdx
