// Keys with their record numbers sorted into index order (key bytes, then record number) in
// bounded memory: what does not fit is sorted in runs (RunBuffer.h) written front-coded
// (SortedRun.h) to an unnamed temporary file beside the index, then merged (RunMerge.h), at most
// 64 runs at a time (64 KiB read ahead each), so the merge takes 4 MiB however many keys there
// are; the last run is merged from memory when the others' read-ahead fits in what its sort
// frees. Keys of any number sort in about 8 MiB.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cdx/RunBuffer.h"

namespace kvd::tables::io {
class File;
}

namespace kvd::tables::cdx {

class RunMerge;
class RunReader;

class KeySorter {
public:
    static constexpr size_t kDefaultMemory = size_t(8) << 20;

    // temporaryDir: where runs go when the keys outgrow memoryBytes.
    KeySorter(uint16_t keyLength, std::string temporaryDir, size_t memoryBytes = kDefaultMemory);
    ~KeySorter();
    KeySorter(const KeySorter&) = delete;
    KeySorter& operator=(const KeySorter&) = delete;

    // Before the first add: about how many keys will come, so that the runs are of one size
    // and the last one, which can stay in memory, is as large as the others.
    void expect(size_t keys);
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
    void spillRun();
    void startMerge();
    void mergeRuns(size_t first, size_t count);

    uint16_t m_keyLength;
    size_t m_entryBytes;  // key, then the record number big-endian, so memcmp gives index order
    std::string m_temporaryDir;
    size_t m_runCapacity;  // entries per run
    RunBuffer m_run;
    std::vector<uint64_t> m_order;    // the run's entries in index order, once sorted
    std::vector<uint64_t> m_scratch;  // the sort's other half
    size_t m_size = 0;
    uint32_t m_maxRecno = 0;

    // Merge state: the runs on file, and the last run when it stays in memory.
    std::unique_ptr<io::File> m_spill;
    uint64_t m_spillEnd = 0;
    std::vector<std::unique_ptr<RunReader>> m_runs;
    std::unique_ptr<BufferedRun> m_tail;
    std::unique_ptr<RunMerge> m_merge;  // set by sort()
    bool m_given = false;               // next() gave the merge's top entry last
};

}  // namespace kvd::tables::cdx
