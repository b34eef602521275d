#include "cdx/IndexFile.h"

#include <algorithm>
#include <cassert>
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
    if (!m_journal->findIndexPage(offset, where))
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

// A bulk write (a tree built at once) goes around the cache: it would only push out the pages in
// use. Pages past the file's end when the update began are written to the file at once: nobody
// points at them until the update's journaled part does, which is sealed only once they are on
// disk. Others go to the journal.
void IndexFile::writePages(uint32_t offset, const uint8_t* pages, size_t bytes) {
    m_dirty = true;
    ++m_generation;
    if (!m_updating) {
        writeAtOnce(offset, pages, bytes);
    } else if (offset >= m_sizeBefore) {
        writeAtOnce(offset, pages, bytes);
        m_directEnd = std::max<uint64_t>(m_directEnd, uint64_t(offset) + bytes);
        m_wroteAtOnce = true;
    } else {
        journalRun(offset, pages, bytes);
        for (size_t at = 0; at < bytes; at += kPageSize) m_staged.insert(offset + uint32_t(at));
    }
    for (size_t at = 0; at < bytes; at += kPageSize) {
        if (uint8_t* cached = m_pages.find(offset + uint32_t(at)))
            std::copy_n(pages + at, kPageSize, cached);
    }
    m_size = std::max<uint64_t>(m_size, uint64_t(offset) + bytes);
}

// A tree written in bulk goes to the device as it is written, a few hundred pages at a time,
// so that the flush before the seal waits for the last of them only.
void IndexFile::writeAtOnce(uint32_t offset, const uint8_t* pages, size_t bytes) {
    m_file->writeAt(offset, pages, bytes);
    if (offset != m_writtenEnd) m_startedFrom = offset;
    m_writtenEnd = uint64_t(offset) + bytes;
    if (m_writtenEnd - m_startedFrom >= kStartWritingBytes) {
        m_file->startWriting(m_startedFrom, m_writtenEnd - m_startedFrom);
        m_startedFrom = m_writtenEnd;
    }
}

void IndexFile::writeUnreferenced(uint32_t offset, const uint8_t* pages, size_t bytes) {
    if (!m_updating) throw std::logic_error(path() + ": unreferenced pages outside an update");
    m_dirty = true;
    ++m_generation;
    m_file->writeAt(offset, pages, bytes);
    m_wroteAtOnce = true;
    for (size_t at = 0; at < bytes; at += kPageSize) {
        if (uint8_t* cached = m_pages.find(offset + uint32_t(at)))
            std::copy_n(pages + at, kPageSize, cached);
    }
    m_size = std::max<uint64_t>(m_size, uint64_t(offset) + bytes);
}

void IndexFile::shrinkTo(uint64_t size) {
    m_dirty = true;
    m_shrinkTo = size;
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
    if (m_updating) {
        m_pending.insert({offset, offset + kPageSize});
        m_headers.insert({offset, offset + kPageSize});
    }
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
    m_freed.clear();
    m_recycled.clear();
    m_headers.clear();
    m_sizeBefore = m_size;
    m_directEnd = 0;
    m_wroteAtOnce = false;
    m_shrinkTo = 0;
    m_updating = true;
    m_dirty = false;
    m_pending.clear();
    m_staged.clear();
}

