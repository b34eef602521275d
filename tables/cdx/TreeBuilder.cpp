#include "cdx/TreeBuilder.h"

#include <algorithm>
#include <stdexcept>

#include "cdx/InteriorCodec.h"
#include "cdx/LeafCodec.h"

namespace kvd::tables::cdx {

using namespace layout;

namespace {

struct Range {
    size_t begin;
    size_t end;
};

size_t trailingPad(std::string_view key, uint8_t pad) {
    size_t n = 0;
    while (n < key.size() && uint8_t(key[key.size() - 1 - n]) == pad) ++n;
    return n;
}

size_t sharedPrefix(std::string_view a, std::string_view b) {
    size_t n = 0;
    while (n < a.size() && a[n] == b[n]) ++n;
    return n;
}

// Greedy packing with the entry width of the largest record number, which is at least the
// width each leaf will choose for itself, so every range fits.
std::vector<Range> leafRanges(const KeyList& keys, const TreeShape& shape) {
    const size_t entryBytes = chooseLeafWidths(shape.keyLength, keys.maxRecno()).bytes;
    std::vector<Range> ranges;
    size_t begin = 0, used = 0, previousTrail = 0;
    for (size_t i = 0; i < keys.size(); ++i) {
        const size_t trail = trailingPad(keys.key(i), shape.pad);
        size_t dup = 0;
        if (i > begin)
            dup = std::min(sharedPrefix(keys.key(i - 1), keys.key(i)),
                           shape.keyLength - std::max(previousTrail, trail));
        size_t cost = entryBytes + shape.keyLength - dup - trail;
        if (i > begin && used + cost > kLeafArea) {
            ranges.push_back({begin, i});
            begin = i;
            cost = entryBytes + shape.keyLength - trail;
            used = 0;
        }
        used += cost;
        previousTrail = trail;
    }
    if (begin < keys.size() || ranges.empty()) ranges.push_back({begin, keys.size()});
    return ranges;
}

std::vector<uint32_t> pagesFor(IndexFile& file, size_t count, uint32_t rootPage) {
    if (count == 1) return {rootPage};
    std::vector<uint32_t> pages(count);
    for (auto& p : pages) p = file.allocatePage();
    return pages;
}

void link(Node& node, const std::vector<uint32_t>& pages, size_t i) {
    node.offset = pages[i];
    node.left = i == 0 ? kNoPage : pages[i - 1];
    node.right = i + 1 < pages.size() ? pages[i + 1] : kNoPage;
}

void write(IndexFile& file, const Node& node, const TreeShape& shape) {
    Page page;
    const bool ok = node.isLeaf() ? encodeLeaf(node, shape, page.data())
                                  : encodeInterior(node, shape, page.data());
    if (!ok) throw std::logic_error("bulk-built index node does not fit");
    file.writePage(node.offset, page);
}

}  // namespace

void buildTree(IndexFile& file, const TreeShape& shape, const KeyList& keys, uint32_t rootPage) {
    const auto ranges = leafRanges(keys, shape);
    const auto leafPages = pagesFor(file, ranges.size(), rootPage);
    std::vector<Entry> level;  // last entry of each node of the level just written
    for (size_t i = 0; i < ranges.size(); ++i) {
        Node leaf;
        leaf.attribute = kAttrLeaf | (ranges.size() == 1 ? kAttrRoot : 0);
        link(leaf, leafPages, i);
        for (size_t k = ranges[i].begin; k < ranges[i].end; ++k)
            leaf.entries.push_back(Entry{std::string(keys.key(k)), keys.recno(k), 0});
        write(file, leaf, shape);
        if (!leaf.entries.empty())
            level.push_back(Entry{leaf.entries.back().key, leaf.entries.back().recno, leaf.offset});
    }
    const size_t capacity = interiorCapacity(shape.keyLength);
    while (level.size() > 1) {
        const size_t groups = (level.size() + capacity - 1) / capacity;
        const auto pages = pagesFor(file, groups, rootPage);
        std::vector<Entry> next;
        size_t at = 0;
        for (size_t g = 0; g < groups; ++g) {
            const size_t take = level.size() / groups + (g < level.size() % groups ? 1 : 0);
            Node node;
            node.attribute = groups == 1 ? kAttrRoot : 0;
            link(node, pages, g);
            node.entries.assign(level.begin() + long(at), level.begin() + long(at + take));
            at += take;
            write(file, node, shape);
            next.push_back(Entry{node.entries.back().key, node.entries.back().recno, node.offset});
        }
        level = std::move(next);
    }
}

}  // namespace kvd::tables::cdx
