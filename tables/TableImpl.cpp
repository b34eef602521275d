#include "TableImpl.h"

#include <algorithm>

#include "FieldCodec.h"
#include "TableRecords.h"

namespace kvd::tables {

namespace {

std::string withoutTrailingSeparators(std::string dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

std::string baseName(const std::string& file) {
    const auto dot = file.find_last_of('.');
    return dot == std::string::npos ? file : file.substr(0, dot);
}

bool hasLowerCaseExtension(const std::string& file) {
    const auto dot = file.find_last_of('.');
    return dot != std::string::npos && paths::asciiLower(file.substr(dot)) == file.substr(dot) &&
           file.size() > dot + 1;
}

}  // namespace

void Table::Impl::openFiles() {
    directory = withoutTrailingSeparators(paths::nativePath(databaseName));
    auto found = paths::findIgnoringCase(directory, tableName);
    if (!found && tableName.find('.') == std::string::npos)
        found = paths::findIgnoringCase(directory, tableName + ".DBF");
    if (!found) {
        const std::string where = paths::shownPath(directory.empty() ? "." : directory);
        const std::string fault = paths::pathFault(paths::joinPath(directory, tableName));
        if (!fault.empty()) fail("table " + tableName + " in " + where + ": " + fault);
        fail("table " + tableName + " not found in " + where);
    }
    dbf = DbfFile::open(paths::joinPath(directory, *found), exclusive, false, *files);
    openIndex(*found);
    settleAtOpen();
    // The tags are read after the settle: a stopped rebuild may have left them half written.
    if (index) index->tags();
    if (indexName.empty()) return;
    if (!index || !index->hasTag(indexName))
        throw IndexError(index ? "index tag '" + indexName + "' not found in " + indexFileName
                               : "index file " + indexFileName + " not found in " + directory);
}

void Table::Impl::openIndex(const std::string& tableFile) {
    indexFileName = baseName(tableFile) + (hasLowerCaseExtension(tableFile) ? ".cdx" : ".CDX");
    if (auto cdxFile = paths::findIgnoringCase(directory, indexFileName)) {
        indexFileName = *cdxFile;
        // One open of the file (share modes refuse a second). An emptied index file (a
        // rebuild's first step where the folder forbids deleting it) opens as none: addIndex
        // fills it in place.
        const std::string path = paths::joinPath(directory, *cdxFile);
        index = cdx::StructuralIndex::open(
            files->open(path, dbf->readOnly() ? io::OpenMode::ReadOnly : io::OpenMode::ReadWrite),
            dbf->header().fields, dbf->readOnly(), exclusive,
            std::make_unique<Journal>(*files, journalPathFor(path), path));
        if (index) index->journal().setOwner(WriteGroup::journalOwner(*dbf, indexFileName));
    }
    if (!index) {
        ownJournal = std::make_unique<Journal>(*files, journalPathFor(dbf->path()), dbf->path());
        ownJournal->setOwner(WriteGroup::journalOwner(*dbf, {}));
    }
}

// What a stopped group left (a journal, records past the count, a cleared flag) is settled
// before anyone uses the table. Another program keeping a lock means a live writer, whose own
// group ends it; a settle that fails leaves the files for the next open and says why.
bool Table::Impl::noteEveryRecordKeyed() noexcept {
    try {
        index->journal().finish(dbf->headerCount());
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void Table::Impl::settleAtOpen() {
    settled.clear();
    settleFault.clear();
    if (dbf->readOnly()) return;
    try {
        if (!WriteGroup::leftSomething(*dbf, index.get(), journal())) return;
        WriteGroup settle(*dbf, index.get(), journal());
        settle.commit();
        settled.insert(settled.end(), settle.settled().begin(), settle.settled().end());
    } catch (const InUseError&) {
    } catch (const TableError& e) {
        settleFault = std::string("could not settle the table: ") + e.what();
        settled.push_back(settleFault);
    }
}

void Table::Impl::closeFiles() {
    try {
        endBatch();
    } catch (...) {
        // closing releases the locks; the next open settles what the group left
    }
    index.reset();
    ownJournal.reset();
    dbf.reset();
    state = RecordState::Browse;
    modified = false;
    recno = 0;
    knownCount = 0;
    eof = true;
    lockedRecno = 0;
    orderValid = false;
    record.clear();
    buffer.clear();
    original.clear();
}

bool Table::Impl::movePhysical(uint32_t from) {
    const uint32_t count = dbf->recordCount();
    std::string bytes;
    for (uint32_t r = from; r <= count && r != 0; ++r) {
        if (visibleAt(r, count, bytes)) {
            setCurrent(r, std::move(bytes));
            return true;
        }
    }
    return false;
}

// from: the record the cursor stands on (0: none); invisible records are stepped over.
bool Table::Impl::moveInOrder(uint32_t from) {
    const uint32_t count = dbf->recordCount();
    std::string bytes;
    for (uint32_t r = from; r != 0; r = index->next(order)) {
        if (visibleAt(r, count, bytes)) {
            setCurrent(r, std::move(bytes));
            return true;
        }
    }
    return false;
}

// After a seek or an append the cursor is placed on the current record's entry again.
bool Table::Impl::locateInOrder() {
    if (orderValid) return true;
    orderValid = index->place(order, indexName, recno, record);
    return orderValid;
}

void Table::Impl::moveFirst() {
    bool found = false;
    if (!indexName.empty()) {
        found = moveInOrder(index->first(order, indexName));
        orderValid = true;
    } else {
        found = movePhysical(1);
    }
    if (!found) {
        recno = 0;
        record.clear();
        eof = true;
    }
}

void Table::Impl::moveNext() {
    if (recno == 0) {
        eof = true;
        return;
    }
    bool found = false;
    if (!indexName.empty())
        found = locateInOrder() && moveInOrder(index->next(order));
    else
        found = movePhysical(recno + 1);
    if (!found) eof = true;  // the last record stays current
}

void Table::Impl::startInsert() {
    requireWritable();
    buffer = dbf->blankRecord();
    state = RecordState::Insert;
    modified = false;
}

void Table::Impl::startEdit() {
    requireWritable();
    if (!exclusive) {
        if (!dbf->lockRecord(recno))
            fail("record " + std::to_string(recno) + " of " + dbf->fileName() +
                 " is locked by another user");
        lockedRecno = recno;
    }
    try {
        record = dbf->readRecord(recno);
    } catch (...) {
        releaseRecordLock();
        throw;
    }
    original = buffer = record;
    state = RecordState::Edit;
    modified = false;
}

void Table::Impl::releaseRecordLock() noexcept {
    if (lockedRecno == 0) return;
    dbf->unlockRecord(lockedRecno);
    lockedRecno = 0;
}

void Table::Impl::postPending() {
    if (state == RecordState::Insert)
        postInsert();
    else if (state == RecordState::Edit)
        postEdit();
}

// Every lock before the first byte (see WriteGroup). A refusal leaves the table as it was and
// the record in insert, for the caller to cancel.
void Table::Impl::postInsert() {
    uint32_t r = 0;
    if (group) {
        r = group->append(buffer);
    } else {
        WriteGroup one(*dbf, index.get(), journal());
        r = one.append(buffer);
        one.commit();
    }
    state = RecordState::Browse;
    modified = false;
    setCurrent(r, buffer);
    orderValid = false;
}

// An edit that changes no key, of a record inside one 512-byte block, leaves the index and the
// journal alone and takes no lock but its record's.
void Table::Impl::postEdit() {
    const bool journaled = WriteGroup::editNeedsGroup(*dbf, index.get(), recno, original, buffer);
    if (group && journaled) {
        group->edit(recno, original, buffer);
    } else if (journaled) {
        WriteGroup one(*dbf, index.get(), journal());
        one.edit(recno, original, buffer);
        one.commit();
    } else {
        dbf->writeRecord(recno, buffer);
    }
    state = RecordState::Browse;
    modified = false;
    record = buffer;
    releaseRecordLock();
}

void Table::Impl::cancelPending() {
    state = RecordState::Browse;
    modified = false;
    buffer.clear();
    original.clear();
    releaseRecordLock();
}

// The first visible record of the key in tag order: deleted records keep their keys.
uint32_t Table::Impl::seekVisible(std::string_view key, std::string& bytes) {
    // A character the table cannot hold is in no record.
    if (!dbf->codePage().encode(key, keyBytes)) return 0;
    const auto hits = index->seekAll(indexName, keyBytes);
    if (hits.empty()) return 0;
    for (const uint32_t r : hits) {
        // While the table is open shared the count only grows (nobody packs it), so it is read
        // again only for a key of a record past the count read last.
        if (r > knownCount) knownCount = dbf->countForReading();
        if (visibleAt(r, knownCount, bytes)) return r;
    }
    return 0;
}

void Table::Impl::endBatch() {
    if (!group) return;
    const auto ending = std::move(group);
    ending->commit();
}

std::vector<std::string> Table::Impl::checkOnce() const {
    std::vector<std::string> problems;
    const uint32_t counted = dbf->headerCount();
    const uint64_t held = dbf->recordsFileHolds();
    if (counted != held)
        problems.push_back(dbf->fileName() + ": the header counts " + std::to_string(counted) +
                           (counted == 1 ? " record" : " records") + ", the file holds " +
                           std::to_string(held));
    auto records = checkRecords();
    problems.insert(problems.end(), records.begin(), records.end());
    if (index) {
        auto tags = index->check(TableRecords(*dbf));
        problems.insert(problems.end(), tags.begin(), tags.end());
    }
    return problems;
}

std::vector<std::string> Table::Impl::checkRecords() const {
    std::vector<std::string> problems;
    TableRecords(*dbf).forEach([&](uint32_t r, std::string_view bytes) {
        const auto flag = uint8_t(bytes[0]);
        if (flag != dbf::kRecordActive && flag != dbf::kRecordDeleted)
            problems.push_back(dbf->fileName() + ": record " + std::to_string(r) +
                               " has deletion flag " + std::to_string(flag));
        for (const auto& f : dbf->header().fields) {
            if (f.type == 'D' && !decodeDate(fieldBytes(f, bytes)))
                problems.push_back(dbf->fileName() + ": record " + std::to_string(r) + ", field " +
                                   f.name + " does not hold a date");
        }
    });
    return problems;
}

void Table::Impl::rethrowNamed() const {
    try {
        throw;
    } catch (const DateTextError&) {
        throw;
    } catch (const IndexError& e) {
        throw IndexError(component + ": " + e.what());
    } catch (const InUseError& e) {
        throw InUseError(component + ": " + e.what());
    } catch (const TableError& e) {
        throw TableError(component + ": " + e.what());
    }
}

}  // namespace kvd::tables
