/*
 * Encodes and decodes leaf pages in which a key is stored without the bytes it shares with the key
 * before it and without its trailing pad. packKey() decides the split, LeafPacker writes it, and
 * LeafReader undoes it by overwriting part of the previous key, so both must go through the
 * entries in index order. Entry numbers grow upwards after the header while key bytes grow
 * downwards from the page end. The bit widths are fixed before the first entry and written by
 * finish(), and the reader takes them from the page.
 */
#include "cdx/LeafCodec.h"

#include <algorithm>
#include <cstring>

#include "cdx/NodeStart.h"
#include "cdx/PageError.h"
#include "io/ByteCodec.h"

namespace kvd::tables::cdx {
namespace {

using namespace layout;

constexpr uint8_t kMaxEntryBytes = 8;
constexpr uint8_t kMaxCountBits = 8;  // the masks of D and T are one byte each
constexpr uint8_t kMaxRecBits = 32;

uint8_t bitLength(uint32_t value) {
    uint8_t bits = 0;
    while (value != 0) {
        ++bits;
        value >>= 1;
    }
    return bits;
}

// Shifting a 64-bit value by 64 is undefined, hence the separate case.
uint64_t mask(uint8_t bits) {
    return bits >= 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1;
}

uint32_t maxRecno(const std::vector<Entry>& entries) {
    uint32_t max = 0;
    for (const auto& e : entries) max = std::max(max, e.recno);
    return max;
}

}  // namespace

// D and T must be able to hold the key length itself, as a key may consist of pad alone. Bits
// gained by rounding up to whole bytes go to the record number: key length 10 and record 1000 need
// 10 + 4 + 4 = 18 bits, so 3 bytes with R = 16.
LeafWidths chooseLeafWidths(uint16_t keyLength, uint32_t maxRecno) {
    LeafWidths w;
    w.dupBits = w.trailBits = bitLength(keyLength);
    const unsigned needed = std::max<unsigned>(1, bitLength(maxRecno));
    unsigned bytes = 1;
    while (8 * bytes < needed + 2u * w.dupBits) ++bytes;
    w.bytes = uint8_t(bytes);
    w.recBits = uint8_t(8 * bytes - 2u * w.dupBits);
    return w;
}

// The trailing pad is counted first and limits the shared bytes, so dup + trail never exceeds the
// key length. In 10-byte keys padded with blanks, SMITHERS after SMITH has trail 2, a cap of 10 -
// 5 = 5 and dup 5, which leaves ERS to store.
PackedKey packKey(std::string_view key, const PackedKey* previous, std::string_view previousKey,
                  const TreeShape& shape) {
    PackedKey packed;
    while (packed.trail < key.size() && uint8_t(key[key.size() - 1 - packed.trail]) == shape.pad)
        ++packed.trail;
    if (previous) {
        // Capped so that neither key's trailing pad is counted as shared.
        const size_t cap =
            std::min({size_t(shape.keyLength) - std::max(previous->trail, packed.trail), key.size(),
                      previousKey.size()});
        while (packed.dup < cap && key[packed.dup] == previousKey[packed.dup]) ++packed.dup;
    }
    return packed;
}

size_t leafBytesNeeded(const std::vector<Entry>& entries, const TreeShape& shape,
                       const LeafWidths& widths) {
    size_t total = 0;
    PackedKey previous;
    for (size_t i = 0; i < entries.size(); ++i) {
        // Each key's packing is carried over to the next key, whose cap depends on its trail.
        previous =
            packKey(entries[i].key, i ? &previous : nullptr, i ? entries[i - 1].key : "", shape);
        total += entryCost(previous, shape, widths);
    }
    return total;
}

LeafPacker::LeafPacker(const TreeShape& shape, const LeafWidths& widths, uint8_t* page)
    : m_shape(shape), m_widths(widths), m_page(page), m_keyEnd(kPageSize) {
    std::memset(page, 0, kPageSize);
}

bool LeafPacker::add(std::string_view key, uint32_t recno) {
    const bool first = m_count == 0;
    const PackedKey p =
        packKey(key, first ? nullptr : &m_previous, first ? "" : lastKey(), m_shape);
    const size_t cost = entryCost(p, m_shape, m_widths);
    // Tested before anything is written, so a refused entry leaves the packer as it was and the
    // page can still be finished.
    if (m_used + cost > kLeafArea) return false;
    const LeafWidths& w = m_widths;
    // recno must fit in recBits, or it would run into the dup bits. With R = 16 and D = 4, record
    // 7, dup 5 and trail 2 give 0x250007, stored as 07 00 25.
    const uint64_t value = uint64_t(recno) | uint64_t(p.dup) << w.recBits |
                           uint64_t(p.trail) << (w.recBits + w.dupBits);
    uint8_t* at = m_page + kLeafEntries + m_count * w.bytes;
    for (unsigned b = 0; b < w.bytes; ++b) at[b] = uint8_t(value >> (8 * b));
    const size_t stored = m_shape.keyLength - p.dup - p.trail;
    m_keyEnd -= stored;
    std::memcpy(m_page + m_keyEnd, key.data() + p.dup, stored);
    // Kept in full because the page may hold only part of it, and the next key is compared with
    // its leading bytes.
    std::memcpy(m_previousKey, key.data(), m_shape.keyLength);
    m_previous = p;
    m_lastRecno = recno;
    m_used += cost;
    ++m_count;
    return true;
}

// To be called after the last add(), since the count and the free bytes come from the running
// totals.
void LeafPacker::finish(uint16_t attribute, uint32_t left, uint32_t right) {
    uint8_t* page = m_page;
    io::writeLe16(page + kNodeAttribute, uint16_t(attribute | kAttrLeaf));
    io::writeLe16(page + kNodeCount, uint16_t(m_count));
    io::writeLe32(page + kNodeLeft, left);
    io::writeLe32(page + kNodeRight, right);
    io::writeLe16(page + kLeafFree, uint16_t(kLeafArea - m_used));
    io::writeLe32(page + kLeafRecMask, uint32_t(mask(m_widths.recBits)));
    page[kLeafDupMask] = uint8_t(mask(m_widths.dupBits));
    page[kLeafTrailMask] = uint8_t(mask(m_widths.trailBits));
    page[kLeafRecBits] = m_widths.recBits;
    page[kLeafDupBits] = m_widths.dupBits;
    page[kLeafTrailBits] = m_widths.trailBits;
    page[kLeafEntryBytes] = m_widths.bytes;
}

bool encodeLeaf(const Node& node, const TreeShape& shape, uint8_t* page) {
    // The packer clears and fills this copy, so page is overwritten only once all entries have
    // fitted.
    uint8_t scratch[kPageSize];
    LeafPacker packer(shape, chooseLeafWidths(shape.keyLength, maxRecno(node.entries)), scratch);
    for (const auto& e : node.entries)
        if (!packer.add(e.key, e.recno)) return false;
    packer.finish(node.isRoot() ? kAttrRoot : 0, node.left, node.right);
    std::memcpy(page, scratch, kPageSize);
    return true;
}

LeafReader::LeafReader(const uint8_t* page, uint32_t offset, const TreeShape& shape,
                       const std::string& path)
    : m_page(page),
      m_offset(offset),
      m_shape(shape),
      m_path(path),
      m_count(io::readLe16(page + kNodeCount)),
      m_recBits(page[kLeafRecBits]),
      m_dupBits(page[kLeafDupBits]),
      m_trailBits(page[kLeafTrailBits]),
      m_bytes(page[kLeafEntryBytes]),
      m_keyEnd(kPageSize) {
    const uint8_t r = m_recBits, d = m_dupBits, t = m_trailBits, n = m_bytes;
    // These limits keep the later shifts below 64 bits and an entry within a uint64_t.
    if (n == 0 || n > kMaxEntryBytes || r == 0 || r > kMaxRecBits || d > kMaxCountBits ||
        t > kMaxCountBits || unsigned(r) + d + t != 8u * n)
        throwDamaged(path, offset,
                     "leaf bit widths R=" + std::to_string(r) + " D=" + std::to_string(d) + " T=" +
                         std::to_string(t) + " N=" + std::to_string(n) + " are inconsistent");
    if (m_count * n > kLeafArea)
        throwDamaged(path, offset, "key count " + std::to_string(m_count) + " does not fit a leaf");
    // m_key has room for kMaxKeyLength bytes, and both the memset below and next() fill keyLength
    // of them.
    if (shape.keyLength > kMaxKeyLength)
        throwDamaged(path, offset, "key length " + std::to_string(shape.keyLength) + " over 240");
    // Every entry's counts are checked before the first is read, so that a search which stops
    // early still refuses a damaged page.
    const size_t entriesEnd = kLeafEntries + m_count * n;
    size_t keyEnd = kPageSize;
    for (size_t i = 0; i < m_count; ++i) {
        const uint64_t value = entryValue(i);
        // The first key has no predecessor, so its dup bits are ignored here, in next() and in
        // leafFreeSpace().
        const size_t dup = i == 0 ? 0 : size_t((value >> r) & mask(d));
        const size_t trail = size_t((value >> (r + d)) & mask(t));
        // Without this test the subtraction that gives stored would wrap.
        if (dup + trail > shape.keyLength)
            throwDamaged(path, offset,
                         "entry " + std::to_string(i) + " claims more bytes than the key length");
        const size_t stored = shape.keyLength - dup - trail;
        // Compared as a sum, because keyEnd - stored could wrap below zero.
        if (keyEnd < entriesEnd + stored)
            throwDamaged(path, offset,
                         "key bytes of entry " + std::to_string(i) +
                             " overlap the entries (key count " + std::to_string(m_count) +
                             " does not fit)");
        keyEnd -= stored;
    }
    std::memset(m_key, shape.pad, shape.keyLength);
}

uint64_t LeafReader::entryValue(size_t i) const {
    uint64_t value = 0;
    const uint8_t* at = m_page + kLeafEntries + i * m_bytes;
    for (unsigned b = 0; b < m_bytes; ++b) value |= uint64_t(at[b]) << (8 * b);
    return value;
}

bool LeafReader::next() {
    if (m_index == m_count) return false;
    const size_t i = m_index++;
    const uint64_t value = entryValue(i);
    m_recno = uint32_t(value & mask(m_recBits));
    const size_t dup = i == 0 ? 0 : size_t((value >> m_recBits) & mask(m_dupBits));
    const size_t trail = size_t((value >> (m_recBits + m_dupBits)) & mask(m_trailBits));
    const size_t stored = m_shape.keyLength - dup - trail;
    m_keyEnd -= stored;
    // The first dup bytes are still in m_key from the previous entry, so no entry can be skipped.
    // After SMITH, an entry with dup 5 and trail 2 takes ERS from the page and adds two blanks.
    std::memcpy(m_key + dup, m_page + m_keyEnd, stored);
    std::memset(m_key + dup + stored, m_shape.pad, trail);
    return true;
}

Node decodeLeaf(const uint8_t* page, uint32_t offset, const TreeShape& shape,
                const std::string& path) {
    Node node;
    readNodeStart(page, offset, node);
    LeafReader reader(page, offset, shape, path);
    node.entries.reserve(reader.count());
    while (reader.next())
        node.entries.push_back(Entry{std::string(reader.key()), reader.recno(), 0});
    return node;
}

LeafFreeSpace leafFreeSpace(const uint8_t* page, const TreeShape& shape) {
    LeafFreeSpace space;
    space.stored = io::readLe16(page + kLeafFree);
    const size_t count = io::readLe16(page + kNodeCount);
    const uint8_t r = page[kLeafRecBits], d = page[kLeafDupBits], n = page[kLeafEntryBytes];
    // Each entry takes its number and its stored key bytes: SMITH then SMITHERS with 3-byte
    // numbers use 3 + 5 + 3 + 3 = 14 of the 488 bytes, so 474 are free.
    size_t used = 0;
    for (size_t i = 0; i < count; ++i) {
        uint64_t value = 0;
        for (unsigned b = 0; b < n; ++b)
            value |= uint64_t(page[kLeafEntries + i * n + b]) << (8 * b);
        const size_t dup = i == 0 ? 0 : size_t((value >> r) & mask(d));
        const size_t trail = size_t((value >> (r + d)) & mask(page[kLeafTrailBits]));
        used += n + (shape.keyLength - dup - trail);
    }
    // An overfull area counts as 0 bytes free, where the subtraction would wrap.
    space.actual = used > kLeafArea ? 0 : kLeafArea - used;
    return space;
}

}  // namespace kvd::tables::cdx
