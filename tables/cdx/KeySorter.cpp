#include "cdx/KeySorter.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "cdx/RunMerge.h"
#include "cdx/SortedRun.h"
#include "io/ByteCodec.h"
#include "io/File.h"

namespace kvd::tables::cdx {

namespace {

constexpr size_t kMaxMergeRuns = 64;

}  // namespace

KeySorter::KeySorter(uint16_t keyLength, std::string temporaryDir, size_t memoryBytes)
    : m_keyLength(keyLength),
      m_entryBytes(size_t(keyLength) + 4),
      m_temporaryDir(std::move(temporaryDir)),
      m_runCapacity(std::max<size_t>(64, memoryBytes / (m_entryBytes + 2 * sizeof(uint64_t)))),
      m_run(m_entryBytes) {}

// Defined here because Run and io::File are incomplete in the header, and unique_ptr needs the
// complete types to delete them.
KeySorter::~KeySorter() = default;

void KeySorter::expect(size_t keys) {
    const size_t runs = (keys + m_runCapacity - 1) / m_runCapacity;
    if (runs > 1) m_runCapacity = (keys + runs - 1) / runs;
}

void KeySorter::add(std::string_view key, uint32_t recno) {
    if (m_run.size() == m_runCapacity) spillRun();
    m_run.add(reinterpret_cast<const uint8_t*>(key.data()), recno);
    ++m_size;
    m_maxRecno = std::max(m_maxRecno, recno);
}

// The full run, sorted, appended to the temporary file.
void KeySorter::spillRun() {
    m_run.sort(m_order, m_scratch);
    if (!m_spill) m_spill = io::createTemporaryFile(m_temporaryDir);
    RunWriter out(*m_spill, m_spillEnd, m_keyLength);
    BufferedRun sorted(m_run, m_order, m_entryBytes);
    for (const uint8_t* previous = nullptr; sorted.advance(); previous = sorted.entry())
        out.add(sorted.entry(), previous);
    const uint64_t start = std::exchange(m_spillEnd, out.finish());
    m_runs.push_back(std::make_unique<RunReader>(*m_spill, start, m_spillEnd, m_keyLength));
    m_run.clear();
}

// The last run stays in memory when the read-ahead of the runs on file fits in what its sort's
// scratch half frees; else it joins them on file.
void KeySorter::sort() {
    const size_t freed = m_runCapacity * sizeof(uint64_t);
    const bool tailInMemory = m_runs.size() * RunReader::kReadAheadBytes <= freed;
    if (tailInMemory) {
        m_run.sort(m_order, m_scratch);
        m_tail = std::make_unique<BufferedRun>(m_run, m_order, m_entryBytes);
    } else {
        if (m_run.size() > 0) spillRun();
        m_run.release();
        std::vector<uint64_t>().swap(m_order);
    }
    std::vector<uint64_t>().swap(m_scratch);
    startMerge();
}

// Runs beyond what one merge reads at once are merged first, the oldest together, into longer
// runs at the end of the temporary file.
void KeySorter::startMerge() {
    while (m_runs.size() > kMaxMergeRuns)
        mergeRuns(0, std::min(kMaxMergeRuns, m_runs.size() - kMaxMergeRuns + 1));
    std::vector<SortedSource*> sources;
    for (const auto& run : m_runs) sources.push_back(run.get());
    if (m_tail) sources.push_back(m_tail.get());
    m_merge = std::make_unique<RunMerge>(std::move(sources), m_entryBytes);
}

void KeySorter::mergeRuns(size_t first, size_t count) {
    const uint64_t start = m_spillEnd;
    {
        std::vector<SortedSource*> sources;
        for (size_t i = first; i < first + count; ++i) sources.push_back(m_runs[i].get());
        RunMerge merge(std::move(sources), m_entryBytes);
        RunWriter out(*m_spill, start, m_keyLength);
        std::vector<uint8_t> last(m_entryBytes);  // moving on overwrites the entry merged last
        const uint8_t* previous = nullptr;
        for (const uint8_t* at; (at = merge.top()) != nullptr; merge.pop()) {
            out.add(at, previous);
            std::memcpy(last.data(), at, m_entryBytes);
            previous = last.data();
        }
        m_spillEnd = out.finish();
    }
    m_runs.erase(m_runs.begin() + long(first), m_runs.begin() + long(first + count));
    m_runs.push_back(std::make_unique<RunReader>(*m_spill, start, m_spillEnd, m_keyLength));
}

bool KeySorter::next(std::string_view& key, uint32_t& recno) {
    if (!m_merge) return false;
    // The merge moves past the entry given last only now, as its run's buffer held it.
    if (std::exchange(m_given, false)) m_merge->pop();
    const uint8_t* found = m_merge->top();
    if (!found) return false;
    m_given = true;
    key = std::string_view(reinterpret_cast<const char*>(found), m_keyLength);
    recno = io::readBe32(found + m_keyLength);
    return true;
}

}  // namespace kvd::tables::cdx
