// One run of the key sorter in memory, and its sort. Entries (key, then record number
// big-endian, so memcmp gives index order) sit in chunks of a power of two entries (about
// 256 KiB), so that the run grows without copying and never holds two copies of itself.
//
// The sort is a radix sort over a code that stands for each entry's first 8 bytes: each byte is
// replaced by its rank among the values that byte takes in the run, the ranks read as one
// mixed-radix number. A file-log name (a letter, then digits) takes ten values a byte, so its
// code needs 24 bits: two passes of 12 bits where the bytes themselves need seven. The code
// shares one 64-bit word with the entry's index (the code's low bits dropped when both do not
// fit); entries whose words tie are then compared whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "cdx/SortedSource.h"

namespace kvd::tables::cdx {

class RunBuffer {
public:
    explicit RunBuffer(size_t entryBytes);

    // key: entryBytes - 4 bytes.
    void add(const uint8_t* key, uint32_t recno);
    const uint8_t* entry(size_t i) const {
        return m_chunks[i >> m_chunkShift].get() + (i & m_chunkMask) * m_entryBytes;
    }
    size_t size() const { return m_size; }
    // Empties the run, keeping its memory for the next.
    void clear();
    void release();

    // order: the entries' indexes, in index order. scratch: the passes' other half. Both
    // hold 8 bytes an entry.
    void sort(std::vector<uint64_t>& order, std::vector<uint64_t>& scratch) const;

private:
    void sortTies(std::vector<uint64_t>& order, unsigned indexBits, bool prefixesTie) const;

    uint8_t* append();

    size_t m_entryBytes;
    bool m_seen[8][256] = {};  // the values each prefix byte takes, noted as entries come
    std::vector<std::unique_ptr<uint8_t[]>> m_chunks;
    unsigned m_chunkShift = 0;
    size_t m_chunkMask = 0;
    size_t m_size = 0;
};

// A sorted run read where it is, for the merge.
class BufferedRun final : public SortedSource {
public:
    // run and order (RunBuffer::sort) must outlive the reader.
    BufferedRun(const RunBuffer& run, const std::vector<uint64_t>& order, size_t entryBytes);
    bool advance() override;

private:
    const RunBuffer& m_run;
    const std::vector<uint64_t>& m_order;
    size_t m_entryBytes;
    size_t m_next = 0;
};

}  // namespace kvd::tables::cdx
