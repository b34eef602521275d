// The dataset-style table the window works with: a dBase/FoxPro table file (.DBF) with its
// structural compound index (.CDX), opened shared or exclusive, one current record, the record
// states browse/edit/insert. Every failure throws TableError; table errors begin with the
// component's name and ": ".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Date.h"
#include "FieldInfo.h"

namespace kvd::tables {

namespace io {
class FileOpener;
}

enum class RecordState { Browse, Edit, Insert };

class Table {
public:
    explicit Table(std::string componentName);
    ~Table();
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    const std::string& componentName() const;

    // Set only while closed. A trailing "\" or "/" of the directory is ignored; "\" is a
    // separator. The table name is matched ignoring letter case.
    void setDatabaseName(std::string directory);
    void setTableName(std::string fileName);
    void setExclusive(bool exclusive);
    void setIndexName(std::string tagName);  // empty: physical order
    const std::string& databaseName() const;
    bool exclusive() const;

    // Opens the table and, when the table's flag says so or the file is there, its structural
    // index, selecting the tag named by setIndexName; a missing table or tag fails. The current
    // record is the first visible one (in the tag's order when a tag is selected). When the
    // table can be written, what a stopped writer left is settled first (see settled).
    void open();
    // What the last open settled: an index update finished from the journal, records a stopped
    // writer left taken in and keyed, the index flag set again; one line each, empty when
    // nothing was left.
    const std::vector<std::string>& settled() const;
    // Why a write could not be recorded whole, one line each, empty when it could: a file of
    // the table that this user cannot write (the table, its index, the journal, or the folder
    // where the journal is to be made), or a settle at open that failed. For callers that must
    // refuse before doing what they would then record (the Copy).
    std::vector<std::string> writeFaults() const;
    // Set only while closed: where the table and its index are opened (default: the system's).
    void setFileOpener(io::FileOpener& files);
    // A pending edit or insert is cancelled; every lock is released.
    void close();
    bool active() const;

    RecordState state() const;
    bool modified() const;

    // Visible (not deleted) records only, in the selected tag's order or physical order.
    void first();
    void next();
    bool eof() const;
    // Physical record number of the current record, 0 when there is none.
    uint32_t recordNumber() const;
    // Number of records in the file, deleted ones included (re-read from disk).
    uint32_t recordCount() const;

    // Browse: locks the current record (fails at once when another user holds it), re-reads it
    // and enters edit; with no current record starts an insert. Edit or insert: nothing.
    void edit();
    // A new blank record in insert state (a pending edit or insert is posted first).
    void append();
    // Writes the record (an insert under the header lock, bytes before the header count), then
    // keeps every tag of the index up to date, then releases the record lock. Browse: nothing.
    void post();
    // Discards the pending changes and releases the record lock.
    void cancel();

    // Many posts as one group of writes: beginBatch takes the header lock and the index lock
    // for the whole batch; each post then writes its record and keeps its keys in memory;
    // endBatch (also run by close) flushes the records, then the index through its journal,
    // then the count: when it returns every post of the batch is on disk. A post that fails
    // leaves the posts before it in the batch; a batch that is never ended (a kill, a failure
    // of endBatch) is settled by the next open or post: its records are kept and keyed.
    // Other users wait for the locks meanwhile: keep batches short (say a thousand records).
    void beginBatch();
    void endBatch();

    // Exact seek on the selected tag. A pending edit or insert is posted first when modified,
    // else cancelled. Found: that record (the first of that key in index order) is current.
    bool seek(std::string_view key);

    const std::vector<FieldInfo>& fields() const;
    // Character fields without trailing blanks; dates as "MM/DD/yy" text, empty when blank;
    // other types as stored, trimmed. Unknown names fail: "<component>: Field 'X' not found".
    std::string fieldText(std::string_view name) const;
    // A blank date reads as the zero date.
    Date fieldDate(std::string_view name) const;
    // Outside edit or insert: "<component>: Dataset not in edit mode". Text is cut to the
    // field's width; a date field takes "MM/DD/yy" text ("'X' is not a valid date"), empty clears
    // it. Text the table's code page cannot hold fails and changes nothing.
    void setFieldText(std::string_view name, std::string_view text);
    void setFieldDate(std::string_view name, Date date);
    // For a character field: empty when setFieldText would store the text whole (it reads back
    // as given, less trailing blanks); otherwise why not: the code page lacks a character, or
    // the text is wider than the field. Numbers and logicals: empty when setFieldText takes
    // the text, else why not. Any state, no record needed; date fields fail.
    std::string textFault(std::string_view name, std::string_view text) const;

    // Requires an exclusive open. Adds the tag (key expression: one field name) to the
    // structural index, creating the file when absent and setting the table's index flag; a tag
    // of the same name is replaced by a rebuilt one.
    void addIndex(const std::string& tagName, const std::string& expression);
    // Rebuilds every tag of the structural index from the records, first making the header's
    // count and the records on disk agree: whole records a stopped writer left past the count
    // are taken in; a count beyond the file (exclusive open only) is set to the whole records
    // on disk. Returns one line for each thing it mended. Not inside a batch.
    std::vector<std::string> reindex();
    // Verifies the table and every tag under the header lock: each problem as one line of
    // text; empty when sound. InUseError when another user keeps the lock, or when what it
    // found moved before a second look could confirm it. Not inside a batch.
    std::vector<std::string> check() const;
    // Keys of the selected tag, deleted records included: a count against recordCount that walks
    // every leaf of the tag.
    uint32_t keyCount() const;
    // Whether the selected tag holds record recno's key where that key says, in a few page
    // reads (a program that appended behind the index left its records without).
    bool tagHolds(uint32_t recno) const;
    std::vector<std::string> tagNames() const;

    // A group of seeks and steps (first, next, field reads) that shares one shared index lock
    // and one look at the index's change counter, given up and taken again every 256 reads or
    // 5 ms so that writers get in. Between the two calls change nothing (edit, append, post
    // and the index verbs fail while the group holds the lock); close ends the group. Nothing
    // to hold without an index.
    void beginReads();
    void endReads() noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// A group of reads for a scope (see Table::beginReads).
class ReadGroup {
public:
    explicit ReadGroup(Table& table) : m_table(table) { m_table.beginReads(); }
    ~ReadGroup() { m_table.endReads(); }
    ReadGroup(const ReadGroup&) = delete;
    ReadGroup& operator=(const ReadGroup&) = delete;

private:
    Table& m_table;
};

}  // namespace kvd::tables
