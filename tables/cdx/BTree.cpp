/*
 * Keeps one index tree in order by the pair of key and record number, with the entries in linked
 * leaves and each interior entry repeating the last pair of its child. Insert and remove descend
 * from the root, noting the path, change the leaf, then use that path backwards to mend the
 * parents. Searches rely on those repeated pairs, so a change to a node's last pair must reach
 * every ancestor that ends in it. Reads step along the leaves from a caller's position and trust
 * its decoded leaf only while the file's generation and the root match. Counts, depths, links and
 * order are checked along the way, and damage throws.
 */
#include "cdx/BTree.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <unordered_set>

#include "cdx/InteriorCodec.h"
#include "cdx/LeafCodec.h"
#include "cdx/PageError.h"
#include "io/ByteCodec.h"

namespace kvd::tables::cdx {

using namespace layout;

namespace {

uint32_t maxRecno(const std::vector<Entry>& entries) {
    uint32_t max = 0;
    for (const auto& e : entries) max = std::max(max, e.recno);
    return max;
}

// A leaf has one set of field widths for all its entries, chosen from the key length and the
// highest record number. Whether it fits is therefore a question about the whole set and has to be
// asked again for each candidate split.
bool leafFits(const std::vector<Entry>& entries, const TreeShape& shape) {
    return leafBytesNeeded(entries, shape, chooseLeafWidths(shape.keyLength, maxRecno(entries))) <=
           kLeafArea;
}

std::vector<Entry> slice(const std::vector<Entry>& all, size_t from, size_t to) {
    return std::vector<Entry>(all.begin() + long(from), all.begin() + long(to));
}

}  // namespace

// The key count of an interior page on the way down, checked before any key is read.
size_t BTree::interiorCount(const uint8_t* page, uint32_t offset, int depth) const {
    // Descents keep no list of visited pages, so this depth limit is what ends one that runs in a
    // circle.
    if (depth >= kMaxDepth)
        throwDamaged(m_file.path(), offset, "the tree is deeper than 32 levels (a loop)");
    const size_t count = io::readLe16(page + kNodeCount);
    if (count == 0) throwDamaged(m_file.path(), offset, "interior node without keys");
    // Bounds the entry reads to the page: with 10-byte keys an entry takes 18 bytes, so 500 / 18 =
    // 27 entries at most, ending at byte 12 + 27 * 18 = 498.
    if (count > interiorCapacity(m_shape.keyLength))
        throwDamaged(m_file.path(), offset,
                     "key count " + std::to_string(count) + " does not fit an interior node");
    return count;
}

// m_root is this object's own copy of the root offset. Only store changes it, and store then
// writes it through to the header at headerOffset.
BTree::BTree(IndexFile& file, uint32_t headerOffset, uint32_t root, TreeShape shape)
    : m_file(file), m_header(headerOffset), m_root(root), m_shape(shape) {}

Node BTree::readNode(uint32_t offset) const {
    const Page page = m_file.readPage(offset);
    if (io::readLe16(page.data() + kNodeAttribute) & kAttrLeaf)
        return decodeLeaf(page.data(), offset, m_shape, m_file.path());
    return decodeInterior(page.data(), offset, m_shape, m_file.path());
}

// Does not split: a node that cannot be encoded throws before the page is written. A caller that
// may have made a node grow must go through store.
void BTree::writeNode(const Node& node) {
    Page page;
    const bool encoded = node.isLeaf() ? encodeLeaf(node, m_shape, page.data())
                                       : encodeInterior(node, m_shape, page.data());
    if (!encoded) throw std::logic_error("index node written while it does not fit");
    m_file.writePage(node.offset, page);
}

bool BTree::fits(const Node& node) const {
    return node.isLeaf() ? leafFits(node.entries, m_shape)
                         : node.entries.size() <= interiorCapacity(m_shape.keyLength);
}

// Returns the leaf where the pair is or would belong, and appends one step per interior level,
// root first. For a root that is itself a leaf the path stays empty, which callers take to mean
// that there is no parent.
uint32_t BTree::descend(std::string_view key, uint32_t recno, std::vector<Step>& path) const {
    const size_t length = m_shape.keyLength;
    const size_t stride = length + 8u;
    uint32_t offset = m_root;
    for (int depth = 0;; ++depth) {
        const uint8_t* page = m_file.pageBytes(offset);
        if (io::readLe16(page + kNodeAttribute) & kAttrLeaf) return offset;
        const size_t count = interiorCount(page, offset, depth);
        // The first entry not below the wanted one, else the last.
        size_t i = 0;
        const uint8_t* at = page + kInteriorEntries;
        // The loop stops at the last entry even when that is below the wanted pair, so a pair
        // beyond the whole tree lands in the rightmost leaf. Insert then has to raise the entries
        // above it.
        while (i + 1 < count &&
               compareEntry(std::string_view(reinterpret_cast<const char*>(at), length),
                            io::readBe32(at + length), key, recno) < 0) {
            ++i;
            at += stride;
        }
        path.push_back(Step{offset, i, false, {}});
        // An entry is key, record number, child: with 10-byte keys the record number is at byte 10
        // and the child offset at byte 14.
        offset = io::readBe32(at + length + 4);
    }
}

// Decodes at most once per step and hands out the step's own copy, so changes made through the
// reference stay in the path. The reference is valid only while the step is in it.
Node& BTree::nodeOf(Step& step) const {
    if (!step.decoded) {
        step.node = readNode(step.offset);
        step.decoded = true;
    }
    return step.node;
}

// Compares the key alone, since equal keys may carry many record numbers and may span several
// leaves. Exactly keyLength bytes are read from key, so a shorter one must be padded before the
// call.
std::vector<uint32_t> BTree::recnosOf(std::string_view key) const {
    const size_t length = m_shape.keyLength;
    const size_t stride = length + 8u;
    uint32_t offset = m_root;
    for (int depth = 0;; ++depth) {
        const uint8_t* page = m_file.pageBytes(offset);
        if (io::readLe16(page + kNodeAttribute) & kAttrLeaf) break;
        const size_t count = interiorCount(page, offset, depth);
        // The first entry whose key is not below the wanted one, else the last.
        size_t low = 0, high = count - 1;
        // Finds the leftmost candidate: with child last keys A, B, B and a search for B, low ends
        // at 1. The third child is then reached through the sibling link, not through the parent.
        while (low < high) {
            const size_t mid = (low + high) / 2;
            if (std::memcmp(page + kInteriorEntries + mid * stride, key.data(), length) < 0)
                low = mid + 1;
            else
                high = mid;
        }
        offset = io::readBe32(page + kInteriorEntries + low * stride + length + 4);
    }
    std::vector<uint32_t> found;
    std::unordered_set<uint32_t> seen;  // filled only when equal keys run on to a sibling
    for (;;) {
        const uint8_t* page = m_file.pageBytes(offset);
        if (!(io::readLe16(page + kNodeAttribute) & kAttrLeaf))
            throwDamaged(m_file.path(), offset, "a leaf's right sibling is not a leaf");
        const uint32_t right = io::readLe32(page + kNodeRight);
        LeafReader leaf(page, offset, m_shape, m_file.path());
        while (leaf.next()) {
            const int c = std::memcmp(leaf.key().data(), key.data(), length);
            // Only a greater key proves that the run of equal keys is over. A leaf that ends
            // without one sends the search on to the right sibling, even when nothing has matched
            // yet.
            if (c > 0) return found;
            if (c == 0) found.push_back(leaf.recno());
        }
        if (right == kNoPage) return found;
        if (!seen.insert(offset).second) throwDamaged(m_file.path(), offset, "sibling links loop");
        offset = right;
    }
}

// The leaf repacked with the entry in its place, straight from and into page bytes.
bool BTree::insertInPlace(uint32_t leaf, std::string_view key, uint32_t recno, size_t& at,
                          size_t& count, bool& present) {
    // Works from a copy of the page and packs into a second one, so giving up halfway leaves the
    // index untouched.
    const Page old = m_file.readPage(leaf);
    if (!(io::readLe16(old.data() + kNodeAttribute) & kAttrLeaf))
        throwDamaged(m_file.path(), leaf, "a leaf's page is not a leaf");
    // The first pass finds the place and the highest record number, the new one included. The
    // widths depend on that number and must be known before the first entry is packed.
    uint32_t highest = recno;
    {
        LeafReader reader(old.data(), leaf, m_shape, m_file.path());
        count = reader.count();
        // count stands for "after the last entry" until an entry not below the new pair is found.
        // The caller uses this value to see that the leaf's last pair has changed.
        at = count;
        present = false;
        for (size_t i = 0; reader.next(); ++i) {
            highest = std::max(highest, reader.recno());
            if (at == count) {
                const int c = compareEntry(reader.key(), reader.recno(), key, recno);
                if (c >= 0) at = i;
                if (c == 0) present = true;
            }
        }
    }
    // True here means no split is needed, not that something was written; insert tells the two
    // apart by present.
    if (present) return true;
    Page page;
    LeafPacker packer(m_shape, chooseLeafWidths(m_shape.keyLength, highest), page.data());
    LeafReader reader(old.data(), leaf, m_shape, m_file.path());
    // Runs one step past the old entries so that a new last entry gets its turn: with count 3 and
    // at 3, steps 0 to 2 copy and step 3 adds the new pair.
    for (size_t i = 0; i <= count; ++i) {
        if (i == at && !packer.add(key, recno)) return false;
        if (i < count && (!reader.next() || !packer.add(reader.key(), reader.recno())))
            return false;
    }
    packer.finish(uint16_t(io::readLe16(old.data() + kNodeAttribute) & kAttrRoot),
                  io::readLe32(old.data() + kNodeLeft), io::readLe32(old.data() + kNodeRight));
    m_file.writePage(leaf, page);
    return true;
}

bool BTree::insert(const std::string& key, uint32_t recno) {
    std::vector<Step> path;
    const uint32_t offset = descend(key, recno, path);
    size_t pos = 0, count = 0;
    bool present = false;
    if (insertInPlace(offset, key, recno, pos, count, present)) {
        if (present) return false;
        // A new last pair must be copied into the parents, or a later descent for it could stop at
        // the wrong child.
        if (pos == count) raiseLast(key, recno, path);
        return true;
    }
    Node leaf = readNode(offset);
    leaf.entries.insert(leaf.entries.begin() + long(pos), Entry{key, recno, 0});
    // True only when the new entry is the last of the whole tree, which makes splitPoint leave the
    // old leaf as full as it can.
    const bool atRightEnd = pos + 1 == leaf.entries.size() && leaf.right == kNoPage;
    store(std::move(leaf), path, atRightEnd);
    return true;
}

bool BTree::remove(const std::string& key, uint32_t recno) {
    std::vector<Step> path;
    Node leaf = readNode(descend(key, recno, path));
    auto it = std::find_if(leaf.entries.begin(), leaf.entries.end(),
                           [&](const Entry& e) { return e.recno == recno && e.key == key; });
    if (it == leaf.entries.end()) return false;
    leaf.entries.erase(it);
    // An emptied leaf is unlinked and freed unless it is the root, which stays as an empty leaf.
    if (leaf.entries.empty() && !path.empty()) {
        removeNode(leaf, path);
        return true;
    }
    writeNode(leaf);
    // Also called when the removed entry was not the last: raiseLast then finds the parent already
    // right and stops. Otherwise it lowers the parents' pairs to the new last one.
    if (!leaf.entries.empty()) raiseLast(leaf.entries.back().key, leaf.entries.back().recno, path);
    return true;
}

// Returns how many entries stay in the left piece; 0 means that no cut gives two leaves that both
// fit.
size_t BTree::splitPoint(const Node& node, bool atRightEnd) const {
    const size_t n = node.entries.size();
    if (!node.isLeaf()) return atRightEnd ? n - 1 : n / 2;
    auto both = [&](size_t at) {
        return leafFits(slice(node.entries, 0, at), m_shape) &&
               leafFits(slice(node.entries, at, n), m_shape);
    };
    // Moving only the newest entry to the new leaf keeps the others packed, so inserts in
    // ascending order do not leave half-empty leaves behind.
    if (atRightEnd && both(n - 1)) return n - 1;
    const size_t mid = n / 2;
    // Tries cuts outward from the middle, the lower one first: for 5 entries the order is 2, 1, 3,
    // 4. A cut at 0 or n is left out because it would make an empty piece.
    for (size_t d = 0; d < n; ++d) {
        if (mid >= d && mid - d >= 1 && both(mid - d)) return mid - d;
        if (mid + d <= n - 1 && both(mid + d)) return mid + d;
    }
    return 0;  // no two-way split: the caller packs greedily
}

BTree::Pieces BTree::piecesOf(const Node& node, bool atRightEnd) const {
    Pieces pieces;
    const size_t at = splitPoint(node, atRightEnd);
    if (at != 0) {
        pieces.push_back(slice(node.entries, 0, at));
        pieces.push_back(slice(node.entries, at, node.entries.size()));
        return pieces;
    }
    // Only very long keys get here: as many entries per leaf as fit.
    std::vector<Entry> current;
    for (const auto& e : node.entries) {
        current.push_back(e);
        // A lone entry is accepted without a check, so each piece holds at least one entry and the
        // loop always moves on.
        if (current.size() > 1 && !leafFits(current, m_shape)) {
            current.pop_back();
            pieces.push_back(std::move(current));
            current = {e};
        }
    }
    pieces.push_back(std::move(current));
    return pieces;
}

// The first piece keeps the node's page, the others get new pages, linked in between the
// node's old neighbours. Returns the entries for the parent: last key of each piece.
std::vector<Entry> BTree::writePieces(const Node& node, Pieces pieces) {
    std::vector<Node> nodes(pieces.size());
    for (size_t i = 0; i < pieces.size(); ++i) {
        // The root bit is dropped: a root that splits becomes an ordinary node below the new root
        // that store makes.
        nodes[i].attribute = uint16_t(node.attribute & kAttrLeaf);
        nodes[i].offset = i == 0 ? node.offset : m_file.allocatePage();
        nodes[i].entries = std::move(pieces[i]);
    }
    for (size_t i = 0; i < nodes.size(); ++i) {
        nodes[i].left = i == 0 ? node.left : nodes[i - 1].offset;
        nodes[i].right = i + 1 < nodes.size() ? nodes[i + 1].offset : node.right;
    }
    // Only the right neighbour needs a new link, to the last piece. The left neighbour still
    // points to the right page, because the first piece keeps the node's offset.
    if (node.right != kNoPage) {
        if (!m_file.validPageOffset(node.right))
            throwDamaged(m_file.path(), node.offset, "right sibling pointer out of range");
        m_file.writeSibling(node.right, kNodeLeft, nodes.back().offset);
    }
    std::vector<Entry> ups;
    for (const auto& n : nodes) {
        writeNode(n);
        ups.push_back(Entry{n.entries.back().key, n.entries.back().recno, n.offset});
    }
    return ups;
}

// Writes a changed node; one that no longer fits is split and its parent (or a new root)
// takes the pieces, level by level upwards.
void BTree::store(Node node, std::vector<Step>& path, bool atRightEnd) {
    const uint32_t rootBefore = m_root;
    while (!fits(node)) {
        std::vector<Entry> ups = writePieces(node, piecesOf(node, atRightEnd));
        // The root itself was split: a new root takes one entry per piece and goes round the loop
        // again to be checked and written like any other node.
        if (path.empty()) {
            node = Node{};
            node.attribute = kAttrRoot;
            node.offset = m_file.allocatePage();
            node.entries = std::move(ups);
            m_root = node.offset;
            atRightEnd = false;
            continue;
        }
        Node parent = std::move(nodeOf(path.back()));
        const size_t idx = path.back().index;
        path.pop_back();
        // The old entry is overwritten because the first piece kept the child's page but may now
        // end in a lower pair. The other pieces follow directly, which keeps the parent in order.
        parent.entries[idx] = ups.front();
        parent.entries.insert(parent.entries.begin() + long(idx) + 1, ups.begin() + 1, ups.end());
        // Example: idx 2 and two pieces in a parent that had 3 entries give 2 + 2 = 4, its new
        // size, so the split was at the parent's end.
        atRightEnd = idx + ups.size() == parent.entries.size() && parent.right == kNoPage;
        node = std::move(parent);
    }
    writeNode(node);
    if (!node.entries.empty()) raiseLast(node.entries.back().key, node.entries.back().recno, path);
    // The header is written once, after the loop, when the new root's page and everything below it
    // have been written.
    if (m_root != rootBefore) m_file.writeRoot(m_header, m_root);
}

// Climbs only as long as the changed entry is the last of its node; above that point no ancestor
// repeats this pair. It sets the pair whether it went up or down, so removals use it too.
void BTree::raiseLast(std::string_view key, uint32_t recno, std::vector<Step>& path) {
    while (!path.empty()) {
        Step& step = path.back();
        Node& parent = nodeOf(step);
        Entry& up = parent.entries[step.index];
        if (up.key == key && up.recno == recno) return;
        up.key = std::string(key);
        up.recno = recno;
        writeNode(parent);
        if (step.index + 1 != parent.entries.size()) return;
        path.pop_back();  // the parent's last entry is now the same pair
    }
}

void BTree::removeNode(const Node& node, std::vector<Step>& path) {
    // Both links are checked before either neighbour is touched, so a bad one throws before this
    // node is unlinked.
    for (const uint32_t neighbour : {node.left, node.right}) {
        if (neighbour != kNoPage && !m_file.validPageOffset(neighbour))
            throwDamaged(m_file.path(), node.offset, "sibling pointer out of range");
    }
    if (node.left != kNoPage) m_file.writeSibling(node.left, kNodeRight, node.right);
    if (node.right != kNoPage) m_file.writeSibling(node.right, kNodeLeft, node.left);
    m_file.freePage(node.offset);

    Node parent = std::move(nodeOf(path.back()));
    const size_t idx = path.back().index;
    path.pop_back();
    parent.entries.erase(parent.entries.begin() + long(idx));
    if (parent.entries.empty()) {
        if (path.empty()) {
            // An emptied root turns into an empty leaf on the same page, so neither m_root nor the
            // header pointer has to change.
            parent.attribute = kAttrRoot | kAttrLeaf;
            parent.left = parent.right = kNoPage;
            writeNode(parent);
            return;
        }
        // The parent has lost its last child, so it is removed from its own level in the same way,
        // with the path now one step shorter.
        removeNode(parent, path);
        return;
    }
    writeNode(parent);
    // The erased entry was the parent's last, so the ancestors still name a pair that is gone and
    // must take the new last one.
    if (idx == parent.entries.size())
        raiseLast(parent.entries.back().key, parent.entries.back().recno, path);
}

// Visits a node before its children and the children from left to right, so leaves come in index
// order. seen covers the whole walk and so also catches a page shared by two parents.
void BTree::walk(uint32_t offset, int depth, std::unordered_set<uint32_t>& seen,
                 const std::function<void(const Node&)>& visit) const {
    if (depth > kMaxDepth)
        throwDamaged(m_file.path(), offset, "the tree is deeper than 32 levels (a loop)");
    if (!seen.insert(offset).second)
        throwDamaged(m_file.path(), offset, "page reached twice (a loop)");
    const Node node = readNode(offset);
    visit(node);
    if (!node.isLeaf())
        for (const auto& e : node.entries) walk(e.child, depth + 1, seen, visit);
}

void BTree::forEach(const std::function<void(const Entry&)>& visit) const {
    std::unordered_set<uint32_t> seen;
    walk(m_root, 0, seen, [&](const Node& node) {
        if (node.isLeaf())
            for (const auto& e : node.entries) visit(e);
    });
}

std::vector<uint32_t> BTree::pages() const {
    std::unordered_set<uint32_t> seen;
    std::vector<uint32_t> offsets;
    walk(m_root, 0, seen, [&](const Node& node) { offsets.push_back(node.offset); });
    return offsets;
}

uint32_t BTree::edgeLeaf(bool leftmost) const {
    const size_t length = m_shape.keyLength;
    const size_t stride = length + 8u;
    uint32_t offset = m_root;
    for (int depth = 0;; ++depth) {
        const uint8_t* page = m_file.pageBytes(offset);
        if (io::readLe16(page + kNodeAttribute) & kAttrLeaf) return offset;
        const size_t count = interiorCount(page, offset, depth);
        const size_t i = leftmost ? 0 : count - 1;
        offset = io::readBe32(page + kInteriorEntries + i * stride + length + 4);
    }
}

// Leaves the position's key and record number alone, so findPlace can load a leaf and still
// compare against the wanted pair. The root and generation noted here are what next and previous
// check later.
void BTree::loadLeaf(uint32_t offset, TreePosition& at) const {
    Node node = readNode(offset);
    if (!node.isLeaf()) throwDamaged(m_file.path(), offset, "a leaf's sibling is not a leaf");
    at.entries = std::move(node.entries);
    at.leaf = offset;
    at.left = node.left;
    at.right = node.right;
    at.root = m_root;
    at.generation = m_file.generation();
    at.cached = true;
}

bool BTree::standOn(TreePosition& at, long target) const {
    // Each sibling must carry the order on: a link that goes back is a loop or a stray page.
    const uint64_t maxHops = m_file.size() / kPageSize;
    uint64_t hops = 0;
    Entry bound;
    bool bounded = false;
    // A target outside the leaf means a neighbour: with 3 entries, 3 leads to the right sibling's
    // first entry and -1 to the left sibling's last. An empty leaf fails the test again and is
    // passed over in the same direction.
    while (target < 0 || size_t(target) >= at.entries.size()) {
        const bool forward = target >= 0;
        const uint32_t sibling = forward ? at.right : at.left;
        if (sibling == kNoPage) {
            at.cached = false;  // the pair stays; the leaf held now is not its own
            return false;
        }
        // An empty leaf has no edge to compare, so the bound from the last leaf with entries is
        // kept across it.
        if (!at.entries.empty()) {
            bound = forward ? at.entries.back() : at.entries.front();
            bounded = true;
        }
        // The order check cannot see a ring of empty leaves; this limit, the number of pages the
        // file has room for, ends it.
        if (++hops > maxHops) throwDamaged(m_file.path(), at.leaf, "sibling links loop");
        loadLeaf(sibling, at);
        if (bounded && !at.entries.empty()) {
            const Entry& e = forward ? at.entries.front() : at.entries.back();
            const int c = compareEntry(e.key, e.recno, bound.key, bound.recno);
            if (forward ? c <= 0 : c >= 0)
                throwDamaged(m_file.path(), sibling, "sibling links out of index order");
        }
        target = forward ? 0 : long(at.entries.size()) - 1;
    }
    at.index = size_t(target);
    at.key = at.entries[at.index].key;
    at.recno = at.entries[at.index].recno;
    at.placed = true;
    return true;
}

// The result equals the entry count when the pair is above everything in the leaf; standOn then
// crosses to the right sibling.
size_t BTree::findPlace(TreePosition& at) const {
    std::vector<Step> path;
    loadLeaf(descend(at.key, at.recno, path), at);
    size_t i = 0;
    while (i < at.entries.size() &&
           compareEntry(at.entries[i].key, at.entries[i].recno, at.key, at.recno) < 0)
        ++i;
    return i;
}

// Works on a fresh position, so the caller's stays as it was when the tree is empty.
bool BTree::first(TreePosition& at) const {
    TreePosition fresh;
    loadLeaf(edgeLeaf(true), fresh);
    if (!standOn(fresh, 0)) return false;
    at = std::move(fresh);
    return true;
}

bool BTree::last(TreePosition& at) const {
    TreePosition fresh;
    loadLeaf(edgeLeaf(false), fresh);
    if (!standOn(fresh, long(fresh.entries.size()) - 1)) return false;
    at = std::move(fresh);
    return true;
}

bool BTree::next(TreePosition& at) const {
    if (!at.placed) return first(at);
    const Entry from{at.key, at.recno};
    bool moved = false;
    if (at.cached && at.generation == m_file.generation() && at.root == m_root) {
        moved = standOn(at, long(at.index) + 1);
    } else {
        const size_t i = findPlace(at);
        const bool onIt =
            i < at.entries.size() && at.entries[i].recno == at.recno && at.entries[i].key == at.key;
        // If the pair has been removed since, the first entry not below it is already the next
        // one, and adding 1 would skip it.
        moved = standOn(at, long(i) + (onIt ? 1 : 0));
    }
    requireMovedOn(at, from, true, moved);
    return moved;
}

bool BTree::previous(TreePosition& at) const {
    if (!at.placed) return last(at);
    const Entry from{at.key, at.recno};
    bool moved = false;
    if (at.cached && at.generation == m_file.generation() && at.root == m_root)
        moved = standOn(at, long(at.index) - 1);
    else
        moved = standOn(at, long(findPlace(at)) - 1);
    requireMovedOn(at, from, false, moved);
    return moved;
}

// Every step goes strictly on in index order, so a walk over a damaged tree (entries out of
// order in a leaf, a leaf linked to itself) ends instead of going round for ever.
void BTree::requireMovedOn(const TreePosition& at, const Entry& from, bool forward,
                           bool moved) const {
    // When nothing moved the pair is unchanged, and comparing it with itself would be reported as
    // damage.
    if (!moved) return;
    const int c = compareEntry(at.key, at.recno, from.key, from.recno);
    if (forward ? c <= 0 : c >= 0)
        throwDamaged(m_file.path(), at.leaf, "entries out of index order");
}

bool BTree::place(TreePosition& at, std::string_view key, uint32_t recno) const {
    at.key = std::string(key);
    // Fits the key to exactly keyLength bytes: a short one is padded with the tree's pad byte, a
    // long one is cut.
    at.key.resize(m_shape.keyLength, char(m_shape.pad));
    at.recno = recno;
    at.placed = true;
    const size_t i = findPlace(at);
    const bool exact =
        i < at.entries.size() && at.entries[i].recno == recno && at.entries[i].key == at.key;
    // Without an exact match the index names a neighbour, not the pair. Leaving the position
    // uncached makes the next step search again instead of counting from that neighbour.
    at.cached = exact;
    at.index = i;
    return exact;
}

}  // namespace kvd::tables::cdx
