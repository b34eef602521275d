// All tags of one compound index file (.CDX) kept in step with its table. Keys are raw bytes in
// the table's code page; every read and update takes the index lock (1 byte at 0x7FFFFFFE of the
// .CDX, shared for reads, exclusive for writes) and checks the change counter there, so other
// programs' updates are seen at once while unchanged pages come from memory (see IndexFile).
// Damaged pages throw TableError naming the file and the page.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "FieldInfo.h"
#include "cdx/IndexFile.h"
#include "journal/Journal.h"

namespace kvd::tables::cdx {

class TagCursor;

struct TagInfo {
    std::string name;        // upper case
    std::string expression;  // as stored
    uint16_t keyLength = 0;
    bool unique = false;
    bool descending = false;
    bool hasFor = false;
};

// The table's records as the index needs them: record numbers 1..count(), each record's full
// bytes (deletion flag first).
class RecordSource {
public:
    virtual ~RecordSource() = default;
    virtual uint32_t count() const = 0;
    virtual std::string record(uint32_t recno) const = 0;
    // Records 1..count() in order; a source that can reads them in large blocks. The view is
    // valid during the call only.
    virtual void forEach(const std::function<void(uint32_t, std::string_view)>& visit) const {
        const uint32_t n = count();
        for (uint32_t r = 1; r <= n; ++r) visit(r, record(r));
    }
};

class StructuralIndex {
public:
    // Opens an existing index file under the share mode of its table (shared or exclusive, see
    // takeShareMode; InUseError when another program's open refuses it). fields: the table's
    // fields, to evaluate key expressions. Exclusive: nobody else can change the file, so its
    // pages are never re-read. Its updates go through the journal beside it (journalPathFor).
    static std::unique_ptr<StructuralIndex> open(const std::string& path,
                                                 std::vector<FieldInfo> fields, bool readOnly,
                                                 bool exclusive = false);
    // Creates a new, empty index file (no tags), held in the given share mode, with the group
    // and permission bits of likePath (its table); an existing empty file is filled in place,
    // keeping its owner, group and mode.
    static std::unique_ptr<StructuralIndex> create(io::FileOpener& files, const std::string& path,
                                                   std::vector<FieldInfo> fields, bool exclusive,
                                                   const std::string& likePath);
    static std::unique_ptr<StructuralIndex> create(const std::string& path,
                                                   std::vector<FieldInfo> fields,
                                                   bool exclusive = false);
    // The same over a file already open (for create: an empty one); without a journal, one in
    // memory (no folder to keep it in). open answers an empty file (a rebuild emptied it and
    // stopped) with nullptr: no index yet, which create fills in place.
    static std::unique_ptr<StructuralIndex> open(std::unique_ptr<io::File> file,
                                                 std::vector<FieldInfo> fields, bool readOnly,
                                                 bool exclusive = false,
                                                 std::unique_ptr<Journal> journal = nullptr);
    static std::unique_ptr<StructuralIndex> create(std::unique_ptr<io::File> file,
                                                   std::vector<FieldInfo> fields,
                                                   bool exclusive = false,
                                                   std::unique_ptr<Journal> journal = nullptr);
    ~StructuralIndex();

    std::vector<TagInfo> tags() const;
    bool hasTag(std::string_view name) const;  // letter case ignored

    // Tags this engine cannot keep up to date (a key expression other than one character field
    // name, a collation other than MACHINE, UNIQUE, candidate or FOR tags) can be read and
    // sought, but every update refuses: call this before writing a record, so that a refusal
    // leaves table and index in step. Throws TableError naming the file and the tag.
    void requireUpdatable() const;
    // How long a call waits for another program's index lock before it fails (default 5 s).
    void setLockTimeout(std::chrono::milliseconds timeout);

    // Whether changing a record from oldRecord to newRecord changes a key of a tag, judged by
    // the tags the last call read (no lock taken); a tag this engine cannot evaluate counts as
    // changed.
    bool keysChange(std::string_view oldRecord, std::string_view newRecord) const;
    // Holds the exclusive index lock across a record write and its index upkeep, so that a post
    // takes every lock before its first byte is written; fails (InUseError) having written
    // nothing. It reads nothing: a stopped update may have left the tags half written, for the
    // settle to finish before requireUpdatable looks at them. Upkeep calls inside the hold
    // reuse it.
    void holdForUpdate();
    void releaseHold() noexcept;
    // Keys in the tag (deleted records included), read from its leaves.
    uint32_t keyCount(std::string_view tag) const;

