/*
 * Checks one tree in a single walk and collects what is wrong as text lines. For each node
 * TreeWalk hands over, visit compares it with state kept from the nodes before it: the last node
 * on each level, the previous leaf entry and the last entry of the node just read. That state is
 * only right because nodes arrive depth first in index order, a parent before its children.
 * Ordinary faults are listed and the walk goes on; a TableError ends it, and the lines found so
 * far are still returned.
 */
#include "cdx/TreeChecker.h"

#include <algorithm>
#include <optional>

#include "TableError.h"
#include "cdx/BTree.h"
#include "cdx/InteriorCodec.h"
#include "cdx/LeafCodec.h"
#include "cdx/PageError.h"
#include "cdx/TreeWalk.h"
#include "io/ByteCodec.h"

namespace kvd::tables::cdx {

using namespace layout;

namespace {

// After 20 problems one closing line is added, and problem drops the rest. A TableError is still
// appended past this limit, so its cause is never lost.
constexpr size_t kMaxProblems = 20;

// Shifting a 64-bit value by 64 is undefined, so full width is handled apart. lowBits(5) is 31.
uint64_t lowBits(uint8_t bits) {
    return bits >= 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1;
}

class Checker {
public:
    Checker(const IndexFile& file, uint32_t root, const TreeShape& shape, const std::string& label,
            const EntrySink* keys)
        : m_file(file), m_shape(shape), m_label(label), m_keys(keys), m_root(root) {}

    std::vector<std::string> run() {
        try {
            m_leafDepth = leftmostLeafDepth();
            TreeWalk(m_file, m_root, m_shape).run([&](const WalkedNode& n) { return visit(n); });
            // Runs only after a walk that did not throw: after a broken-off walk the last node met
            // on a level need not be its end.
            checkLevelEnds();
        } catch (const TableError& e) {
            // The message may begin with the file's path; that is cut off so the line carries the
            // label instead.
            std::string what = e.what();
            const std::string prefix = m_file.path() + ": ";
            if (what.compare(0, prefix.size(), prefix) == 0) what.erase(0, prefix.size());
            m_problems.push_back(m_label + ": " + what);
        }
        return m_problems;
    }

private:
    // The last node met on one level: the next one there must be its right sibling.
    struct LevelEnd {
        uint32_t offset = kNoPage;
        uint32_t right = kNoPage;
    };

    void problem(uint32_t page, const std::string& text) {
        if (m_problems.size() < kMaxProblems)
            m_problems.push_back(m_label + ": page " + pageName(page) + ": " + text);
        else if (m_problems.size() == kMaxProblems)
            m_problems.push_back(m_label + ": further problems not listed");
    }

    // The level of the leaves is where the first entries lead; -1 when they lead to no leaf (the
    // walk then takes the first leaf it meets).
    int leftmostLeafDepth() const {
        try {
            uint32_t offset = m_root;
            std::vector<uint32_t> path;
            for (int depth = 0; depth <= BTree::kMaxDepth; ++depth) {
                // A page already on this path means a loop, which would otherwise go round until
                // the depth limit.
                if (std::find(path.begin(), path.end(), offset) != path.end()) return -1;
                path.push_back(offset);
                const uint8_t* page = m_file.walkPage(offset);
                if (io::readLe16(page + kNodeAttribute) & kAttrLeaf) return depth;
                const Node node = decodeInterior(page, offset, m_shape, m_file.path());
                if (node.entries.empty()) return -1;
                offset = node.entries.front().child;
            }
        } catch (const TableError&) {
            // the walk meets the same fault and names it
        }
        return -1;
    }

    bool visit(const WalkedNode& n) {
        const Node& node = n.node;
        const bool leaf = node.isLeaf();
        std::optional<LeafReader> reader;
        if (leaf) reader.emplace(n.page, node.offset, m_shape, m_file.path());
        const size_t count = leaf ? reader->count() : node.entries.size();
        if (n.depth == 0 && !node.isRoot())
            problem(m_root, "the root lacks the root attribute bit");
        checkSiblings(node, n.depth);
        if (node.offset != m_root && node.isRoot())
            problem(node.offset, "root attribute bit on a page that is not the root");
        if (node.offset != m_root && count == 0) problem(node.offset, "node without keys");
        if (leaf && m_leafDepth < 0) m_leafDepth = n.depth;
        const bool onLeafLevel = n.depth == m_leafDepth;
        // Catches both cases: a leaf above or below the leaf level, and an interior node on it.
        if (leaf != onLeafLevel) problem(node.offset, "leaves on more than one level");
        if (leaf) {
            // A leaf on the wrong level is read only for its last entry, which the parent check
            // needs. Its keys stay out of the order check and are not passed to the key sink.
            if (onLeafLevel)
                checkLeaf(node.offset, n.page, *reader);
            else
                readLast(*reader);
        } else if (!node.entries.empty()) {
            m_lastKey = node.entries.back().key;
            m_lastRecno = node.entries.back().recno;
        }
        // Must follow the branches above, which set m_lastKey and m_lastRecno for this node. With
        // an empty node they may still hold another node's entry, so count > 0 guards the
        // comparison.
        if (n.parent) checkParentEntry(*n.parent, n.entry, count > 0);
        if (leaf || onLeafLevel) return false;
        // Answering false here keeps TreeWalk from throwing for the same depth, so the rest of the
        // tree is still checked.
        if (n.depth >= BTree::kMaxDepth) {
            problem(m_root, "the tree is deeper than 32 levels");
            return false;
        }
        checkInterior(node);
        return true;
    }

