// The .CDX file as pages: range-checked page and header reads, the index lock, and, inside an
// update, page allocation from the free list (or the end of the file) and the change counter.
// Pages and headers are cached across locks: each outermost lock re-reads the free-list head
// and change counter (one read), and drops the cache when another program changed either. Our
// own writes go through the cache and our own updates move the remembered counter with the
// file's, so they keep it. In exclusive use nobody else can change the file: the lock byte and
// the counter are left alone and nothing is re-read.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "FileLocks.h"
#include "cdx/CdxLayout.h"
#include "cdx/PageCache.h"
#include "cdx/PageSet.h"
#include "cdx/TagHeader.h"
#include "io/File.h"
#include "journal/Journal.h"

namespace kvd::tables::cdx {

using Page = std::array<uint8_t, layout::kPageSize>;

class IndexFile {
public:
    explicit IndexFile(std::unique_ptr<io::File> file);
    IndexFile(const IndexFile&) = delete;
    IndexFile& operator=(const IndexFile&) = delete;

    const std::string& path() const { return m_file->path(); }
    io::File& file() { return *m_file; }
    // The folder holding the file, where scratch files go.
    std::string directory() const {
        const auto slash = path().find_last_of('/');
        return slash == std::string::npos ? "." : path().substr(0, slash);
    }

    // How long lock() retries before it fails.
    void setLockTimeout(std::chrono::milliseconds timeout) { m_lockTimeout = timeout; }
    // The table is open exclusively: no other program can have this file open.
    void setExclusiveUse(bool exclusive) { m_exclusiveUse = exclusive; }
    // Moves on whenever cached content may differ from before (a drop, or our own write), so
    // that what callers derive from pages (the tag list) can be kept while it stands still.
    uint64_t generation() const { return m_generation; }

    // The 1-byte index lock at 0x7FFFFFFE; retried until the timeout, then InUseError. Locks
    // nest: inside an exclusive hold any lock is granted at once and the byte stays locked
    // until the outermost unlock. unlock never throws (see FileLocks).
    void lock(io::LockKind kind);
    void unlock() noexcept;

    // A node page: offset a multiple of 512, past the directory header, inside the file.
    Page readPage(uint32_t offset) const;
    // The same page's bytes where the cache holds them: valid until the next page read or write.
    const uint8_t* pageBytes(uint32_t offset) const;
    // A page for a walk of a whole tree or list (the check, a rebuild, the free list): from the
    // cache when it holds the page, else through a few read-ahead windows that grow while the
    // walk goes on to the next page, and never kept in the cache, so a walk of any size leaves
    // the cache as it was. Valid until the next page read or write.
    const uint8_t* walkPage(uint32_t offset) const;
    void writePage(uint32_t offset, const Page& page);
    // Consecutive pages from offset in one write (bytes a multiple of 512).
    void writePages(uint32_t offset, const uint8_t* pages, size_t bytes);
    // Inside an update: pages nobody points at (the caller knows), straight to the file and
    // flushed before the update's seal, so the journal never holds them.
    void writeUnreferenced(uint32_t offset, const uint8_t* pages, size_t bytes);
    // Inside an update: the file ends at size once the update is written; nothing past it may be
    // pointed at by then.
    void shrinkTo(uint64_t size);
    HeaderBlock readHeader(uint32_t offset) const;
    void writeHeader(uint32_t offset, const HeaderBlock& block);
    // Rewrites only the root pointer of a header, leaving other writers' bytes alone.
    void writeRoot(uint32_t headerOffset, uint32_t root);
    // Rewrites one sibling pointer of a node page.
    void writeSibling(uint32_t page, size_t field, uint32_t value);

    // Where updates put their pages before the index (see endUpdate); by default one in memory.
    void setJournal(Journal& journal) { m_journal = &journal; }
    Journal& journal() { return *m_journal; }

    // An update: after lock(Exclusive), beginUpdate reads the free-list head and counter.
    // Every page written meanwhile stays in the cache (or, written in bulk, in the journal);
    // endUpdate puts them, the file header with the free-list head and the counter (one higher)
    // among them, into the journal with the CRC of each page as the file held it, seals and
    // flushes the journal, and only then writes the pages to the index (see applyJournal) and
    // flushes it. checkHead: refuse a head that is not a page of the file. Without it the caller
    // must settle the list (walk it, or discardFreeList) before allocating. Writes outside an
    // update go straight to the file (a new file's first pages).
    void beginUpdate(bool checkHead = true);
    void endUpdate();
    // A sealed update written to the index, in the order of its pages' roles (see PageRole), and
    // flushed. One a stopped writer left (Check::AgainstFile) is written only when every page it
    // names holds the bytes from before the update or its own, and the file's size lies between
    // its sizes before and after: Superseded, with nothing written, when another program wrote
    // since (whatever it did to the change counter); Unfit when the journal's pages do not fit
    // the file (past the size it names, or a new page it does not hold).
    enum class Settled { Nothing, Finished, Superseded, Unfit };
    enum class Check { AgainstFile, None };
    Settled applyJournal(const Journal::Contents& journal, Check check = Check::AgainstFile);
    // A page from the free list, or one reserved at the end of the file, which the caller
    // must write before the update ends.
    uint32_t allocatePage();
    uint32_t appendHeaderBlock();
    void freePage(uint32_t offset);
    // Every page of pages onto the free list, written in bulk (as writePages), the highest
    // first, so that the list hands them out lowest first in runs of neighbours.
    void freePages(const PageSet& pages);
    // Drops a failed update: nothing of it reached the index, so the cache and the journal's
    // unsealed part are forgotten.
    void rollBack() noexcept;
    // Inside an update: forgets the list, leaving its pages unreferenced (which readers allow),
    // so a damaged list is never followed.
    void discardFreeList();

