/*
 * Sorts by external merge, but stays in memory when everything fits in one run. add() fills a run
 * and spills it, sorted, once another entry would exceed its capacity; sort() then either sorts
 * the sole run or spills the rest and builds a heap of runs. next() reads from the sorted slots or
 * from the top of that heap. Entries have one fixed width and end in a big-endian record number,
 * so plain byte comparison gives the same order in memory and in the merge.
 */
#include "cdx/KeySorter.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "io/ByteCodec.h"
#include "io/File.h"

namespace kvd::tables::cdx {

namespace {

constexpr size_t kRunReadBytes = size_t(64) << 10;
constexpr size_t kMaxMergeRuns = 64;
constexpr size_t kChunkBytes = size_t(256) << 10;

// Entries shorter than 8 bytes are filled up with zeros, which keeps the order because all entries
// of a sorter have the same width. Key ABC of record 1 gives 0x4142430000000100.
uint64_t prefixOf(const uint8_t* entry, size_t bytes) {
    uint64_t prefix = 0;
    for (size_t i = 0; i < 8; ++i) prefix = prefix << 8 | (i < bytes ? entry[i] : 0);
    return prefix;
}

}  // namespace

// One sorted run on the temporary file, read back in blocks.
struct KeySorter::Run {
    uint64_t next = 0;  // file offset of the first entry not yet buffered
    uint64_t end = 0;
    std::vector<uint8_t> buffer;
    size_t at = 0;  // current entry in buffer
    size_t held = 0;
    uint64_t prefix = 0;  // the current entry's

