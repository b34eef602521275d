/*
 * Walks a tree with an explicit stack instead of recursion. The stack holds the interior nodes
 * from the root down to the current one, each with the entry to follow next. Entering a page marks
 * it as seen, decodes it and calls the visitor, and an interior node is pushed only if the visitor
 * agrees. treePages and treeKeyCount are visitors over the same walk.
 */
#include "cdx/TreeWalk.h"

#include <vector>

#include "cdx/BTree.h"
#include "cdx/InteriorCodec.h"
#include "cdx/LeafCodec.h"
#include "cdx/NodeStart.h"
#include "cdx/PageError.h"
#include "io/ByteCodec.h"

namespace kvd::tables::cdx {

using namespace layout;

TreeWalk::TreeWalk(const IndexFile& file, uint32_t root, const TreeShape& shape)
    : m_file(file), m_root(root), m_shape(shape) {}

void TreeWalk::run(const std::function<bool(const WalkedNode&)>& visit) {
    struct Frame {
        Node node;
        size_t next = 0;
    };
    std::vector<Frame> stack;
    stack.reserve(BTree::kMaxDepth + 1);  // parents are pointed at while their children visit
    const auto enter = [&](uint32_t offset, const Node* parent, size_t entry) {
        const uint8_t* page = m_file.walkPage(offset);  // a pointer out of range throws here
        // Tested before decoding and visiting, so a visitor never gets the same page twice. The
        // marks outlive run, so a second run on the same object would stop at the root.
        if (!m_seen.insert(offset))
            throwDamaged(m_file.path(), offset, "page reached twice (a loop)");
        Node node;
        const bool leaf = io::readLe16(page + kNodeAttribute) & kAttrLeaf;
        if (leaf)
            readNodeStart(page, offset, node);
        else
            node = decodeInterior(page, offset, m_shape, m_file.path());
        // The stack holds just the ancestors of this page, so its size is the depth: 0 for the
        // root.
        const int depth = int(stack.size());
        if (!visit(WalkedNode{node, page, depth, parent, entry}) || leaf) return;
        if (depth >= BTree::kMaxDepth)
            throwDamaged(m_file.path(), offset, "the tree is deeper than 32 levels (a loop)");
        // The node is moved only after the visit, which refers to it.
        stack.push_back(Frame{std::move(node), 0});
    };
    enter(m_root, nullptr, 0);
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.node.entries.size()) {
            stack.pop_back();
            continue;
        }
        const size_t i = top.next++;
        enter(top.node.entries[i].child, &top.node, i);
    }
}

PageSet treePages(const IndexFile& file, uint32_t root, const TreeShape& shape) {
    TreeWalk walk(file, root, shape);
    walk.run([&](const WalkedNode& n) {
        // The reader is built only for the checks its constructor makes; no entry is used.
        if (n.node.isLeaf()) LeafReader(n.page, n.node.offset, shape, file.path());
        return true;
    });
    return walk.takePages();
}

uint32_t treeKeyCount(const IndexFile& file, uint32_t root, const TreeShape& shape) {
    uint32_t keys = 0;
    TreeWalk(file, root, shape).run([&](const WalkedNode& n) {
        if (n.node.isLeaf())
            keys += uint32_t(LeafReader(n.page, n.node.offset, shape, file.path()).count());
        return true;
    });
    return keys;
}

}  // namespace kvd::tables::cdx
