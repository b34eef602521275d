#include "cdx/TreeChecker.h"

#include <unordered_set>

#include "TableError.h"
#include "cdx/BTree.h"
#include "cdx/LeafCodec.h"
#include "cdx/PageError.h"
#include "io/ByteCodec.h"

namespace kvd::tables::cdx {

using namespace layout;

namespace {

constexpr size_t kMaxProblems = 20;

uint64_t lowBits(uint8_t bits) {
    return bits >= 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1;
}

class Checker {
public:
    Checker(IndexFile& file, uint32_t root, const TreeShape& shape, const std::string& label,
            KeyList* keys)
        : m_file(file),
          m_tree(file, 0, root, shape),
          m_shape(shape),
          m_label(label),
          m_keys(keys),
          m_root(root) {}

    std::vector<std::string> run() {
        try {
            walkLevels();
        } catch (const TableError& e) {
            std::string what = e.what();
            const std::string prefix = m_file.path() + ": ";
            if (what.compare(0, prefix.size(), prefix) == 0) what.erase(0, prefix.size());
            m_problems.push_back(m_label + ": " + what);
        }
        return m_problems;
    }

private:
    void problem(uint32_t page, const std::string& text) {
        if (m_problems.size() < kMaxProblems)
            m_problems.push_back(m_label + ": page " + pageName(page) + ": " + text);
        else if (m_problems.size() == kMaxProblems)
            m_problems.push_back(m_label + ": further problems not listed");
    }

    void walkLevels() {
        std::vector<Node> level;
        level.push_back(readOnce(m_root));
        if (!level.front().isRoot()) problem(m_root, "the root lacks the root attribute bit");
        for (int depth = 0; depth <= BTree::kMaxDepth; ++depth) {
            checkSiblings(level);
            const bool leaves = level.front().isLeaf();
            for (const auto& node : level)
                if (node.isLeaf() != leaves) problem(node.offset, "leaves on more than one level");
            if (leaves) {
                // An interior page among the leaves is named above; its bytes hold no widths.
                for (const auto& node : level)
                    if (node.isLeaf()) checkLeaf(node);
                return;
            }
            level = nextLevel(level);
            if (level.empty()) return;
        }
        problem(m_root, "the tree is deeper than 32 levels");
    }

    Node readOnce(uint32_t offset) {
        if (!m_seen.insert(offset).second)
            throwDamaged(m_file.path(), offset, "page reached twice (a loop)");
        return m_tree.readNode(offset);
    }

    void checkSiblings(const std::vector<Node>& level) {
        for (size_t i = 0; i < level.size(); ++i) {
            const uint32_t left = i == 0 ? kNoPage : level[i - 1].offset;
            const uint32_t right = i + 1 < level.size() ? level[i + 1].offset : kNoPage;
            if (level[i].left != left)
                problem(level[i].offset,
                        "left sibling " + pageName(level[i].left) + ", expected " + pageName(left));
            if (level[i].right != right)
                problem(level[i].offset, "right sibling " + pageName(level[i].right) +
                                             ", expected " + pageName(right));
            if (level[i].offset != m_root && level[i].isRoot())
                problem(level[i].offset, "root attribute bit on a page that is not the root");
            if (level[i].offset != m_root && level[i].entries.empty())
                problem(level[i].offset, "node without keys");
        }
    }

    std::vector<Node> nextLevel(const std::vector<Node>& level) {
        std::vector<Node> next;
        for (const auto& node : level) {
            if (node.entries.empty()) problem(node.offset, "interior node without keys");
            for (size_t i = 0; i < node.entries.size(); ++i) {
                const Entry& e = node.entries[i];
                if (i > 0 && compareEntry(node.entries[i - 1].key, node.entries[i - 1].recno, e.key,
                                          e.recno) >= 0)
                    problem(node.offset, "interior entries out of order at " + std::to_string(i));
                Node child = readOnce(e.child);
                if (!child.entries.empty() &&
                    (child.entries.back().key != e.key || child.entries.back().recno != e.recno))
                    problem(node.offset, "entry " + std::to_string(i) +
                                             " is not the last key of its child " +
                                             pageName(e.child));
                next.push_back(std::move(child));
            }
        }
        return next;
    }

    void checkLeaf(const Node& node) {
        const Page page = m_file.readPage(node.offset);
        const LeafFreeSpace space = leafFreeSpace(page.data(), m_shape);
        if (space.stored != space.actual)
            problem(node.offset, "free space " + std::to_string(space.stored) + ", actually " +
                                     std::to_string(space.actual));
        const uint8_t r = page[kLeafRecBits], d = page[kLeafDupBits], t = page[kLeafTrailBits];
        if (io::readLe32(page.data() + kLeafRecMask) != uint32_t(lowBits(r)) ||
            page[kLeafDupMask] != uint8_t(lowBits(d)) ||
            page[kLeafTrailMask] != uint8_t(lowBits(t)))
            problem(node.offset, "masks do not match the bit widths");
        for (const auto& e : node.entries) {
            if (m_havePrevious &&
                compareEntry(m_previous.key, m_previous.recno, e.key, e.recno) >= 0)
                problem(node.offset, "keys out of order at record " + std::to_string(e.recno));
            m_previous = e;
            m_havePrevious = true;
            if (m_keys) m_keys->add(e.key, e.recno);
        }
    }

    IndexFile& m_file;
    BTree m_tree;
    TreeShape m_shape;
    std::string m_label;
    KeyList* m_keys;
    uint32_t m_root;
    std::unordered_set<uint32_t> m_seen;
    std::vector<std::string> m_problems;
    Entry m_previous;
    bool m_havePrevious = false;
};

}  // namespace

std::vector<std::string> checkTree(IndexFile& file, uint32_t root, const TreeShape& shape,
                                   const std::string& label, KeyList* keys) {
    return Checker(file, root, shape, label, keys).run();
}

}  // namespace kvd::tables::cdx
