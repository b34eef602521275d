#include "cdx/TreeBuilder.h"

#include <algorithm>
#include <stdexcept>

#include "cdx/InteriorCodec.h"
#include "cdx/LeafCodec.h"

namespace kvd::tables::cdx {

using namespace layout;

namespace {

constexpr size_t kWriteBytes = size_t(256) << 10;

// Pages gathered while their offsets follow on, then written at once.
class PageWriter {
public:
    explicit PageWriter(IndexFile& file) : m_file(file) { m_bytes.reserve(kWriteBytes); }
    void put(uint32_t offset, const Page& page) {
        if (!m_bytes.empty() && (offset != m_start + m_bytes.size() || m_bytes.size() >= kWriteBytes))
            flush();
        if (m_bytes.empty()) m_start = offset;
        m_bytes.insert(m_bytes.end(), page.begin(), page.end());
    }
    void flush() {
        if (m_bytes.empty()) return;
        m_file.writePages(m_start, m_bytes.data(), m_bytes.size());
        m_bytes.clear();
    }

private:
    IndexFile& m_file;
    uint32_t m_start = 0;
    std::vector<uint8_t> m_bytes;
};

// The last entry of each node of a level, compactly: what the level above is made of.
struct LevelEntries {
    uint16_t keyLength;
    std::vector<char> keys;
    std::vector<uint32_t> recnos;
    std::vector<uint32_t> children;

    size_t size() const { return recnos.size(); }
    void add(const Entry& e, uint32_t child) {
        keys.insert(keys.end(), e.key.begin(), e.key.end());
        recnos.push_back(e.recno);
        children.push_back(child);
    }
    Entry at(size_t i) const {
        return Entry{std::string(keys.data() + i * keyLength, keyLength), recnos[i], children[i]};
    }
};

// The nodes of one level, left to right. A node's page is taken when the next node arrives (so
// the pages of a level follow on); a level of one node is the root and goes to the root page.
class LevelWriter {
public:
    LevelWriter(IndexFile& file, const TreeShape& shape, PageWriter& out, uint32_t rootPage)
        : m_file(file), m_shape(shape), m_out(out), m_rootPage(rootPage), m_up{shape.keyLength, {}, {}, {}} {}

    void add(Node node) {
        if (m_count++ > 0) {
            if (m_pending.offset == 0) m_pending.offset = m_file.allocatePage();
            node.offset = m_file.allocatePage();
            m_pending.right = node.offset;
            node.left = m_pending.offset;
            emit();
        }
        m_pending = std::move(node);
    }
    // The entries for the level above; none when this level was the root.
    LevelEntries finish() {
        if (m_count == 1) {
            m_pending.offset = m_rootPage;
            m_pending.attribute |= kAttrRoot;
        }
        emit();
        if (m_count == 1) return LevelEntries{m_shape.keyLength, {}, {}, {}};
        return std::move(m_up);
    }

private:
    void emit() {
        Page page;
        const bool ok = m_pending.isLeaf() ? encodeLeaf(m_pending, m_shape, page.data())
                                           : encodeInterior(m_pending, m_shape, page.data());
        if (!ok) throw std::logic_error("bulk-built index node does not fit");
        m_out.put(m_pending.offset, page);
        if (!m_pending.entries.empty()) m_up.add(m_pending.entries.back(), m_pending.offset);
    }

    IndexFile& m_file;
    const TreeShape& m_shape;
    PageWriter& m_out;
    uint32_t m_rootPage;
    size_t m_count = 0;
    Node m_pending;
    LevelEntries m_up;
};

// Greedy packing with the entry width of the largest record number, which is at least the
// width each leaf will choose for itself, so every leaf fits.
LevelEntries writeLeaves(IndexFile& file, const TreeShape& shape, KeySorter& keys,
                         PageWriter& out, uint32_t rootPage) {
    LevelWriter level(file, shape, out, rootPage);
    const LeafWidths widths = chooseLeafWidths(shape.keyLength, keys.maxRecno());
    Node leaf;
    leaf.attribute = kAttrLeaf;
    size_t used = 0;
    PackedKey previous;
    std::string_view key;
    uint32_t recno = 0;
    while (keys.next(key, recno)) {
        const bool first = leaf.entries.empty();
        PackedKey packed = packKey(key, first ? nullptr : &previous,
                                   first ? std::string_view() : leaf.entries.back().key, shape);
        if (!first && used + entryCost(packed, shape, widths) > kLeafArea) {
            level.add(std::move(leaf));
            leaf = Node{};
            leaf.attribute = kAttrLeaf;
            packed = packKey(key, nullptr, {}, shape);
            used = 0;
        }
        leaf.entries.push_back(Entry{std::string(key), recno, 0});
        used += entryCost(packed, shape, widths);
        previous = packed;
    }
    level.add(std::move(leaf));  // the last leaf, or the empty root of an empty tree
    return level.finish();
}

}  // namespace

void buildTree(IndexFile& file, const TreeShape& shape, KeySorter& keys, uint32_t rootPage) {
    PageWriter out(file);
    LevelEntries below = writeLeaves(file, shape, keys, out, rootPage);
    const size_t capacity = interiorCapacity(shape.keyLength);
    while (below.size() > 0) {
        LevelWriter level(file, shape, out, rootPage);
        const size_t groups = (below.size() + capacity - 1) / capacity;
        size_t at = 0;
        for (size_t g = 0; g < groups; ++g) {
            const size_t take = below.size() / groups + (g < below.size() % groups ? 1 : 0);
            Node node;
            for (size_t i = at; i < at + take; ++i) node.entries.push_back(below.at(i));
            at += take;
            level.add(std::move(node));
        }
        below = level.finish();
    }
    out.flush();
}

}  // namespace kvd::tables::cdx
