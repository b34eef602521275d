#include "cdx/RunBuffer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "io/ByteCodec.h"

namespace kvd::tables::cdx {

namespace {

constexpr size_t kChunkBytes = size_t(256) << 10;
constexpr unsigned kMaxDigitBits = 12;
constexpr size_t kReadAhead = 16;  // entries, asked for before they are read in sorted order

unsigned byteOf(uint64_t prefix, unsigned b) {
    return unsigned(prefix >> (8 * b)) & 0xFF;
}

// What each value of each prefix byte adds to the code: its rank times the weight of the byte,
// the last byte weighing 1. Only the bytes that vary count.
class CodeTable {
public:
    explicit CodeTable(const bool (&seen)[8][256]) {
        uint64_t weight = 1;
        for (unsigned b = 0; b < 8; ++b) {
            uint64_t rank = 0;
            for (unsigned v = 0; v < 256; ++v)
                if (seen[b][v]) m_add[b][v] = rank++ * weight;
            if (rank < 2) continue;
            m_varying[m_varyingCount++] = b;
            m_maxCode += (rank - 1) * weight;
            weight *= rank;  // wraps only past the last byte, when all 8 take all 256 values
        }
    }
    uint64_t maxCode() const { return m_maxCode; }
    uint64_t code(uint64_t prefix) const {
        uint64_t c = 0;
        for (unsigned i = 0; i < m_varyingCount; ++i)
            c += m_add[m_varying[i]][byteOf(prefix, m_varying[i])];
        return c;
    }

private:
    uint64_t m_add[8][256] = {};
    unsigned m_varying[8] = {};
    unsigned m_varyingCount = 0;
    uint64_t m_maxCode = 0;
};

// Stable passes over bits [from, from + bits) of each word, least significant digit first.
void radixSort(std::vector<uint64_t>& words, std::vector<uint64_t>& scratch, unsigned from,
               unsigned bits) {
    if (bits == 0) return;
    const unsigned passes = (bits + kMaxDigitBits - 1) / kMaxDigitBits;
    const unsigned width = (bits + passes - 1) / passes;
    const size_t buckets = size_t(1) << width;
    const uint64_t mask = buckets - 1;
    std::vector<uint32_t> counts(passes * buckets);
    for (const uint64_t w : words)
        for (unsigned p = 0; p < passes; ++p)
            ++counts[p * buckets + ((w >> (from + p * width)) & mask)];
    for (unsigned p = 0; p < passes; ++p) {
        uint32_t* count = counts.data() + p * buckets;
        const unsigned shift = from + p * width;
        if (count[(words[0] >> shift) & mask] == words.size()) continue;
        uint32_t at = 0;
        for (size_t d = 0; d < buckets; ++d) at += std::exchange(count[d], at);
        for (const uint64_t w : words) scratch[count[(w >> shift) & mask]++] = w;
        words.swap(scratch);
    }
}

}  // namespace

RunBuffer::RunBuffer(size_t entryBytes) : m_entryBytes(entryBytes) {
    while ((size_t(2) << m_chunkShift) * m_entryBytes <= kChunkBytes) ++m_chunkShift;
    m_chunkMask = (size_t(1) << m_chunkShift) - 1;
}

uint8_t* RunBuffer::append() {
    // A chunk at a time, so a small table takes little memory.
    if ((m_size >> m_chunkShift) == m_chunks.size())
        m_chunks.push_back(
            std::make_unique_for_overwrite<uint8_t[]>((m_chunkMask + 1) * m_entryBytes));
    uint8_t* at = m_chunks[m_size >> m_chunkShift].get() + (m_size & m_chunkMask) * m_entryBytes;
    ++m_size;
    return at;
}

void RunBuffer::add(const uint8_t* key, uint32_t recno) {
    uint8_t* at = append();
    const size_t n = m_entryBytes - 4;
    uint64_t prefix;
    if (n >= 8) {
        // In words, the last one overlapping the one before: no call for a short copy.
        for (size_t i = 0; i + 8 <= n; i += 8) std::memcpy(at + i, key + i, 8);
        std::memcpy(at + n - 8, key + n - 8, 8);
        prefix = loadBe64(key);  // from the key, not from the copy still being written
    } else {
        std::memcpy(at, key, n);
        uint8_t bytes[12] = {};
        std::memcpy(bytes, key, n);
        io::writeBe32(bytes + n, recno);
        prefix = entryPrefix(bytes, m_entryBytes);
    }
    io::writeBe32(at + n, recno);
    for (unsigned b = 0; b < 8; ++b) m_seen[b][byteOf(prefix, b)] = true;
}

void RunBuffer::clear() {
    m_size = 0;
    std::memset(m_seen, 0, sizeof m_seen);
}

void RunBuffer::release() {
    std::vector<std::unique_ptr<uint8_t[]>>().swap(m_chunks);
    clear();
}

void RunBuffer::sort(std::vector<uint64_t>& order, std::vector<uint64_t>& scratch) const {
    const size_t n = m_size;
    order.resize(n);
    scratch.resize(n);
    if (n == 0) return;
    const CodeTable table(m_seen);
    const unsigned indexBits = unsigned(std::bit_width(n - 1));
    const unsigned codeBits = unsigned(std::bit_width(table.maxCode()));
    const unsigned dropped = codeBits + indexBits > 64 ? codeBits + indexBits - 64 : 0;
    for (size_t i = 0; i < n; ++i)
        order[i] = (table.code(entryPrefix(entry(i), m_entryBytes)) >> dropped) << indexBits | i;
    radixSort(order, scratch, indexBits, codeBits - dropped);
    sortTies(order, indexBits, dropped == 0);
}

// Stretches of equal codes by whole entries (past the prefix when the codes were kept whole),
// then the words cut down to their indexes.
void RunBuffer::sortTies(std::vector<uint64_t>& order, unsigned indexBits, bool prefixesTie) const {
    const uint64_t indexMask = indexBits == 0 ? 0 : ~uint64_t(0) >> (64 - indexBits);
    const size_t skip = prefixesTie ? std::min<size_t>(8, m_entryBytes) : 0;
    const auto before = [&](uint64_t a, uint64_t b) {
        return std::memcmp(entry(a & indexMask) + skip, entry(b & indexMask) + skip,
                           m_entryBytes - skip) < 0;
    };
    const size_t n = order.size();
    for (size_t first = 0; first < n;) {
        size_t last = first + 1;
        while (last < n && (order[last] >> indexBits) == (order[first] >> indexBits)) ++last;
        if (last - first > 1 && skip < m_entryBytes)
            std::sort(order.begin() + long(first), order.begin() + long(last), before);
        first = last;
    }
    for (uint64_t& w : order) w &= indexMask;
}

BufferedRun::BufferedRun(const RunBuffer& run, const std::vector<uint64_t>& order,
                         size_t entryBytes)
    : m_run(run), m_order(order), m_entryBytes(entryBytes) {}

bool BufferedRun::advance() {
    if (m_next == m_order.size()) return finish();
    if (m_next + kReadAhead < m_order.size()) {
        const uint8_t* later = m_run.entry(m_order[m_next + kReadAhead]);
        __builtin_prefetch(later);
        __builtin_prefetch(later + m_entryBytes - 1);
    }
    m_entry = m_run.entry(m_order[m_next++]);
    m_prefix = entryPrefix(m_entry, m_entryBytes);
    return true;
}

}  // namespace kvd::tables::cdx
