// One compact B+tree of a CDX (a tag, or the tag directory): exact search, key insert and
// delete with leaf and interior splits, root growth, and walks in index order. Every call reads
// the pages it needs; updates must run inside an IndexUpdate.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "cdx/IndexFile.h"
#include "cdx/Node.h"

namespace kvd::tables::cdx {

// A place in a tree's order kept by the caller between steps: the pair (key, record number) it
// stands on, and the leaf it was found in, decoded. The leaf serves the next steps while the
// file's generation and the root stand still; after any change the pair is found again from
// the root, so a step never follows a page that may have been freed meanwhile.
struct TreePosition {
    std::string key;
    uint32_t recno = 0;
    bool placed = false;  // key and recno name a place
    bool cached = false;  // entries are the leaf holding the pair, at index
    uint32_t root = 0;
    uint64_t generation = 0;
    uint32_t leaf = 0, left = 0, right = 0;
    size_t index = 0;
    std::vector<Entry> entries;
};

class BTree {
public:
    // headerOffset: where the tree's root pointer lives; root: its current value.
    BTree(IndexFile& file, uint32_t headerOffset, uint32_t root, TreeShape shape);

    uint32_t root() const { return m_root; }
    const TreeShape& shape() const { return m_shape; }

    // The record numbers of every entry whose key equals key (padded to the key length), in
    // index order, searched in the cached page bytes without decoding whole pages.
    std::vector<uint32_t> recnosOf(std::string_view key) const;

    // False when the pair is already there (nothing changes).
    bool insert(const std::string& key, uint32_t recno);
    // False when the pair is not there.
    bool remove(const std::string& key, uint32_t recno);

    // Every leaf entry in index order. Loops and pages reached twice throw.
    void forEach(const std::function<void(const Entry&)>& visit) const;
    // Every page of the tree (to free them).
    std::vector<uint32_t> pages() const;

    // Walks in index order, a leaf at a time: first and last descend from the root (one page a
    // level); next and previous step within the cached leaf or to its sibling. False when there
    // is no such entry; the position is then left where it was.
    bool first(TreePosition& at) const;
    bool last(TreePosition& at) const;
    bool next(TreePosition& at) const;
    bool previous(TreePosition& at) const;
    // Stands on (key, recno), whether or not it is an entry (next and previous then step from
    // where it would be); true when it is one.
    bool place(TreePosition& at, std::string_view key, uint32_t recno) const;

    Node readNode(uint32_t offset) const;
    void writeNode(const Node& node);

    static constexpr int kMaxDepth = 32;

private:
    size_t interiorCount(const uint8_t* page, uint32_t offset, int depth) const;
    // One interior node on the way down, decoded only when a change reaches it.
    struct Step {
        uint32_t offset;
        size_t index;  // entry followed to the child
        bool decoded = false;
        Node node;
    };
    // The leaf's offset; the interior nodes on the way are searched in their page bytes.
    uint32_t descend(std::string_view key, uint32_t recno, std::vector<Step>& path) const;
    Node& nodeOf(Step& step) const;
    // False, nothing written, when the leaf has no room for the entry.
    bool insertInPlace(uint32_t leaf, std::string_view key, uint32_t recno, size_t& at,
                       size_t& count, bool& present);
    using Pieces = std::vector<std::vector<Entry>>;
    bool fits(const Node& node) const;
    Pieces piecesOf(const Node& node, bool atRightEnd) const;
    std::vector<Entry> writePieces(const Node& node, Pieces pieces);
    void store(Node node, std::vector<Step>& path, bool atRightEnd);
    // After a node's last entry became (key, recno): its parents' entries follow.
    void raiseLast(std::string_view key, uint32_t recno, std::vector<Step>& path);
    void splitRoot(Node& left, Node& right);
    void removeNode(const Node& node, std::vector<Step>& path);
    size_t splitPoint(const Node& node, bool atRightEnd) const;
    void walk(uint32_t offset, int depth, std::unordered_set<uint32_t>& seen,
              const std::function<void(const Node&)>& visit) const;

    uint32_t edgeLeaf(bool leftmost) const;
    void loadLeaf(uint32_t offset, TreePosition& at) const;
    // Stands on entry `target` of the cached leaf, crossing to siblings when it lies beyond
    // either end; false when the tree ends first.
    bool standOn(TreePosition& at, long target) const;
    // The cached leaf for the pair, and the index of the first entry not below it.
    size_t findPlace(TreePosition& at) const;
    void requireMovedOn(const TreePosition& at, const Entry& from, bool forward, bool moved) const;

    IndexFile& m_file;
    uint32_t m_header;
    uint32_t m_root;
    TreeShape m_shape;
};

}  // namespace kvd::tables::cdx
