// One open table file: its validated header, record reads and writes in an order that survives
// a crash (record bytes before the header count), and the FoxPro-compatible locks. Every failure
// throws TableError naming the file; nothing is written to a file whose header did not validate.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "CodePage.h"
#include "DbfHeader.h"
#include "FileLocks.h"
#include "LockScheme.h"
#include "RecordBlocks.h"
#include "io/File.h"

namespace kvd::tables {

class DbfFile {
public:
    // Opens and validates the table under its share mode (see takeShareMode). Shared: a file
    // that cannot be written opens read-only; a header that counts one record more than the file
    // holds is another writer's append in flight, read again under the header lock. Exclusive:
    // fails while anyone else has the table open. A count beyond the file is damage, refused,
    // unless acceptLongCount (exclusive only: the whole records on disk are read, and
    // settleCount mends the count).
    static std::unique_ptr<DbfFile> open(const std::string& path, bool exclusive,
                                         bool acceptLongCount = false,
                                         io::FileOpener& files = io::systemFiles());
    // The same over a file already open (readOnly: it was opened for reading only).
    static std::unique_ptr<DbfFile> open(std::unique_ptr<io::File> file, bool exclusive,
                                         bool readOnly, bool acceptLongCount = false);

    const std::string& path() const { return m_file->path(); }
    const std::string& fileName() const { return m_fileName; }
    const dbf::Header& header() const { return m_header; }
    const CodePage& codePage() const { return m_codePage; }
    bool readOnly() const { return m_readOnly; }

    // Complete records on disk now: the header count, never more than the file holds.
    uint32_t recordCount() const;
    // The header's count as a reader needs it for one operation: one read when shared, none
    // when exclusive. Records it names may still lie past a damaged file's end (see
    // readCountedRecord).
    uint32_t countForReading() const;
    // Record recno into out when 1 <= recno <= count and the file holds all of it; false
    // otherwise. One read at most (see keepBlocksFor).
    bool readCountedRecord(uint32_t recno, uint32_t count, std::string& out) const;
    // Inside a group of reads (see StructuralIndex::readsEpoch): records are read through
    // blocks kept for the epoch; 0 reads each record alone.
    void keepBlocksFor(uint64_t epoch) const { m_blocks.keepFor(m_batch ? 0 : epoch); }
    // The two sides of recordCount(): the header's count and the records the file size holds.
    uint32_t headerCount() const;
    uint64_t recordsFileHolds() const;
    // Record recno (1-based) as stored, deletion flag first; fails when beyond recordCount().
    std::string readRecord(uint32_t recno) const;
    // Records first..first+n-1 as stored, one after another, in one read; they must be within
    // a count the caller read.
    void readRecords(uint32_t first, uint32_t n, std::string& out) const;
    // An active record with every field blank (spaces; binary types zero).
    std::string blankRecord() const;

    // The record lock of an edit; false when another user holds it (after a short retry).
    bool lockRecord(uint32_t recno);
    void unlockRecord(uint32_t recno) noexcept;
    // Whether another user holds a lock on any record's byte now (an edit in flight).
    bool anyRecordLocked() const;
    // Whether another program has the table open now (every open holds the open marker).
    bool openElsewhere() const;

