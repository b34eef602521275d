// One group of writes to a table and its index (one post, or a batch of posts), and the only
// code that orders their steps or reads the journal. Other programs count a shared table's
// records by the file's size, so every record is seen the moment it is written: the journal,
// not the header's count, is what tells the next open which records may still lack their keys.
//   1. locks: the header lock, then the index lock (exclusive); nothing is written before both.
//   2. settle: a sealed index update a stopped writer left is written again only onto pages
//      that still hold what it found or what it wrote; otherwise (another program wrote since)
//      nothing of it is written and the index is checked, and rebuilt when damaged. A journal
//      that is not this table's is set aside. Then every record past the last point known to
//      have its keys (the journal's K or G frame; without one, a count of the keys decides)
//      and the records its E frames name are looked up and keyed where they lack keys (after
//      a check of the index, and a rebuild when unsound, when another program appended since:
//      one stopped inside its own index writes leaves a torn tree); whole
//      records past the header's count are counted (taken in); a record past it is cut only
//      when its own bytes prove it torn and no index entry names it. The structural flag is
//      set again when the index holds tags.
//   3. first write: journal frames H and G (the count so far), flushed.
//   4. each append: record lock, record and end marker after the last whole record, record
//      unlock, keys into the index's cache. Each edit that changes a key or rewrites a record
//      lying across two 512-byte blocks (under the caller's record lock): journal frame E (the
//      record as it was and as it will be); the record waits in memory. A settle writes a
//      record a power cut left half old, half new whole as the new one.
//   5. commit: the E frames flushed, then their records written; table flushed; journal frame R (the records on disk), the index's pages with the
//      CRC of what each held before, sealed, flushed, then to the index, flushed; the count to
//      the header, flushed; the journal rewritten as H and K (the count whose keys are all in),
//      flushed; the index lock, then the header lock released.
// A failure stops at its step: nothing is cut or written back, what was posted stays, and the
// next group (this program's or the next open's) settles it at its step 2; a group whose step
// failed keeps its journal when it commits, for that settle.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "DbfFile.h"
#include "cdx/StructuralIndex.h"

namespace kvd::tables {

class WriteGroup {
public:
    // Steps 1 and 2. InUseError, having written nothing, when a lock is refused. journal: the
    // table's (its index's when it has one); none for a table in memory.
    WriteGroup(DbfFile& dbf, cdx::StructuralIndex* index, Journal* journal);
    // Not committed: the locks are released and what was written stays for the next settle.
    ~WriteGroup();
    WriteGroup(const WriteGroup&) = delete;
    WriteGroup& operator=(const WriteGroup&) = delete;

    // What step 2 did, one line each, for a clerk or an administrator.
    const std::vector<std::string>& settled() const { return m_settled; }
    // Whether an open finds something to settle (see step 2): a journal with a group in it, a
    // table grown since our last group or with records past its count, a cleared flag.
    static bool leftSomething(const DbfFile& dbf, cdx::StructuralIndex* index,
                              const Journal* journal);
    // What the journal must name for this table and index (Journal::setOwner).
    static std::string journalOwner(const DbfFile& dbf, const std::string& indexFileName);

    // Step 4. The new record's number.
    uint32_t append(std::string_view record);
    void edit(uint32_t recno, std::string_view original, std::string_view record);
    // Whether an edit of recno must go through a group: it changes a key, or its record lies
    // across two blocks, which a power cut may tear.
    static bool editNeedsGroup(const DbfFile& dbf, const cdx::StructuralIndex* index,
                               uint32_t recno, std::string_view original, std::string_view record);
    // Step 5: when it returns, every write of the group is on disk.
    void commit();

private:
    void settle();
    bool settleJournal(uint32_t& from, std::vector<Journal::Edit>& edits);
    bool keysAreCounted(uint32_t records) const;
    void rebuildIfUnsound();
    uint32_t keepNamedRecords(uint32_t whole);
    void noteBlanked(uint32_t blanked);
    bool keysPresent(uint32_t from, uint32_t whole) const;
    void letKeysInFlightLand();
    void completeTornRewrites(const std::vector<Journal::Edit>& edits);
    void keyWhatLacksKeys(uint32_t from, uint32_t whole, const std::vector<Journal::Edit>& edits);
    void beginJournal();
    void release() noexcept;

    DbfFile& m_dbf;
    cdx::StructuralIndex* m_index;
    Journal* m_journal;
    bool m_done = false;
    bool m_stepFailed = false;          // an append or edit threw after it may have written
    bool m_appended = false;            // the group appended a record
    uint32_t m_keyedUpTo = UINT32_MAX;  // records past this were left to their own program
    bool m_pointKnown = false;          // the journal says from which record keys may be missing
    bool m_keyedMoved = false;          // the settle looked past the journal's K: it gets a new one
    std::vector<std::string> m_settled;
};

}  // namespace kvd::tables
