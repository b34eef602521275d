// The state behind a Table: the open files, the record state and the current record.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "DbfFile.h"
#include "PathText.h"
#include "Table.h"
#include "TableError.h"
#include "WriteGroup.h"
#include "cdx/StructuralIndex.h"

namespace kvd::tables {

struct Table::Impl {
    std::string component;
    std::string databaseName;
    std::string tableName;
    std::string indexName;
    bool exclusive = false;

    std::unique_ptr<DbfFile> dbf;
    std::unique_ptr<cdx::StructuralIndex> index;
    std::unique_ptr<Journal> ownJournal;  // a table without an index keeps its own
    std::string directory;                // native form, where the table was found
    std::string indexFileName;

    RecordState state = RecordState::Browse;
    bool modified = false;
    uint32_t recno = 0;
    uint32_t knownCount = 0;  // the record count a seek last read
    bool eof = true;
    std::string record;    // the current record as last read
    std::string buffer;    // edit or insert: the record being changed
    std::string keyBytes;  // a seek's key in the code page, its storage kept between seeks
    std::string sought;    // a seek's record, swapped with record when it lands
    std::string original;  // edit: the record as read when the edit began
    uint32_t lockedRecno = 0;
    io::FileOpener* files = &io::systemFiles();
    std::unique_ptr<WriteGroup> group;  // a batch: every post until endBatch in one group
    std::vector<std::string> settled;   // what the last open settled
    std::string settleFault;            // why the last open's settle failed; empty when it did not

    cdx::TagCursor order;     // on the current record in the selected tag, when orderValid
    bool orderValid = false;  // a seek or an append leaves the cursor to be placed again

    // Engine errors travel without a name; each public entry of Table puts the component's
    // name before them once, with rethrowNamed in its catch.
    [[noreturn]] void fail(const std::string& what) const { throw TableError(what); }
    [[noreturn]] void rethrowNamed() const;
    void storeText(const FieldInfo& f, std::string_view text);
    void storeDate(const FieldInfo& f, Date date);
    // The journal of the table's groups of writes: its index's, or its own.
    Journal* journal() const { return index ? &index->journal() : ownJournal.get(); }
    void requireActive() const {
        if (!dbf) fail("Cannot perform this operation on a closed dataset");
    }
    void requireClosed() const {
        if (dbf) fail("Cannot perform this operation on an open dataset");
    }
    void requireWritable() const {
        if (dbf->readOnly()) fail(dbf->fileName() + " is read-only");
    }

    const FieldInfo& field(std::string_view name) const {
        for (const auto& f : dbf->header().fields)
            if (paths::equalIgnoringCase(f.name, name)) return f;
        fail("Field '" + std::string(name) + "' not found");
    }
    std::string_view currentBytes() const {
        if (state != RecordState::Browse) return buffer;
        return recno ? std::string_view(record) : std::string_view();
    }
    void requireEditing() const {
        if (state == RecordState::Browse) fail("Dataset not in edit mode");
    }

    void openFiles();
    void openIndex(const std::string& tableFile);
    void closeFiles();

    void setCurrent(uint32_t r, std::string bytes) {
        recno = r;
        record = std::move(bytes);
        eof = false;
    }
    // One read at most (inside a group of reads, none for a record in a block kept for the
    // epoch): the count comes from the caller, read once for its whole operation.
    bool visibleAt(uint32_t r, uint32_t count, std::string& bytes) const {
        dbf->keepBlocksFor(index ? index->readsEpoch() : 0);
        return dbf->readCountedRecord(r, count, bytes) && uint8_t(bytes[0]) != dbf::kRecordDeleted;
    }
    bool movePhysical(uint32_t from);
    bool moveInOrder(uint32_t from);
    bool locateInOrder();
    void moveFirst();
    void moveNext();

    void checkBrowseMode() {
        if (state == RecordState::Browse) return;
        if (modified)
            postPending();
        else
            cancelPending();
    }
    void startInsert();
    void startEdit();
    void postPending();
    void postInsert();
    void postEdit();
    void requireNoGroup(const char* what) const {
        if (group) fail(std::string(what) + " cannot run inside a batch of writes");
    }
    void settleAtOpen();
    // After a build of every key: the journal says so, and the next open counts none. False when
    // the journal could not be written (the next open then counts them).
    bool noteEveryRecordKeyed() noexcept;
    void cancelPending();
    void releaseRecordLock() noexcept;

    uint32_t seekVisible(std::string_view key, std::string& bytes);
    void endBatch();
    std::vector<std::string> checkRecords() const;
    std::vector<std::string> checkOnce() const;
};

}  // namespace kvd::tables
