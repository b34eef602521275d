/*
 * Runs a set of record writes on a table and its index as one group. Construction opens the
 * table's batch, takes the index hold and settles what an earlier group left, so new writes start
 * from a settled state. Appends and edits then write the record first and its keys second, with
 * the journal begun before either. The group ends in commit, or in the destructor, which abandons
 * whatever was not committed.
 */
#include "WriteGroup.h"

#include <algorithm>
#include <cstdint>

#include "DbfHeader.h"

namespace kvd::tables {

// The index lock is held from before the journal is read until the group ends, so nobody
// changes the index between the settle and the group's own update.
WriteGroup::WriteGroup(DbfFile& dbf, cdx::StructuralIndex* index) : m_dbf(dbf), m_index(index) {
    m_dbf.beginBatch();
    // A constructor that throws never reaches the destructor, so each stage undoes by hand just
    // what has been taken so far: here the table's batch alone, after a failed settle the index
    // hold as well.
    try {
        if (m_index) m_index->holdForUpdate();
    } catch (...) {
        m_dbf.abandonBatch();
        throw;
    }
    try {
        settle();
    } catch (...) {
        release();
        throw;
    }
}

// The done flag is set at the very end of commit, so a commit that throws half way is released
// here too.
WriteGroup::~WriteGroup() {
    if (!m_done) release();
}

void WriteGroup::release() noexcept {
    if (m_index) {
        m_index->cancelBatch();
        m_index->releaseHold();
    }
    m_dbf.abandonBatch();
}

std::string WriteGroup::settledLine(const Journal& journal, cdx::IndexFile::Settled settled) {
    // A path without a slash works too: npos + 1 wraps to 0 and the whole path is the name.
    const std::string name = journal.path().substr(journal.path().find_last_of('/') + 1);
    switch (settled) {
        case cdx::IndexFile::Settled::Finished:
            return "finished an index update that a stopped program left in " + name;
        case cdx::IndexFile::Settled::Superseded:
            return "an index update left in " + name +
                   " was not written: another program changed the index since; check the "
                   "table (kvdtables check)";
        case cdx::IndexFile::Settled::Nothing:
            break;
    }
    return {};
}

void WriteGroup::settleJournal(uint32_t& from, std::vector<Journal::Edit>& edits,
                               uint32_t& trusted) {
    Journal& journal = m_index->journal();
    if (journal.empty()) return;
    const Journal::Contents contents = journal.read();
    if (const auto line = settledLine(journal, m_index->finishJournal(contents)); !line.empty())
        m_settled.push_back(line);
    journal.keepGroupPart(contents);
    if (contents.group) {
        from = std::min(from, contents.count);
        // After a restart, records the group never flushed may be torn; they were never
        // acknowledged, and no program that saw them is still running.
        if (!contents.sameBoot) trusted = std::max({from, contents.durable, m_dbf.batchCount()});
    }
    edits = contents.edits;
}

void WriteGroup::settle() {
    uint32_t from = m_dbf.batchCount();
    uint32_t trusted = UINT32_MAX;
    std::vector<Journal::Edit> edits;
    if (m_index) {
        settleJournal(from, edits, trusted);
        m_index->beginBatch();
    }
    const uint32_t whole = std::min(trusted, m_dbf.wholeRecordsPast(m_dbf.batchCount()));
    if (m_index && (whole > from || !edits.empty())) {
        // Begun at from, not at the batch count, so the journal covers the older records whose
        // keys are added below.
        if (!m_index->journal().groupBegun()) m_index->journal().beginGroup(from);
        std::string record;
        for (const auto& e : edits) {
            // The file is read again because the journal holds only the bytes before the edit; the
            // keys must match what the record holds now.
            if (m_dbf.readCountedRecord(e.recno, whole, record))
                m_index->recordChanged(e.recno, e.original, record);
        }
        for (uint32_t r = from + 1; r <= whole; ++r) {
            if (m_dbf.readCountedRecord(r, whole, record)) m_index->recordAppended(r, record);
        }
        if (whole > from)
            m_settled.push_back(m_dbf.fileName() + ": made sure records " +
                                std::to_string(from + 1) + " to " + std::to_string(whole) +
                                " have their keys");
    }
    auto taken = m_dbf.takeIn(whole);
    m_settled.insert(m_settled.end(), taken.begin(), taken.end());
    if (m_index && !(m_dbf.header().flags & dbf::kFlagStructuralIndex) &&
        !m_index->tags().empty()) {
        m_dbf.markStructuralIndex();
        m_settled.push_back(m_dbf.fileName() + ": the flag that names its index is set again");
    }
}

void WriteGroup::beginJournal() {
    // Must run before the append, while the batch count still excludes the new record.
    if (m_index && !m_index->journal().groupBegun())
        m_index->journal().beginGroup(m_dbf.batchCount());
}

uint32_t WriteGroup::append(std::string_view record) {
    beginJournal();
    try {
        const uint32_t recno = m_dbf.appendInBatch(record);
        if (m_index) m_index->recordAppended(recno, record);
        return recno;
    } catch (...) {
        m_stepFailed = true;
        throw;
    }
}

void WriteGroup::edit(uint32_t recno, std::string_view original, std::string_view record) {
    if (m_index) {
        beginJournal();
        // Noted before the write, which overwrites the only other copy of the bytes the old keys
        // came from.
        m_index->journal().noteEdit(recno, original);
    }
    try {
        m_dbf.writeRecord(recno, record);
        if (m_index) m_index->recordChanged(recno, original, record);
    } catch (...) {
        m_stepFailed = true;
        throw;
    }
}

void WriteGroup::commit() {
    // Records are flushed before the journal calls them durable and before the index batch ends;
    // the journal is cleared only after both batches have ended.
    m_dbf.flushBatch();
    if (m_index) {
        if (m_index->journal().groupBegun()) m_index->journal().noteDurable(m_dbf.batchCount());
        m_index->endBatch();
    }
    m_dbf.endBatch();
    if (m_index) {
        // A step that failed half way may have written a record without its keys: the
        // journal stays for the next group's settle, which gives them.
        if (!m_stepFailed) m_index->journal().clear();
        m_index->releaseHold();
    }
    m_done = true;
}

}  // namespace kvd::tables