    const uint8_t* current() const { return buffer.data() + at; }
    // False when the run is used up.
    bool refill(const io::File& file, size_t entryBytes) {
        if (next >= end) return false;
        // Whole entries only, so none straddles two blocks: 14-byte entries are read up to 4681 at
        // a time, which is 65534 bytes.
        const size_t entries = std::max<size_t>(1, kRunReadBytes / entryBytes);
        held = size_t(std::min<uint64_t>(end - next, entries * entryBytes));
        buffer.resize(held);
        file.readAt(next, buffer.data(), held);
        next += held;
        at = 0;
        prefix = prefixOf(current(), entryBytes);
        return true;
    }
    bool advance(const io::File& file, size_t entryBytes) {
        at += entryBytes;
        // Refilling overwrites the buffer, so a pointer from current() does not survive this call.
        if (at >= held) return refill(file, entryBytes);
        prefix = prefixOf(current(), entryBytes);
        return true;
    }
};

bool KeySorter::before(const Run* a, const Run* b, size_t entryBytes) {
    if (a->prefix != b->prefix) return a->prefix < b->prefix;
    return std::memcmp(a->current(), b->current(), entryBytes) < 0;
}

// Each entry is charged for two slots as well, one in m_slots and one in m_spare. With 16-byte
// slots a 10-byte key costs 14 + 32 = 46 bytes, so 8 MiB holds 182361 entries.
KeySorter::KeySorter(uint16_t keyLength, std::string temporaryDir, size_t memoryBytes)
    : m_keyLength(keyLength),
      m_entryBytes(size_t(keyLength) + 4),
      m_temporaryDir(std::move(temporaryDir)),
      m_runCapacity(std::max<size_t>(64, memoryBytes / (m_entryBytes + 2 * sizeof(Slot)))) {
    while ((size_t(2) << m_chunkShift) * m_entryBytes <= kChunkBytes) ++m_chunkShift;
    // For 14-byte entries a chunk holds 16384, so entry 20000 is at index 3616 of chunk 1.
    m_chunkMask = (size_t(1) << m_chunkShift) - 1;
}

// Defined here because Run and io::File are incomplete in the header, and unique_ptr needs the
// complete types to delete them.
KeySorter::~KeySorter() = default;

void KeySorter::add(std::string_view key, uint32_t recno) {
    // Spilled only when another entry arrives, so keys that exactly fill one run need no file.
    if (m_runEntries == m_runCapacity) spillRun();
    // A chunk at a time, so a small table takes little memory.
    if ((m_runEntries >> m_chunkShift) == m_chunks.size())
        m_chunks.push_back(std::make_unique<uint8_t[]>((m_chunkMask + 1) * m_entryBytes));
    uint8_t* at = entry(m_runEntries);
    std::memcpy(at, key.data(), m_keyLength);
    io::writeBe32(at + m_keyLength, recno);
    ++m_runEntries;
    ++m_size;
    m_maxRecno = std::max(m_maxRecno, recno);
}

// By prefix in byte-wise radix passes (least significant first, passes over a byte every entry
// shares skipped), then each run of equal prefixes by its whole entry.
void KeySorter::sortRun() {
    const size_t n = m_runEntries;
    m_slots.resize(n);
    for (size_t i = 0; i < n; ++i) m_slots[i] = Slot{prefixOf(entry(i), m_entryBytes), uint32_t(i)};
    m_spare.resize(n);
    for (unsigned shift = 0; shift < 64; shift += 8) {
        size_t counts[256] = {};
        for (const Slot& s : m_slots) ++counts[(s.prefix >> shift) & 0xFF];
        if (n == 0 || counts[(m_slots[0].prefix >> shift) & 0xFF] == n) continue;
        size_t at = 0;
        // Turns the counts into start positions: 2, 3, 1 becomes 0, 2, 5.
        for (size_t& c : counts) at += std::exchange(c, at);
        // Scattering in the current order keeps the pass stable, without which the order from the
        // less significant bytes would be lost.
        for (const Slot& s : m_slots) m_spare[counts[(s.prefix >> shift) & 0xFF]++] = s;
        m_slots.swap(m_spare);
    }
    const size_t width = m_entryBytes;
    for (size_t first = 0; first < n;) {
        size_t last = first + 1;
        while (last < n && m_slots[last].prefix == m_slots[first].prefix) ++last;
        // At a width of 8 or less the prefix covers the whole entry, so equal prefixes mean equal
        // entries.
        if (last - first > 1 && width > 8)
            std::sort(m_slots.begin() + first, m_slots.begin() + last,
                      [this, width](const Slot& a, const Slot& b) {
                          return std::memcmp(entry(a.at) + 8, entry(b.at) + 8, width - 8) < 0;
                      });
        first = last;
    }
}

// The full run, sorted, appended to the temporary file in large writes.
void KeySorter::spillRun() {
    sortRun();
    if (!m_spill) m_spill = io::createTemporaryFile(m_temporaryDir);
    auto run = std::make_unique<Run>();
    run->next = m_spillEnd;
    std::vector<uint8_t> out;
    out.reserve(kRunReadBytes);
    for (const Slot& s : m_slots) {
        const uint8_t* at = entry(s.at);
        out.insert(out.end(), at, at + m_entryBytes);
        if (out.size() + m_entryBytes > kRunReadBytes) {
            m_spill->writeAt(m_spillEnd, out.data(), out.size());
            m_spillEnd += out.size();
            out.clear();
        }
    }
    m_spill->writeAt(m_spillEnd, out.data(), out.size());
    m_spillEnd += out.size();
    run->end = m_spillEnd;
    m_runs.push_back(std::move(run));
    // The chunks are kept, and the next run overwrites them.
    m_runEntries = 0;
}

void KeySorter::sort() {
    m_sorted = true;
    if (m_runs.empty()) {
        sortRun();  // all in memory: served from the run itself
        return;
    }
    // The merge reads only from the file, so the entries still in memory become the last run.
    if (m_runEntries > 0) spillRun();
    m_chunks.clear();
    // Swapping with an empty vector frees the storage, which clear() would keep throughout the
    // merge.
    std::vector<Slot>().swap(m_slots);
    std::vector<Slot>().swap(m_spare);
    startMerge();
}

// Runs beyond what one merge reads at once are merged first, the oldest together, into longer
// runs at the end of the temporary file.
void KeySorter::startMerge() {
    // Merging k runs lowers their number by k - 1, so the last early merge takes just enough to
    // leave 64: 100 runs need one merge of 37, while 200 runs shrink to 137, 74 and then 64.
    while (m_runs.size() > kMaxMergeRuns)
        mergeRuns(0, std::min(kMaxMergeRuns, m_runs.size() - kMaxMergeRuns + 1));
    m_heap = heapOf(0, m_runs.size());
    m_merging = true;
}

std::vector<KeySorter::Run*> KeySorter::heapOf(size_t first, size_t count) {
    // The heap holds plain pointers, which stay valid when m_runs is rearranged because each run
    // is allocated on its own.
    std::vector<Run*> heap;
    for (size_t i = first; i < first + count; ++i)
        if (m_runs[i]->refill(*m_spill, m_entryBytes)) heap.push_back(m_runs[i].get());
    for (size_t i = heap.size() / 2; i-- > 0;) siftDown(heap, i);
    return heap;
}

void KeySorter::mergeRuns(size_t first, size_t count) {
    auto merged = std::make_unique<Run>();
    merged->next = m_spillEnd;
    std::vector<Run*> heap = heapOf(first, count);
    std::vector<uint8_t> out;
    out.reserve(kRunReadBytes);
    while (!heap.empty()) {
        const uint8_t* entry = heap.front()->current();
        out.insert(out.end(), entry, entry + m_entryBytes);
        if (out.size() + m_entryBytes > kRunReadBytes) {
            m_spill->writeAt(m_spillEnd, out.data(), out.size());
            m_spillEnd += out.size();
            out.clear();
        }
        popTop(heap);
    }
    m_spill->writeAt(m_spillEnd, out.data(), out.size());
    m_spillEnd += out.size();
    merged->end = m_spillEnd;
    // The heap is empty by now, so it holds no pointer to an erased run.
    m_runs.erase(m_runs.begin() + long(first), m_runs.begin() + long(first + count));
    m_runs.push_back(std::move(merged));
}

// The heap's smallest run first.
void KeySorter::siftDown(std::vector<Run*>& heap, size_t i) const {
    const size_t n = heap.size();
    Run* moving = heap[i];
    for (;;) {
        size_t child = 2 * i + 1;
        if (child >= n) break;
        if (child + 1 < n && before(heap[child + 1], heap[child], m_entryBytes)) ++child;
        if (!before(heap[child], moving, m_entryBytes)) break;
        heap[i] = heap[child];
        i = child;
    }
    heap[i] = moving;
}

void KeySorter::popTop(std::vector<Run*>& heap) {
    if (!heap.front()->advance(*m_spill, m_entryBytes)) {
        std::vector<uint8_t>().swap(heap.front()->buffer);
        heap.front() = heap.back();
        heap.pop_back();
    }
    if (!heap.empty()) siftDown(heap, 0);
}

bool KeySorter::next(std::string_view& key, uint32_t& recno) {
    const uint8_t* found = nullptr;
    if (!m_merging) {
        if (!m_sorted || m_memoryNext >= m_slots.size()) return false;
        found = entry(m_slots[m_memoryNext++].at);
    } else {
        // The run at the top gave the entry last; it moves on only now, as its buffer held it.
        if (m_given) {
            m_given = false;
            popTop(m_heap);
        }
        if (m_heap.empty()) return false;
        m_given = true;
        found = m_heap.front()->current();
    }
    key = std::string_view(reinterpret_cast<const char*>(found), m_keyLength);
    recno = io::readBe32(found + m_keyLength);
    return true;
}

}  // namespace kvd::tables::cdx
