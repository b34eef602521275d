// The index file's whole-tree side: pages read for a walk around the cache, through windows
// that read ahead while the walk goes on in file order, and pages freed in bulk.
#include <algorithm>
#include <vector>

#include "cdx/IndexFile.h"
#include "io/ByteCodec.h"

namespace kvd::tables::cdx {

using namespace layout;

namespace {

constexpr uint32_t kWindowPages = 128;  // 64 KiB a window at most
constexpr size_t kFreeRunPages = 128;   // 64 KiB a write

}  // namespace

const uint8_t* IndexFile::walkPage(uint32_t offset) const {
    requirePage(offset);
    if (const uint8_t* cached = m_pages.find(offset)) return cached;
    if (m_staged.contains(offset)) {
        readStaged(offset, m_walkStaged.data());
        return m_walkStaged.data();
    }
    Window* stream = nullptr;
    Window* oldest = &m_windows[0];
    for (auto& w : m_windows) {
        const uint64_t end = uint64_t(w.start) + uint64_t(w.pages) * kPageSize;
        if (w.generation == m_generation && offset >= w.start && offset < end) {
            w.used = ++m_walkClock;
            return w.bytes.data() + (offset - w.start);
        }
        if (w.pages > 0 && offset == end) stream = &w;
        if (w.used < oldest->used) oldest = &w;
    }
    Window& w = stream ? *stream : *oldest;
    const uint32_t want = stream ? std::min(kWindowPages, 2 * w.pages) : 1;
    w.bytes.resize(size_t(kWindowPages) * kPageSize);
    size_t got = m_file->readUpTo(offset, w.bytes.data(), size_t(want) * kPageSize);
    if (got < kPageSize) {
        m_file->readAt(offset, w.bytes.data(), kPageSize);  // names the file and the offset
        got = kPageSize;
    }
    w.start = offset;
    w.pages = uint32_t(got / kPageSize);
    w.generation = m_generation;
    w.used = ++m_walkClock;
    return w.bytes.data();
}

// Runs of neighbours, each written at once: every page links to the one above it, the run's
// top to the list as it was, and the list then starts at the run's lowest page.
void IndexFile::freePages(const PageSet& pages) {
    std::vector<uint8_t> run;
    uint32_t low = 0, high = 0;  // the run: pages low .. high - 512
    auto flush = [&] {
        if (low == high) return;
        run.assign(high - low, 0);
        for (uint32_t page = low; page < high; page += kPageSize) {
            const uint32_t link = page + kPageSize < high     ? page + kPageSize
                                  : isFreeListEnd(m_freeHead) ? 0
                                                              : m_freeHead;
            io::writeLe32(run.data() + (page - low), link);
            m_allocated.erase(page);
            m_freed.insert(page);
        }
        writePages(low, run.data(), run.size());
        m_freeHead = low;
        low = high = 0;
    };
    pages.forEachDescending([&](uint32_t page) {
        if (low != high && (page + kPageSize != low || high - low >= kFreeRunPages * kPageSize))
            flush();
        if (low == high) high = page + kPageSize;
        low = page;
    });
    flush();
}

}  // namespace kvd::tables::cdx