    // The change counter as stored in the file header now.
    uint32_t readCounter() const;
    // The free-list head as stored in the file header, under a lock the caller holds.
    uint32_t readFreeHead() const;
    // The next link held by a free page; page must pass validPageOffset.
    uint32_t readFreeLink(uint32_t page) const;

    bool validPageOffset(uint32_t offset) const;
    uint64_t size() const { return m_size; }
    // Pages the cache holds now.
    size_t cachedPages() const { return m_pages.size(); }

private:
    uint32_t endOfFile() const;
    void revalidate();
    void dropCache();
    const uint8_t* remember(uint32_t offset, const uint8_t* page);
    void evictOne();
    void patchCached(uint32_t offset, const uint8_t* bytes, size_t n);
    void writePart(uint32_t offset, const uint8_t* bytes, size_t n);
    const uint8_t* load(uint32_t offset);
    void requirePage(uint32_t offset) const;
    void readStaged(uint32_t offset, uint8_t* page) const;
    void journalPending();
    void writeNewPagesAtOnce();
    void journalRun(uint32_t offset, const uint8_t* pages, size_t bytes);
    PageRole roleOf(uint32_t offset, const uint8_t* page) const;
    Settled fitsFile(const Journal::Contents& journal) const;
    Page headerWithoutFreeList(const Journal::Contents& journal) const;
    void writeWithoutFreeList(const Journal::Contents& journal);

    // 14 MiB of pages at most, the whole index of a million 25-byte keys (13 MiB), so that with
    // its table (0.5 MiB) and what a verb holds besides, the engine stays within 16 MiB: when
    // full, one page makes room.
    static constexpr size_t kCachePages = 28672;

    std::unique_ptr<io::File> m_file;
    FileLocks m_locks;
    std::chrono::milliseconds m_lockTimeout{5000};
    int m_lockDepth = 0;
    io::LockKind m_lockKind = io::LockKind::Shared;
    uint64_t m_size = 0;
    bool m_updating = false;
    bool m_dirty = false;          // something was written since beginUpdate
    std::set<uint32_t> m_pending;  // pages of the update, written to the cache only
    PageSet m_staged;              // pages of the update written in bulk, to the journal only
    std::unique_ptr<Journal> m_ownJournal;
    Journal* m_journal;
    uint32_t m_freeHead = 0;
    uint32_t m_counter = 0;
    PageSet m_allocated;           // a free list that loops back is caught here
    PageSet m_freed;               // pages the update put on the free list
    PageSet m_recycled;            // pages of the old tree the update freed and used again
    std::set<uint32_t> m_headers;  // tag header pages the update wrote
    uint64_t m_sizeBefore = 0;     // the file size at beginUpdate
    uint64_t m_directEnd = 0;
    // Bulk writes set on their way to the device: from m_startedFrom to m_writtenEnd, not yet.
    static constexpr uint64_t kStartWritingBytes = uint64_t(1) << 20;
    uint64_t m_startedFrom = 0;
    uint64_t m_writtenEnd = 0;
    void writeAtOnce(uint32_t offset, const uint8_t* pages, size_t bytes);
    bool m_wroteAtOnce = false;  // pages went to the file before the seal: flushed before it
    uint64_t m_shrinkTo =
        0;  // 0: the update does not shorten the file      // the end of the pages the update wrote to the file at once
    // What the journaled part finds on disk below this: the old pages and those written at once.
    uint64_t sealedBefore() const { return std::max(m_sizeBefore, m_directEnd); }

    bool m_exclusiveUse = false;
    bool m_stampKnown = false;  // the free-list head and counter the cache belongs to
    uint32_t m_stampHead = 0;
    uint32_t m_stampCounter = 0;
    uint64_t m_generation = 0;
    mutable PageCache m_pages;  // by offset; headers as two halves
    // m_pages' offsets in the order they came, by kind of page; m_heldBack: met at the front
    // while the update kept them, queued again once it ends.
    std::deque<uint32_t> m_leafQueue, m_interiorQueue;
    std::vector<uint32_t> m_heldBack;

    // walkPage's windows: each holds consecutive pages of the file as read, while the
    // generation stands still; a read that goes on where one ends takes twice its pages.
    struct Window {
        uint32_t start = 0;
        uint32_t pages = 0;
        uint64_t generation = 0;
        uint64_t used = 0;
        std::vector<uint8_t> bytes;
    };
    mutable std::array<Window, 4> m_windows;
    mutable uint64_t m_walkClock = 0;
    mutable Page m_walkStaged;
};

// Holds the lock for a scope.
class IndexLock {
public:
    IndexLock(IndexFile& file, io::LockKind kind) : m_file(file) { m_file.lock(kind); }
    ~IndexLock() { m_file.unlock(); }
    IndexLock(const IndexLock&) = delete;
    IndexLock& operator=(const IndexLock&) = delete;

private:
    IndexFile& m_file;
};

// The exclusive lock and an update for a scope. An update that fails before its commit is
// dropped, so the index stays the one it was.
class IndexUpdate {
public:
    enum class FreeHead { Checked, Unchecked };  // see IndexFile::beginUpdate
    explicit IndexUpdate(IndexFile& file, FreeHead head = FreeHead::Checked);
    ~IndexUpdate();
    IndexUpdate(const IndexUpdate&) = delete;
    IndexUpdate& operator=(const IndexUpdate&) = delete;
    void commit();

private:
    IndexFile& m_file;
    bool m_done = false;
};

}  // namespace kvd::tables::cdx