    // Upkeep of every tag: the new record's keys inserted; a changed record's changed keys
    // moved. Both under the exclusive index lock; the change counter goes up by one. Both check
    // requireUpdatable() first and change nothing when it fails. An old key that is not there
    // (an index already out of step) is not an error: the new key is inserted all the same.
    // recordAppended: false when every key was there already (nothing written).
    bool recordAppended(uint32_t recno, std::string_view record);
    // A batch of upkeep calls under one exclusive index lock and one update (one counter step
    // at endBatch, through the journal). beginBatch refuses as requireUpdatable does, having
    // taken nothing.
    void beginBatch();
    void endBatch();
    // Drops the batch: nothing of it reached the index.
    void cancelBatch() noexcept;

    // The change counter as the file holds it now.
    uint32_t changeCounter() const;
    // The journal of this index's updates, which a group of writes to its table shares.
    Journal& journal();
    // Writes a sealed update that a stopped writer left in the journal where nobody wrote
    // since (see IndexFile::applyJournal), under the exclusive index lock.
    IndexFile::Settled finishJournal(const Journal::Contents& contents);
    void recordChanged(uint32_t recno, std::string_view oldRecord, std::string_view newRecord);

    // Exact match of key (padded with blanks to the key length; a longer key matches only if the
    // rest is blanks): the record number of the first entry of that key in index order, 0 when
    // none.
    uint32_t seek(std::string_view tag, std::string_view key) const;
    // Every record number of that key (same matching as seek), in index order.
    std::vector<uint32_t> seekAll(std::string_view tag, std::string_view key) const;
    // Every record number of the tag, in index order (deleted records included).
    std::vector<uint32_t> order(std::string_view tag) const;

    // Adds (or replaces) a tag built from every record of the source.
    void addTag(const std::string& name, const std::string& expression,
                const RecordSource& records);
    // Rebuilds every tag from the records, and the tag directory from the tags it lists; a
    // free list that is not sound is dropped. What check() names, this repairs. Throws
    // IndexError naming the file, having written nothing, when the directory or a tag header
    // cannot be read (the file must then be created afresh), and TableError for a tag this
    // engine cannot keep (see requireUpdatable).
    void rebuild(const RecordSource& records);
    // Key count against record count, order, every record's key present, page structure of
    // the directory and every tag, the whole free list: one line per problem, empty when
    // sound. Empty means updates will find nothing in the way.
    std::vector<std::string> check(const RecordSource& records) const;

    // Walks a tag's order a step at a time, each step under the shared lock (or the group's,
    // below): first descends from the root, next and previous go on from the cursor's leaf,
    // reading one page at most, and find their place again from the root when the index
    // changed meanwhile (an entry gone: the one after where it was). Descending tags walk
    // backwards. The record number there, 0 when there is none (the cursor stays).
    uint32_t first(TagCursor& cursor, std::string_view tag) const;
    uint32_t next(TagCursor& cursor) const;
    uint32_t previous(TagCursor& cursor) const;
    // The cursor on record recno's own entry, its key taken from the record's bytes; when the
    // entry is not where that key says (another program changed the record, a key this engine
    // cannot evaluate), the tag is searched for recno from its first entry. False when the tag
    // holds no entry of recno.
    bool place(TagCursor& cursor, std::string_view tag, uint32_t recno,
               std::string_view record) const;

    // A group of reads (seeks, cursor steps) under one shared index lock and one look at the
    // change counter, taken at the first read. The hold is given up and taken again every 256
    // reads or 5 ms, and after 50 ms of holds it pauses one writer's retry interval, so that
    // writers polling for the lock get in. Between the two calls make no change through this
    // index (an update inside the shared lock fails); endReads also ends at destruction.
    void beginReads();
    void endReads() noexcept;
    // What table bytes read inside the group may be kept under; 0 outside a held group. It
    // moves on when the index changed (another program's update) and at each pause for
    // writers, so kept bytes are never older than one stretch of holds.
    uint64_t readsEpoch() const { return m_holdLocked ? m_readsEpoch : 0; }

private:
    struct Impl;
    explicit StructuralIndex(std::unique_ptr<Impl> impl);
    void refreshHold() const;
    uint32_t step(TagCursor& cursor, bool forward) const;
    std::unique_ptr<Impl> m_impl;

    bool m_holding = false;
    mutable bool m_holdLocked = false;
    mutable uint32_t m_holdReads = 0;
    mutable uint64_t m_readsEpoch = 0;
    mutable uint64_t m_epochGeneration = 0;  // the index file's generation it was taken at
    mutable std::chrono::steady_clock::time_point m_holdSince, m_holdsBegan;
};

struct TreePosition;

// A place in one tag's order, kept between steps (see StructuralIndex::first).
class TagCursor {
public:
    TagCursor();
    ~TagCursor();
    TagCursor(TagCursor&&) noexcept;
    TagCursor& operator=(TagCursor&&) noexcept;

private:
    friend class StructuralIndex;
    std::string m_tag;
    std::unique_ptr<TreePosition> m_at;
};

}  // namespace kvd::tables::cdx
