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
    if (!found)
        fail("table " + tableName + " not found in " + (directory.empty() ? "." : directory));
    dbf = DbfFile::open(paths::joinPath(directory, *found), exclusive);
    openIndex(*found);
}

void Table::Impl::openIndex(const std::string& tableFile) {
    indexFileName = baseName(tableFile) + (hasLowerCaseExtension(tableFile) ? ".cdx" : ".CDX");
    if (auto cdxFile = paths::findIgnoringCase(directory, indexFileName)) {
        indexFileName = *cdxFile;
        index = cdx::StructuralIndex::open(paths::joinPath(directory, *cdxFile),
                                           dbf->header().fields, dbf->readOnly(), exclusive);
    }
    if (indexName.empty()) return;
    if (!index || !index->hasTag(indexName))
        throw IndexError("index tag '" + indexName + "' not found in " + indexFileName);
}

void Table::Impl::closeFiles() {
    try {
        endBatch();
    } catch (...) {
        // closing releases the locks; records past the count are ignored by readers
    }
    index.reset();
    dbf.reset();
    state = RecordState::Browse;
    modified = false;
    recno = 0;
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

void Table::Impl::holdIndexForUpdate() {
    index->holdForUpdate();
}

void Table::Impl::releaseIndexHold() noexcept {
    index->releaseHold();
}

// Every lock before the first byte: the header and the new record's lock, then the index.
// A refusal leaves the table as it was and the record in insert, for the caller to cancel.
void Table::Impl::postInsert() {
    uint32_t r = 0;
    struct Release {
        Impl& impl;
        uint32_t recno = 0;
        bool index = false;
        ~Release() {
            if (index) impl.releaseIndexHold();
            if (recno) {
                impl.dbf->unlockHeader();
                impl.dbf->unlockRecord(recno);
            }
        }
    } release{*this};
    if (batch) {
        // The batch holds the header and index locks; the record's byte is locked meanwhile.
        r = dbf->appendInBatch(buffer);
    } else {
        r = dbf->reserveAppend();
        release.recno = r;
        if (index) {
            holdIndexForUpdate();
            release.index = true;
        }
        dbf->writeAppended(r, buffer);
    }
    state = RecordState::Browse;
    modified = false;
    setCurrent(r, buffer);
    orderValid = false;
    if (index) index->recordAppended(r, record);
}

// An edit that changes no key leaves the index alone and takes no index lock.
void Table::Impl::postEdit() {
    const bool keysChange = index && index->keysChange(original, buffer);
    if (keysChange) holdIndexForUpdate();
    struct Release {
        Impl& impl;
        bool index;
        ~Release() {
            if (index) impl.releaseIndexHold();
        }
    } release{*this, keysChange};
    if (batch && std::none_of(batchOriginals.begin(), batchOriginals.end(),
                              [&](const auto& kept) { return kept.first == recno; }))
        batchOriginals.emplace_back(recno, original);
    dbf->writeRecord(recno, buffer);
    state = RecordState::Browse;
    modified = false;
    record = buffer;
    releaseRecordLock();
    if (keysChange) index->recordChanged(recno, original, record);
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
    const auto keyBytes = dbf->codePage().encode(key);
    if (!keyBytes) return 0;  // a character the table cannot hold is in no record
    const auto hits = index->seekAll(indexName, *keyBytes);
    if (hits.empty()) return 0;
    const uint32_t count = dbf->countForReading();
    for (const uint32_t r : hits) {
        if (visibleAt(r, count, bytes)) return r;
    }
    return 0;
}

// The index's batch ends first: its counter step then covers every key, and the count written
// after it names records whose keys are already in place.
void Table::Impl::endBatch() {
    if (!batch) return;
    batch = false;
    batchOriginals.clear();
    try {
        if (index) index->endBatch();
    } catch (...) {
        // The keys are as before the batch: its records must not be counted either.
        try {
            dbf->cancelBatch();
        } catch (...) {
        }
        throw;
    }
    dbf->endBatch();
}

// Best effort: the failure that led here is the one to report.
void Table::Impl::cancelBatch() noexcept {
    if (!batch) return;
    batch = false;
    cancelPending();
    try {
        for (const auto& [r, bytes] : batchOriginals) dbf->writeRecord(r, bytes);
    } catch (...) {
    }
    batchOriginals.clear();
    if (index) index->cancelBatch();
    try {
        dbf->cancelBatch();
    } catch (...) {
    }
    orderValid = false;
}

std::vector<std::string> Table::Impl::checkOnce() const {
    std::vector<std::string> problems;
    const uint32_t counted = dbf->headerCount();
    const uint64_t held = dbf->recordsFileHolds();
    if (counted != held)
        problems.push_back(dbf->fileName() + ": the header counts " + std::to_string(counted) +
                           " records, the file holds " + std::to_string(held));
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