    // Whether record recno lies across two 512-byte blocks of the file (a power cut may keep one
    // and lose the other).
    bool spansBlocks(uint32_t recno) const;
    // Whether each 512-byte block of record recno in record is the one of a or of b.
    bool isBlockMix(uint32_t recno, std::string_view record, std::string_view a,
                    std::string_view b) const;
    // Rewrites an existing record in place and stamps the last-update date.
    void writeRecord(uint32_t recno, std::string_view record);
    // Inside a batch: a rewrite kept in memory (reads see it) until writeDeferred, so that the
    // journal's frames for all of them are flushed once before the first is written.
    void deferRewrite(uint32_t recno, std::string_view record);
    bool hasDeferred() const { return !m_deferred.empty(); }
    void writeDeferred();
    // A group's hold of the header lock (see WriteGroup): beginBatch takes it and reads the
    // count; takeIn counts the whole records past it that a stopped program left (cutting a
    // damaged tail nobody counted); batched appends lock their record bytes a run at a time and
    // are kept in memory (reads see them), then written together with the end marker after
    // them, at the end of the whole records and nothing else; flushBatch writes and flushes them; endBatch flushes, writes the count and date, flushes again and
    // releases the header lock; abandonBatch only releases it. Inside a batch the count our
    // own reads use includes its appends, and rewrites of records are flushed with it.
    void beginBatch();
    uint32_t wholeRecordsPast(uint32_t counted) const;
    // Every field as a writer of its type leaves it (see looksWritten).
    bool looksWhole(std::string_view record) const;
    // Records first..last that are not whole (see looksWhole) become deleted blank ones, so
    // that the records after them keep their numbers; how many.
    uint32_t blankTorn(uint32_t first, uint32_t last);
    std::vector<std::string> takeIn(uint32_t whole);
    uint32_t batchCount() const { return m_batchCount; }
    uint32_t appendInBatch(std::string_view record);
    void flushBatch();
    void endBatch();
    void abandonBatch() noexcept;
    // Holds the header lock (no appends meanwhile), e.g. while an index is rebuilt, or shared
    // while the table is checked. InUseError when another user keeps it past a short wait.
    void lockHeader(io::LockKind kind = io::LockKind::Exclusive);
    void unlockHeader() noexcept;
    // With the header lock held: makes the header's count and the whole records on disk agree.
    // Whole records past the count (left by a writer stopped between a record and its count,
    // which other programs may already count) are taken in, a damaged tail after them cut; a
    // count beyond the records on disk is set to them (exclusive use only). Returns what it
    // mended.
    std::vector<std::string> settleCount();
    // Sets the header flag that says a structural index exists (exclusive use, or under the
    // header lock).
    void markStructuralIndex();

private:
    // Ends a batch's hold of the header lock however the batch ends.
    struct HeaderUnlock {
        DbfFile& dbf;
        ~HeaderUnlock() {
            dbf.releaseAppendRuns();
            dbf.unlockHeader();
            dbf.m_scheme = LockScheme(dbf.m_header);
        }
    };
    DbfFile(std::unique_ptr<io::File> file, dbf::Header header, CodePage codePage, bool readOnly,
            bool exclusive);
    std::string readFirst32() const;
    uint64_t recordPosition(uint32_t recno) const;
    void writeCount(uint32_t count);
    void cutAfter(uint32_t whole);
    std::vector<std::string> keepWholeRecords(uint32_t counted, uint32_t whole);
    void refreshKnownCount();

    std::unique_ptr<io::File> m_file;
    std::string m_fileName;
    dbf::Header m_header;
    CodePage m_codePage;
    LockScheme m_scheme;
    FileLocks m_locks;
    bool m_readOnly;
    bool m_exclusive;
    uint32_t m_knownCount = 0;    // exclusive open: the count, kept by our own writes
    bool m_headerLocked = false;  // the header lock held exclusively, by lockHeader
    bool m_batch = false;
    uint32_t m_batchCount = 0;    // records written so far, counted or not
    uint32_t m_batchStart = 0;    // the count when the batch began
    bool m_batchWritten = false;  // records written in the batch since its last flush
    mutable RecordBlocks m_blocks;
    std::map<uint32_t, std::string> m_deferred;  // rewrites of the batch not yet written
    // Appends of the batch not yet written: records m_pendingFirst on, one after another.
    static constexpr size_t kPendingAppendBytes = size_t(1) << 20;
    std::string m_pendingAppends;
    uint32_t m_pendingFirst = 0;
    // The record bytes the batch holds for its appends, a run after another: each run's first
    // and last record.
    static constexpr uint32_t kFirstAppendRun = 64;
    std::vector<std::pair<uint32_t, uint32_t>> m_appendRuns;
    void lockAppendRun(uint32_t recno);
    bool inAppendRuns(uint32_t recno) const;
    void releaseAppendRuns() noexcept;
    static constexpr size_t kNotPending = size_t(-1);
    size_t pendingAt(uint32_t recno) const;  // where record recno waits, or kNotPending
    void writePendingAppends();
};

}  // namespace kvd::tables
