#include "cdx/KeySorter.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "io/ByteCodec.h"
#include "io/File.h"

namespace kvd::tables::cdx {

namespace {

constexpr size_t kRunReadBytes = size_t(64) << 10;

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
        if (at >= held) return refill(file, entryBytes);
        prefix = prefixOf(current(), entryBytes);
        return true;
    }
};

bool KeySorter::before(const Run* a, const Run* b, size_t entryBytes) {
    if (a->prefix != b->prefix) return a->prefix < b->prefix;
    return std::memcmp(a->current(), b->current(), entryBytes) < 0;
}

KeySorter::KeySorter(uint16_t keyLength, std::string temporaryDir, size_t memoryBytes)
    : m_keyLength(keyLength),
      m_entryBytes(size_t(keyLength) + 4),
      m_temporaryDir(std::move(temporaryDir)),
      m_runCapacity(std::max<size_t>(64, memoryBytes / (m_entryBytes + 2 * sizeof(Slot)))) {}

KeySorter::~KeySorter() = default;

void KeySorter::add(std::string_view key, uint32_t recno) {
    if (m_runEntries == m_runCapacity) spillRun();
    // Grows by doubling up to the run's size, so a small table takes little memory.
    if ((m_runEntries + 1) * m_entryBytes > m_run.size())
        m_run.resize(std::min(m_runCapacity, std::max<size_t>(4096, 2 * m_runEntries)) *
                     m_entryBytes);
    uint8_t* entry = m_run.data() + m_runEntries * m_entryBytes;
    std::memcpy(entry, key.data(), m_keyLength);
    io::writeBe32(entry + m_keyLength, recno);
    ++m_runEntries;
    ++m_size;
    m_maxRecno = std::max(m_maxRecno, recno);
}

// By prefix in byte-wise radix passes (least significant first, passes over a byte every entry
// shares skipped), then each run of equal prefixes by its whole entry.
void KeySorter::sortRun() {
    const size_t n = m_runEntries;
    m_slots.resize(n);
    for (size_t i = 0; i < n; ++i)
        m_slots[i] = Slot{prefixOf(m_run.data() + i * m_entryBytes, m_entryBytes), uint32_t(i)};
    m_spare.resize(n);
    for (unsigned shift = 0; shift < 64; shift += 8) {
        size_t counts[256] = {};
        for (const Slot& s : m_slots) ++counts[(s.prefix >> shift) & 0xFF];
        if (n == 0 || counts[(m_slots[0].prefix >> shift) & 0xFF] == n) continue;
        size_t at = 0;
        for (size_t& c : counts) at += std::exchange(c, at);
        for (const Slot& s : m_slots) m_spare[counts[(s.prefix >> shift) & 0xFF]++] = s;
        m_slots.swap(m_spare);
    }
    const uint8_t* bytes = m_run.data();
    const size_t width = m_entryBytes;
    for (size_t first = 0; first < n;) {
        size_t last = first + 1;
        while (last < n && m_slots[last].prefix == m_slots[first].prefix) ++last;
        if (last - first > 1 && width > 8)
            std::sort(m_slots.begin() + first, m_slots.begin() + last,
                      [bytes, width](const Slot& a, const Slot& b) {
                          return std::memcmp(bytes + size_t(a.at) * width + 8,
                                             bytes + size_t(b.at) * width + 8, width - 8) < 0;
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
        const uint8_t* entry = m_run.data() + size_t(s.at) * m_entryBytes;
        out.insert(out.end(), entry, entry + m_entryBytes);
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
    m_runEntries = 0;
}

void KeySorter::sort() {
    m_sorted = true;
    if (m_runs.empty()) {
        sortRun();  // all in memory: served from the run itself
        return;
    }
    if (m_runEntries > 0) spillRun();
    std::vector<uint8_t>().swap(m_run);
    std::vector<Slot>().swap(m_slots);
    std::vector<Slot>().swap(m_spare);
    startMerge();
}

void KeySorter::startMerge() {
    for (auto& run : m_runs)
        if (run->refill(*m_spill, m_entryBytes)) m_heap.push_back(run.get());
    m_merging = true;
    for (size_t i = m_heap.size() / 2; i-- > 0;) siftDown(i);
}

// The heap's smallest run first.
void KeySorter::siftDown(size_t i) {
    const size_t n = m_heap.size();
    Run* moving = m_heap[i];
    for (;;) {
        size_t child = 2 * i + 1;
        if (child >= n) break;
        if (child + 1 < n && before(m_heap[child + 1], m_heap[child], m_entryBytes)) ++child;
        if (!before(m_heap[child], moving, m_entryBytes)) break;
        m_heap[i] = m_heap[child];
        i = child;
    }
    m_heap[i] = moving;
}

bool KeySorter::next(std::string_view& key, uint32_t& recno) {
    const uint8_t* entry = nullptr;
    if (!m_merging) {
        if (!m_sorted || m_memoryNext >= m_slots.size()) return false;
        entry = m_run.data() + size_t(m_slots[m_memoryNext++].at) * m_entryBytes;
    } else {
        // The run at the top gave the entry last; it moves on only now, as its buffer held it.
        if (m_given) {
            m_given = false;
            if (!m_heap.front()->advance(*m_spill, m_entryBytes)) {
                m_heap.front() = m_heap.back();
                m_heap.pop_back();
            }
            if (!m_heap.empty()) siftDown(0);
        }
        if (m_heap.empty()) return false;
        m_given = true;
        entry = m_heap.front()->current();
    }
    key = std::string_view(reinterpret_cast<const char*>(entry), m_keyLength);
    recno = io::readBe32(entry + m_keyLength);
    return true;
}

}  // namespace kvd::tables::cdx