// The update's pages, the file header among them, go to the journal, which is sealed and
// flushed; only then are they written to the index and flushed. A stop before the seal leaves
// the index untouched; after it, the next update or open writes the same bytes again where
// nobody wrote since. The counter moves with the header page, never alone: other engines do not
// keep it the way a replay could trust (their exclusive writes leave it, their rebuilds reset it).
void IndexFile::endUpdate() {
    if (!m_updating) return;
    // A journal is sealed only under the exclusive index lock: nobody else writes the index
    // between the CRCs of its pages and their replay.
    assert(m_lockDepth > 0 && m_lockKind == io::LockKind::Exclusive);
    if (m_dirty) {
        uint8_t stamp[8];
        io::writeLe32(stamp, isFreeListEnd(m_freeHead) ? 0 : m_freeHead);
        io::writeBe32(stamp + 4, m_counter + 1);
        if (!m_pages.find(kDirectoryHeader)) load(kDirectoryHeader);
        m_pending.insert(kDirectoryHeader);
        patchCached(kHdrFreeHead, stamp, sizeof stamp);
        writeNewPagesAtOnce();
        journalPending();
        if (m_wroteAtOnce) m_file->sync();  // the pages written at once, before what points at them
        m_journal->seal(uint32_t(sealedBefore()),
                        uint32_t(m_shrinkTo ? m_shrinkTo : std::max(m_size, sealedBefore())));
        m_pending.clear();
        m_staged.clear();
        m_updating = false;
        applyJournal(m_journal->sealedIndexPart(), Check::None);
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

PageRole IndexFile::roleOf(uint32_t offset, const uint8_t* page) const {
    if (offset < kHeaderSize) return PageRole::FileHeader;
    if (m_freed.contains(offset)) return PageRole::Freed;
    if (offset >= m_sizeBefore || (m_allocated.contains(offset) && !m_recycled.contains(offset)))
        return PageRole::Unlinked;
    if (m_headers.count(offset)) return PageRole::TagHeader;
    const uint16_t attribute = io::readLe16(page + kNodeAttribute);
    if (attribute & kAttrRoot) return PageRole::Root;
    return attribute & kAttrLeaf ? PageRole::Leaf : PageRole::Interior;
}

// One P frame: each page with its role and the CRC of what the file holds there now (before
// the update: nothing reaches the file until the seal).
void IndexFile::journalRun(uint32_t offset, const uint8_t* pages, size_t bytes) {
    const size_t count = bytes / kPageSize;
    std::vector<uint32_t> before(count, 0);
    std::vector<PageRole> roles(count);
    const uint64_t old = std::min<uint64_t>(sealedBefore(), uint64_t(offset) + bytes);
    if (old > offset) {
        std::vector<uint8_t> was(size_t(old - offset), 0);  // a page never written reads as zeros
        m_file->readUpTo(offset, was.data(), was.size());
        for (size_t i = 0; i * kPageSize < was.size(); ++i)
            before[i] = crc32Of(was.data() + i * kPageSize, kPageSize);
    }
    for (size_t i = 0; i < count; ++i)
        roles[i] = roleOf(offset + uint32_t(i * kPageSize), pages + i * kPageSize);
    m_journal->addPages(offset, pages, bytes, before.data(), roles.data());
}

// The update's cached pages past the file's old end (a split's new leaf, a new tag's header)
// go to the file at once, as bulk-written ones do: nobody points at them before the seal.
void IndexFile::writeNewPagesAtOnce() {
    std::vector<uint8_t> run;
    uint32_t runStart = 0;
    auto flush = [&] {
        if (run.empty()) return;
        m_file->writeAt(runStart, run.data(), run.size());
        m_directEnd = std::max<uint64_t>(m_directEnd, uint64_t(runStart) + run.size());
        m_wroteAtOnce = true;
        run.clear();
    };
    for (auto it = m_pending.lower_bound(uint32_t(std::min<uint64_t>(m_sizeBefore, UINT32_MAX)));
         it != m_pending.end();) {
        if (run.empty() || *it != runStart + run.size()) {
            flush();
            runStart = *it;
        }
        const uint8_t* page = m_pages.find(*it);
        if (!page) throw std::logic_error(path() + ": a page of the update left the cache");
        run.insert(run.end(), page, page + kPageSize);
        it = m_pending.erase(it);
    }
    flush();
}

// Each page the update kept in the cache, once, in file order, runs of neighbours (up to 64 KiB)
// in one frame.
void IndexFile::journalPending() {
    constexpr size_t kJournalRunBytes = size_t(64) << 10;
    std::vector<uint8_t> run;
    uint32_t runStart = 0;
    auto flush = [&] {
        if (!run.empty()) journalRun(runStart, run.data(), run.size());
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

// Whether the sealed pages still stand as the update found or left them. Sizes and offsets
// first, so that a journal from elsewhere never grows the file or writes past it.
IndexFile::Settled IndexFile::fitsFile(const Journal::Contents& journal) const {
    const uint64_t before = journal.sizeBefore, after = journal.sizeAfter;
    if (before < kHeaderSize || after < kHeaderSize || after + kHeaderSize > kLockOffset)
        return Settled::Unfit;
    PageSet named;
    for (const auto& page : journal.pages) {
        if (page.offset % kPageSize != 0 || uint64_t(page.offset) + kPageSize > after)
            return Settled::Unfit;
        named.insert(page.offset);
    }
    for (uint64_t page = (before + kPageSize - 1) / kPageSize * kPageSize; page < after;
         page += kPageSize)
        if (!named.contains(uint32_t(page))) return Settled::Unfit;
    const uint64_t size = m_file->size();
    if (size < std::min(before, after) || size > std::max(before, after))
        return Settled::Superseded;
    Page now, then;
    for (const auto& page : journal.pages) {
        const size_t got = m_file->readUpTo(page.offset, now.data(), now.size());
        m_journal->readBytes({page.offset, page.position, kPageSize}, then.data());
        if (got == kPageSize && std::equal(now.begin(), now.end(), then.begin())) continue;
        if (page.offset == kDirectoryHeader && got == kPageSize &&
            now == headerWithoutFreeList(journal))
            continue;
        if (page.offset < before) {
            if (got != kPageSize || crc32Of(now.data(), now.size()) != page.crcBefore)
                return Settled::Superseded;
        } else if (got == kPageSize &&
                   std::any_of(now.begin(), now.end(), [](uint8_t b) { return b != 0; })) {
            return Settled::Superseded;  // past the old end: absent, a hole, or ours
        }
    }
    return Settled::Finished;
}

// The file header as the update leaves it but with an empty free list, written before the pages
// it frees: once nothing points at them they can be overwritten, and until the real head is
// written nobody takes a page from a list half made (unreferenced pages are allowed).
Page IndexFile::headerWithoutFreeList(const Journal::Contents& journal) const {
    Page page{};
    for (const auto& image : journal.pages)
        if (image.offset == kDirectoryHeader)
            m_journal->readBytes({image.offset, image.position, kPageSize}, page.data());
    io::writeLe32(page.data() + kHdrFreeHead, 0);
    return page;
}

void IndexFile::writeWithoutFreeList(const Journal::Contents& journal) {
    const Page page = headerWithoutFreeList(journal);
    m_file->writeAt(kDirectoryHeader, page.data(), page.size());
}

// The last image of each page, written role by role (then by offset), runs of neighbours that
// lie side by side in the journal in one write.
IndexFile::Settled IndexFile::applyJournal(const Journal::Contents& journal, Check check) {
    if (!journal.sealed) return Settled::Nothing;
    if (check == Check::AgainstFile) {
        if (const Settled fit = fitsFile(journal); fit != Settled::Finished) return fit;
    }
    std::vector<const Journal::PageImage*> last;
    {
        std::unordered_map<uint32_t, size_t> at;
        for (const auto& page : journal.pages) {
            const auto [where, added] = at.emplace(page.offset, last.size());
            if (added)
                last.push_back(&page);
            else
                last[where->second] = &page;
        }
    }
    std::sort(last.begin(), last.end(), [](const auto* a, const auto* b) {
        return std::pair(a->role, a->offset) < std::pair(b->role, b->offset);
    });
    constexpr size_t kWriteRun = size_t(1) << 20;
    std::vector<uint8_t> bytes;
    bool headerCleared = false;
    for (size_t i = 0; i < last.size();) {
        // A power cut keeps any of the blocks written since a flush: the pages that others will
        // point at are on disk before those that point at them, and the pages that leave the
        // tree are overwritten only once nothing on disk points at them.
        if (i > 0 && last[i - 1]->role == PageRole::Unlinked && last[i]->role != PageRole::Unlinked)
            m_file->sync();
        if (last[i]->role == PageRole::Freed && !headerCleared) {
            writeWithoutFreeList(journal);
            m_file->sync();
            headerCleared = true;
        }
        size_t j = i + 1;
        while (j < last.size() && last[j]->role == last[i]->role &&
               last[j]->offset == last[j - 1]->offset + kPageSize &&
               last[j]->position == last[j - 1]->position + kPageSize &&
               (j - i) * kPageSize < kWriteRun)
            ++j;
        bytes.resize((j - i) * kPageSize);
        m_journal->readBytes({last[i]->offset, last[i]->position, uint32_t(bytes.size())},
                             bytes.data());
        m_file->writeAt(last[i]->offset, bytes.data(), bytes.size());
        i = j;
    }
    if (journal.sizeAfter < m_file->size()) m_file->truncate(journal.sizeAfter);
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
        // Pages written at once past the old end: nobody points at them.
        if (m_directEnd > m_sizeBefore) m_file->truncate(m_sizeBefore);
    } catch (...) {
        // unsealed frames are ignored by every reader of the journal; unreferenced pages by
        // every reader of the index
    }
    m_directEnd = 0;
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
    if (m_freed.contains(page)) {
        m_freed.erase(page);
        m_recycled.insert(page);
    }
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
    m_freed.insert(offset);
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
