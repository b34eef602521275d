#include "cdx/SortedRun.h"

#include <algorithm>

#include "TableError.h"
#include "io/File.h"

namespace kvd::tables::cdx {

namespace {

constexpr size_t kBlockBytes = RunReader::kReadAheadBytes;  // each write, and each read
constexpr uint8_t kBlank = 0x20;
constexpr uint64_t kBlanks = 0x2020202020202020;
constexpr size_t kMaxCount = 255;
// Bytes a decode may read or write past what it needs, copying in whole words.
constexpr size_t kSlack = 16;

size_t maxEncoded(uint16_t keyLength) {
    return 2 + size_t(keyLength) + 4;
}

size_t blockBytes(uint16_t keyLength) {
    return std::max(kBlockBytes, 2 * maxEncoded(keyLength));
}

size_t commonHead(const uint8_t* a, const uint8_t* b, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const uint64_t differ = loadBe64(a + i) ^ loadBe64(b + i);
        if (differ) return i + size_t(std::countl_zero(differ)) / 8;
    }
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

size_t trailingBlanks(const uint8_t* p, size_t n) {
    size_t end = n;
    for (; end >= 8; end -= 8) {
        const uint64_t differ = loadBe64(p + end - 8) ^ kBlanks;
        if (differ) return n - end + size_t(std::countr_zero(differ)) / 8;
    }
    while (end > 0 && p[end - 1] == kBlank) --end;
    return n - end;
}

// Copies n bytes of an entry of entryBytes from at, in words while they stay inside it; out
// takes up to 7 bytes more.
void copyFromEntry(uint8_t* out, const uint8_t* entry, size_t at, size_t n, size_t entryBytes) {
    size_t i = 0;
    for (; i < n && at + i + 8 <= entryBytes; i += 8) std::memcpy(out + i, entry + at + i, 8);
    for (; i < n; ++i) out[i] = entry[at + i];
}

}  // namespace

RunWriter::RunWriter(io::File& file, uint64_t start, uint16_t keyLength)
    : m_file(file), m_end(start), m_keyLength(keyLength), m_out(blockBytes(keyLength) + kSlack) {}

void RunWriter::add(const uint8_t* entry, const uint8_t* previous) {
    if (m_used + maxEncoded(m_keyLength) > m_out.size() - kSlack) flush();
    const size_t n = m_keyLength;
    const size_t shared = previous ? std::min(kMaxCount, commonHead(previous, entry, n)) : 0;
    const size_t blanks = std::min(kMaxCount, trailingBlanks(entry + shared, n - shared));
    const size_t middle = n - shared - blanks;
    uint8_t* out = m_out.data() + m_used;
    out[0] = uint8_t(shared);
    out[1] = uint8_t(blanks);
    copyFromEntry(out + 2, entry, shared, middle, n + 4);
    std::memcpy(out + 2 + middle, entry + n, 4);
    m_used += 2 + middle + 4;
}

void RunWriter::flush() {
    m_file.writeAt(m_end, m_out.data(), m_used);
    m_end += m_used;
    m_used = 0;
}

uint64_t RunWriter::finish() {
    flush();
    return m_end;
}

RunReader::RunReader(const io::File& file, uint64_t start, uint64_t end, uint16_t keyLength)
    : m_file(file),
      m_next(start),
      m_end(end),
      m_keyLength(keyLength),
      m_decoded(size_t(keyLength) + 4 + kSlack) {
    m_entry = m_decoded.data();
}

// What is left of the block moves to its start, so a whole entry is always buffered.
void RunReader::fill() {
    if (m_buffer.empty()) m_buffer.resize(blockBytes(m_keyLength) + kSlack);
    const size_t left = m_held - m_at;
    std::memmove(m_buffer.data(), m_buffer.data() + m_at, left);
    const size_t room = m_buffer.size() - kSlack - left;
    const size_t take = size_t(std::min<uint64_t>(m_end - m_next, room));
    m_file.readAt(m_next, m_buffer.data() + left, take);
    m_next += take;
    m_at = 0;
    m_held = left + take;
}

bool RunReader::advance() {
    if (m_held - m_at < maxEncoded(m_keyLength) && m_next < m_end) fill();
    if (m_at == m_held) {
        std::vector<uint8_t>().swap(m_buffer);
        return finish();
    }
    const uint8_t* in = m_buffer.data() + m_at;
    const size_t n = m_keyLength;
    const size_t shared = in[0], blanks = in[1];
    const size_t middle = n - std::min(n, shared + blanks);
    if (shared + blanks > n || m_held - m_at < 2 + middle + 4)
        throw TableError(m_file.path() + ": the sort's scratch data is damaged");
    // In whole words, each step overwriting what the one before wrote past its part.
    uint8_t* out = m_decoded.data();
    for (size_t i = 0; i < middle; i += 16) std::memcpy(out + shared + i, in + 2 + i, 16);
    for (size_t i = n - blanks; i < n; i += 8) std::memcpy(out + i, &kBlanks, 8);
    std::memcpy(out + n, in + 2 + middle, 4);
    m_prefix = prefixAfter(in + 2, shared, middle);
    m_at += 2 + middle + 4;
    return true;
}

// The new entry's prefix from the last one's and the bytes read, not from the entry just
// written, which would wait for those writes to land.
uint64_t RunReader::prefixAfter(const uint8_t* middle, size_t shared, size_t middleBytes) const {
    if (m_keyLength < 8 || shared + middleBytes < 8)
        return entryPrefix(m_decoded.data(), m_keyLength + 4);
    if (shared >= 8) return m_prefix;
    const uint64_t read = loadBe64(middle);
    if (shared == 0) return read;
    return (m_prefix & ~(~uint64_t(0) >> (8 * shared))) | read >> (8 * shared);
}

}  // namespace kvd::tables::cdx
