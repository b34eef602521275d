// Keys with their record numbers sorted into index order (key bytes, then record number) in
// bounded memory: what does not fit is sorted in runs written to an unnamed temporary file
// beside the index, then merged, at most 64 runs at a time (64 KiB read ahead each), so the
// merge takes 4 MiB however many keys there are. Keys of any number sort in about 8 MiB.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kvd::tables::io {
class File;
}

namespace kvd::tables::cdx {

class KeySorter {
public:
    static constexpr size_t kDefaultMemory = size_t(8) << 20;

    // temporaryDir: where runs go when the keys outgrow memoryBytes.
    KeySorter(uint16_t keyLength, std::string temporaryDir, size_t memoryBytes = kDefaultMemory);
    ~KeySorter();
    KeySorter(const KeySorter&) = delete;
    KeySorter& operator=(const KeySorter&) = delete;

    // key must be exactly keyLength bytes. Only before sort().
    void add(std::string_view key, uint32_t recno);
    // Ends the adds; next() then yields every key once, in index order.
    void sort();
    // False at the end. key stays valid until the next call.
    bool next(std::string_view& key, uint32_t& recno);

    size_t size() const { return m_size; }
    uint16_t keyLength() const { return m_keyLength; }
    uint32_t maxRecno() const { return m_maxRecno; }

private:
    struct Slot {
        uint64_t prefix;  // the entry's first 8 bytes, big-endian: most comparisons end here
        uint32_t at;      // entry index in the run buffer
    };
    struct Run;
    // Whose current entry comes first in index order.
    static bool before(const Run* a, const Run* b, size_t entryBytes);
    void sortRun();
    void spillRun();
    void startMerge();
    void mergeRuns(size_t first, size_t count);
    std::vector<Run*> heapOf(size_t first, size_t count);
    void siftDown(std::vector<Run*>& heap, size_t i) const;
    // The heap's smallest entry moved past: its run reads on, or leaves the heap when used up.
    void popTop(std::vector<Run*>& heap);

    uint16_t m_keyLength;
    size_t m_entryBytes;  // key, then the record number big-endian, so memcmp gives index order
    std::string m_temporaryDir;
    size_t m_runCapacity;  // entries per run
    // The run in memory, in chunks of a power of two entries (about 256 KiB), so that it grows
    // without copying and never holds two copies of itself.
    uint8_t* entry(size_t i) {
        return m_chunks[i >> m_chunkShift].get() + (i & m_chunkMask) * m_entryBytes;
    }
    std::vector<std::unique_ptr<uint8_t[]>> m_chunks;
    unsigned m_chunkShift = 0;
    size_t m_chunkMask = 0;
    size_t m_runEntries = 0;
    std::vector<Slot> m_slots;
    std::vector<Slot> m_spare;  // the radix passes' other half
    size_t m_size = 0;
    uint32_t m_maxRecno = 0;
    bool m_sorted = false;

    // Merge state: spilled runs, or the one run still in memory.
    std::unique_ptr<io::File> m_spill;
    uint64_t m_spillEnd = 0;
    std::vector<std::unique_ptr<Run>> m_runs;
    std::vector<Run*> m_heap;
    bool m_given = false;  // next() gave the top run's entry last, while merging
    size_t m_memoryNext = 0;
    bool m_merging = false;
};

}  // namespace kvd::tables::cdx
