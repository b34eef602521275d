#include "cdx/IndexFile.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "TableError.h"
#include "cdx/PageError.h"
#include "io/ByteCodec.h"
#include "journal/MemoryBytes.h"

namespace kvd::tables::cdx {

using namespace layout;

IndexFile::IndexFile(std::unique_ptr<io::File> file)
    : m_file(std::move(file)),
      m_locks(*m_file),
      m_ownJournal(
          std::make_unique<Journal>(std::make_unique<MemoryBytes>(m_file->path() + " (journal)"))),
      m_journal(m_ownJournal.get()) {}

void IndexFile::lock(io::LockKind kind) {
    if (m_lockDepth > 0) {
        if (m_lockKind == io::LockKind::Shared && kind == io::LockKind::Exclusive)
            throw std::logic_error(path() + ": an exclusive index lock inside a shared one");
        ++m_lockDepth;
        return;
    }
    if (m_exclusiveUse) {
        if (!m_stampKnown) revalidate();
        m_lockDepth = 1;
        m_lockKind = kind;
        return;
    }
    if (!m_locks.lock({kLockOffset}, kind, m_lockTimeout))
        throw InUseError(path() + ": the index is locked by another user; try again later");
    m_lockDepth = 1;
    m_lockKind = kind;
    try {
        revalidate();
    } catch (...) {
        unlock();
        throw;
    }
}

void IndexFile::unlock() noexcept {
    if (m_lockDepth == 0 || --m_lockDepth > 0) return;
    if (!m_exclusiveUse) m_locks.unlock({kLockOffset});
}

// Free-list head and counter in one read: any update of another program moves at least one.
void IndexFile::revalidate() {
    uint8_t stamp[8] = {};
    const bool whole = m_file->readUpTo(kHdrFreeHead, stamp, sizeof stamp) == sizeof stamp;
    const uint32_t head = io::readLe32(stamp), counter = io::readBe32(stamp + 4);
    if (whole && m_stampKnown && head == m_stampHead && counter == m_stampCounter) return;
    dropCache();
    m_size = m_file->size();
    m_stampKnown = whole;
    m_stampHead = head;
    m_stampCounter = counter;
}

void IndexFile::dropCache() {
    m_pages.clear();
    ++m_generation;
}

// Pages leave in the order they came, leaves before interior pages, so that the way down
// stays cached when the leaves do not fit; pages kept back for the end of an update stay.
const uint8_t* IndexFile::remember(uint32_t offset, const uint8_t* page) {
    if (m_pages.empty()) {  // dropped since the queues were filled
        m_leafQueue.clear();
        m_interiorQueue.clear();
        m_heldBack.clear();
    }
    uint8_t* cached = m_pages.find(offset);
    if (!cached) {
        if (m_pages.size() >= kCachePages) evictOne();
        cached = m_pages.add(offset);
        const bool leaf = io::readLe16(page + kNodeAttribute) & kAttrLeaf;
        (leaf ? m_leafQueue : m_interiorQueue).push_back(offset);
    }
    std::copy_n(page, kPageSize, cached);
    return cached;
}

void IndexFile::evictOne() {
    if (m_pending.empty() && !m_heldBack.empty()) {
        m_leafQueue.insert(m_leafQueue.end(), m_heldBack.begin(), m_heldBack.end());
        m_heldBack.clear();
    }
    for (auto* queue : {&m_leafQueue, &m_interiorQueue}) {
        while (!queue->empty()) {
            const uint32_t victim = queue->front();
            queue->pop_front();
            if (m_pending.count(victim)) {
                m_heldBack.push_back(victim);  // each page once per update
                continue;
            }
            if (m_pages.erase(victim)) return;
        }
    }
}

// A write of part of a page: the cached copy follows it.
void IndexFile::patchCached(uint32_t offset, const uint8_t* bytes, size_t n) {
    ++m_generation;
    for (size_t done = 0; done < n;) {
        const uint32_t at = offset + uint32_t(done);
        const uint32_t page = at / kPageSize * kPageSize;
        const size_t inPage = std::min<size_t>(n - done, kPageSize - (at - page));
        if (uint8_t* cached = m_pages.find(page))
            std::copy_n(bytes + done, inPage, cached + (at - page));
        done += inPage;
    }
}

bool IndexFile::validPageOffset(uint32_t offset) const {
    return offset != kNoPage && offset % kPageSize == 0 && offset >= kHeaderSize &&
           uint64_t(offset) + kPageSize <= m_size;
}

Page IndexFile::readPage(uint32_t offset) const {
    Page page;
    std::copy_n(pageBytes(offset), kPageSize, page.begin());
    return page;
}

void IndexFile::requirePage(uint32_t offset) const {
    if (!validPageOffset(offset))
        throwDamaged(path(), offset,
                     offset % kPageSize != 0
                         ? "pointer is not a multiple of 512"
                         : "pointer out of range (file size " + std::to_string(m_size) + ")");
}

const uint8_t* IndexFile::pageBytes(uint32_t offset) const {
    requirePage(offset);
    if (const uint8_t* cached = m_pages.find(offset)) return cached;
    return const_cast<IndexFile*>(this)->load(offset);
}

// A page not in the cache: from the journal when this update wrote it there, else the file.
const uint8_t* IndexFile::load(uint32_t offset) {
    Page page;
    if (m_staged.contains(offset))
        readStaged(offset, page.data());
    else
        m_file->readAt(offset, page.data(), page.size());
    return remember(offset, page.data());
}

void IndexFile::readStaged(uint32_t offset, uint8_t* page) const {
    Journal::Bytes where;
    if (!m_journal->findIndexBytes(offset, kPageSize, where))
        throw std::logic_error(path() + ": a staged page is missing from the journal");
    m_journal->readBytes(where, page);
}

void IndexFile::writePage(uint32_t offset, const Page& page) {
    m_dirty = true;
    if (!m_updating) m_file->writeAt(offset, page.data(), page.size());
    ++m_generation;
    remember(offset, page.data());
    if (m_updating) m_pending.insert(offset);
    m_size = std::max<uint64_t>(m_size, uint64_t(offset) + kPageSize);
}

// A bulk write (a tree built at once) goes to the journal, not the cache: it would only push out
// the pages in use.
void IndexFile::writePages(uint32_t offset, const uint8_t* pages, size_t bytes) {
    m_dirty = true;
    ++m_generation;
    if (!m_updating) {
        m_file->writeAt(offset, pages, bytes);
    } else {
        m_journal->addBytes(offset, pages, bytes);
        for (size_t at = 0; at < bytes; at += kPageSize) m_staged.insert(offset + uint32_t(at));
    }
    for (size_t at = 0; at < bytes; at += kPageSize) {
        if (uint8_t* cached = m_pages.find(offset + uint32_t(at)))
            std::copy_n(pages + at, kPageSize, cached);
    }
    m_size = std::max<uint64_t>(m_size, uint64_t(offset) + bytes);
}

HeaderBlock IndexFile::readHeader(uint32_t offset) const {
    if (offset % kPageSize != 0 || uint64_t(offset) + kHeaderSize > m_size)
        throwDamaged(path(), offset, "header pointer out of range");
    HeaderBlock block;
    const uint8_t* first = m_pages.find(offset);
    const uint8_t* second = m_pages.find(offset + kPageSize);
    if (first && second) {
        std::copy_n(first, kPageSize, block.begin());
        std::copy_n(second, kPageSize, block.begin() + kPageSize);
        return block;
    }
    m_file->readAt(offset, block.data(), block.size());
    auto* self = const_cast<IndexFile*>(this);
    self->remember(offset, block.data());
    self->remember(offset + kPageSize, block.data() + kPageSize);
    return block;
}

void IndexFile::writeHeader(uint32_t offset, const HeaderBlock& block) {
    m_dirty = true;
    if (!m_updating) m_file->writeAt(offset, block.data(), block.size());
    ++m_generation;
    remember(offset, block.data());
    remember(offset + kPageSize, block.data() + kPageSize);
    if (m_updating) m_pending.insert({offset, offset + kPageSize});
    m_size = std::max<uint64_t>(m_size, uint64_t(offset) + kHeaderSize);
}

void IndexFile::writeRoot(uint32_t headerOffset, uint32_t root) {
    m_dirty = true;
    uint8_t bytes[4];
    io::writeLe32(bytes, root);
    writePart(headerOffset + kHdrRoot, bytes, sizeof bytes);
}

void IndexFile::writeSibling(uint32_t page, size_t field, uint32_t value) {
    m_dirty = true;
    uint8_t bytes[4];
    io::writeLe32(bytes, value);
    writePart(page + uint32_t(field), bytes, sizeof bytes);
}

uint32_t IndexFile::readCounter() const {
    uint8_t bytes[4] = {};
    m_file->readUpTo(kHdrCounter, bytes, sizeof bytes);
    return io::readBe32(bytes);
}

uint32_t IndexFile::readFreeHead() const {
    if (m_size < kHeaderSize) throwDamaged(path(), 0, "file shorter than its header");
    uint8_t bytes[4];
    m_file->readAt(kHdrFreeHead, bytes, sizeof bytes);
    return io::readLe32(bytes);
}

uint32_t IndexFile::readFreeLink(uint32_t page) const {
    if (!validPageOffset(page)) throwDamaged(path(), page, "free page out of range");
    return io::readLe32(walkPage(page));
}

void IndexFile::beginUpdate(bool checkHead) {
    if (m_size < kHeaderSize) throwDamaged(path(), 0, "file shorter than its header");
    m_freeHead = m_stampHead;  // read by lock()
    m_counter = m_stampCounter;
    if (checkHead && !isFreeListEnd(m_freeHead) && !validPageOffset(m_freeHead))
        throwDamaged(path(), 0, "free-list head " + pageName(m_freeHead) + " out of range");
    m_allocated.clear();
    m_sizeBefore = m_size;
    m_updating = true;
    m_dirty = false;
    m_pending.clear();
    m_staged.clear();
}

// The update's pages, then the free-list head and counter, go to the journal, which is sealed
// and flushed; only then are they written to the index and flushed. A stop before the seal
// leaves the index untouched; after it, the next update or open writes the same bytes again.
void IndexFile::endUpdate() {
    if (!m_updating) return;
    if (m_dirty) {
        uint8_t stamp[8];
        io::writeLe32(stamp, isFreeListEnd(m_freeHead) ? 0 : m_freeHead);
        io::writeBe32(stamp + 4, m_counter + 1);
        patchCached(kHdrFreeHead, stamp, sizeof stamp);  // a pending header page carries it too
        journalPending();
        m_journal->addBytes(kHdrFreeHead, stamp, sizeof stamp);
        // The counter moves on before the journal is sealed: an update another program makes
        // after this one stopped moves it further, so a sealed journal is never finished over it.
        m_file->writeAt(kHdrCounter, stamp + 4, 4);
        m_journal->seal(m_counter);
        m_pending.clear();
        m_staged.clear();
        m_updating = false;
        applyJournal(m_journal->sealedIndexPart(m_counter));
        m_journal->dropIndexPart();
        patchCached(kHdrFreeHead, stamp, sizeof stamp);
        // Our own update: the cache already holds what we wrote.
        m_stampHead = io::readLe32(stamp);
        m_stampCounter = m_counter + 1;
    }
    m_updating = false;
    m_pending.clear();
    m_staged.clear();
}

// Each page the update kept in the cache, once, in file order, runs of neighbours (up to 64 KiB)
// in one frame.
void IndexFile::journalPending() {
    constexpr size_t kJournalRunBytes = size_t(64) << 10;
    std::vector<uint8_t> run;
    uint32_t runStart = 0;
    auto flush = [&] {
        if (!run.empty()) m_journal->addBytes(runStart, run.data(), run.size());
        run.clear();
    };
    for (const uint32_t offset : m_pending) {
        if (run.empty() || offset != runStart + run.size() || run.size() >= kJournalRunBytes) {
            flush();
            runStart = offset;
        }
        const uint8_t* page = m_pages.find(offset);
        if (!page) throw std::logic_error(path() + ": a page of the update left the cache");
        run.insert(run.end(), page, page + kPageSize);
    }
    flush();
}

IndexFile::Settled IndexFile::applyJournal(const Journal::Contents& journal) {
    if (!journal.sealed) return Settled::Nothing;
    const uint32_t now = readCounter();
    // Another program's update since would be lost by writing the old update over it.
    if (now != journal.counterBefore && now != journal.counterBefore + 1)
        return Settled::Superseded;
    std::vector<uint8_t> bytes;
    for (const auto& part : journal.bytes) {
        bytes.resize(part.length);
        m_journal->readBytes(part, bytes.data());
        m_file->writeAt(part.offset, bytes.data(), bytes.size());
    }
    m_file->sync();
    m_stampKnown = false;  // what the cache holds is as old as the pages written over it
    revalidate();
    return Settled::Finished;
}

// A write of a few bytes inside one page: straight to the file, or, while writes are kept
// back, into the cached page.
void IndexFile::writePart(uint32_t offset, const uint8_t* bytes, size_t n) {
    if (!m_updating) {
        m_file->writeAt(offset, bytes, n);
        patchCached(offset, bytes, n);
        return;
    }
    const uint32_t page = offset / kPageSize * kPageSize;
    if (!m_pages.find(page)) load(page);
    m_pending.insert(page);
    patchCached(offset, bytes, n);
}

void IndexFile::rollBack() noexcept {
    if (!m_updating) return;
    m_updating = false;
    dropCache();  // the cache holds what the update wrote; the file does not
    m_pending.clear();
    m_staged.clear();
    m_size = m_sizeBefore;
    try {
        m_journal->dropIndexPart();
    } catch (...) {
        // unsealed frames are ignored by every reader of the journal
    }
}

uint32_t IndexFile::endOfFile() const {
    const uint64_t end = (m_size + kPageSize - 1) / kPageSize * kPageSize;
    if (end + kHeaderSize > kLockOffset) throw TableError(path() + ": the index file is full");
    return uint32_t(end);
}

uint32_t IndexFile::allocatePage() {
    if (isFreeListEnd(m_freeHead)) {
        // Reserved, not written: the caller writes it before the update ends.
        const uint32_t page = endOfFile();
        m_size = uint64_t(page) + kPageSize;
        return page;
    }
    const uint32_t page = m_freeHead;
    if (!validPageOffset(page) || !m_allocated.insert(page))
        throwDamaged(path(), page, "free list points to a page out of range or loops");
    m_freeHead = readFreeLink(page);
    return page;
}

uint32_t IndexFile::appendHeaderBlock() {
    const uint32_t offset = endOfFile();
    writeHeader(offset, HeaderBlock{});
    return offset;
}

void IndexFile::freePage(uint32_t offset) {
    Page page{};
    io::writeLe32(page.data(), isFreeListEnd(m_freeHead) ? 0 : m_freeHead);
    writePage(offset, page);
    m_freeHead = offset;
    m_allocated.erase(offset);
}

void IndexFile::discardFreeList() {
    m_dirty = true;
    m_freeHead = 0;
    m_allocated.clear();
}

IndexUpdate::IndexUpdate(IndexFile& file, FreeHead head) : m_file(file) {
    m_file.lock(io::LockKind::Exclusive);
    try {
        m_file.beginUpdate(head == FreeHead::Checked);
    } catch (...) {
        m_file.unlock();
        throw;
    }
}

void IndexUpdate::commit() {
    m_file.endUpdate();
    m_done = true;
}

IndexUpdate::~IndexUpdate() {
    if (!m_done) m_file.rollBack();  // the index is as before: nothing reached it unsealed
    m_file.unlock();
}

}  // namespace kvd::tables::cdx