    // Each node's left link must name the node met before it on its level, and that node's right
    // link must name this one. For pages A, B, C in a row, A must have no left sibling, meeting B
    // tests A's right link and B's left, and C's right link waits for checkLevelEnds.
    void checkSiblings(const Node& node, int depth) {
        if (m_levels.size() <= size_t(depth)) m_levels.resize(size_t(depth) + 1);
        LevelEnd& last = m_levels[size_t(depth)];
        if (node.left != last.offset)
            problem(node.offset,
                    "left sibling " + pageName(node.left) + ", expected " + pageName(last.offset));
        if (last.offset != kNoPage && last.right != node.offset)
            problem(last.offset, "right sibling " + pageName(last.right) + ", expected " +
                                     pageName(node.offset));
        last = {node.offset, node.right};
    }

    // The last node of each level has no right sibling.
    void checkLevelEnds() {
        for (const LevelEnd& last : m_levels)
            if (last.offset != kNoPage && last.right != kNoPage)
                problem(last.offset, "right sibling " + pageName(last.right) + ", expected " +
                                         pageName(kNoPage));
    }

    void checkInterior(const Node& node) {
        if (node.entries.empty()) problem(node.offset, "interior node without keys");
        for (size_t i = 1; i < node.entries.size(); ++i) {
            const Entry& a = node.entries[i - 1];
            const Entry& b = node.entries[i];
            // Equal entries count as a fault too: key and record number together must rise
            // strictly.
            if (compareEntry(a.key, a.recno, b.key, b.recno) >= 0)
                problem(node.offset, "interior entries out of order at " + std::to_string(i));
        }
    }

    // The child's last entry (m_lastKey, m_lastRecno) against the parent's entry for it.
    void checkParentEntry(const Node& parent, size_t i, bool childHasEntries) {
        const Entry& e = parent.entries[i];
        if (childHasEntries && (m_lastKey != e.key || m_lastRecno != e.recno))
            problem(parent.offset, "entry " + std::to_string(i) +
                                       " is not the last key of its child " + pageName(e.child));
    }

    void readLast(LeafReader& reader) {
        while (reader.next()) {
            m_lastKey.assign(reader.key());
            m_lastRecno = reader.recno();
        }
    }

    void checkLeaf(uint32_t offset, const uint8_t* page, LeafReader& reader) {
        const LeafFreeSpace space = leafFreeSpace(page, m_shape);
        if (space.stored != space.actual)
            problem(offset, "free space " + std::to_string(space.stored) + ", actually " +
                                std::to_string(space.actual));
        const uint8_t r = page[kLeafRecBits], d = page[kLeafDupBits], t = page[kLeafTrailBits];
        // Each stored mask must have exactly as many low bits set as its width says: a record
        // number width of 12 needs the mask 0xFFF.
        if (io::readLe32(page + kLeafRecMask) != uint32_t(lowBits(r)) ||
            page[kLeafDupMask] != uint8_t(lowBits(d)) ||
            page[kLeafTrailMask] != uint8_t(lowBits(t)))
            problem(offset, "masks do not match the bit widths");
        while (reader.next()) {
            // The previous entry is carried over from leaf to leaf, so the first key of a leaf is
            // also compared with the last key of the leaf before it. Only the very first entry of
            // the tree has nothing to compare with.
            if (m_havePrevious &&
                compareEntry(m_previousKey, m_previousRecno, reader.key(), reader.recno()) >= 0)
                problem(offset, "keys out of order at record " + std::to_string(reader.recno()));
            m_previousKey.assign(reader.key());
            m_previousRecno = reader.recno();
            m_havePrevious = true;
            if (m_keys) (*m_keys)(reader.key(), reader.recno());
        }
        // In an empty leaf these are the entry of an earlier leaf; visit then skips the parent
        // comparison.
        m_lastKey = m_previousKey;
        m_lastRecno = m_previousRecno;
    }

    const IndexFile& m_file;
    TreeShape m_shape;
    std::string m_label;
    const EntrySink* m_keys;
    uint32_t m_root;
    int m_leafDepth = -1;
    std::vector<LevelEnd> m_levels;
    std::vector<std::string> m_problems;
    std::string m_previousKey;  // the last leaf entry in index order
    uint32_t m_previousRecno = 0;
    bool m_havePrevious = false;
    std::string m_lastKey;  // the last entry of the node visited last
    uint32_t m_lastRecno = 0;
};

}  // namespace

std::vector<std::string> checkTree(const IndexFile& file, uint32_t root, const TreeShape& shape,
                                   const std::string& label, const EntrySink* keys) {
    return Checker(file, root, shape, label, keys).run();
}

}  // namespace kvd::tables::cdx
