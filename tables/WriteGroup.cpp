#include "WriteGroup.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <thread>

#include "DbfHeader.h"
#include "PathText.h"
#include "TableError.h"
#include "TableRecords.h"

namespace kvd::tables {

constexpr auto kKeyInFlight = std::chrono::milliseconds(50);

// The index lock is held from before the journal is read until the group ends, so nobody
// changes the index between the settle and the group's own update.
WriteGroup::WriteGroup(DbfFile& dbf, cdx::StructuralIndex* index, Journal* journal)
    : m_dbf(dbf), m_index(index), m_journal(journal) {
    m_dbf.beginBatch();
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

std::string WriteGroup::journalOwner(const DbfFile& dbf, const std::string& indexFileName) {
    std::string owner = paths::asciiLower(dbf.fileName()) + "\n" +
                        paths::asciiLower(indexFileName) + "\n" +
                        std::to_string(dbf.header().headerLength) + " " +
                        std::to_string(dbf.header().recordLength) + "\n";
    for (const auto& f : dbf.header().fields)
        owner += f.name + " " + f.type + std::to_string(f.length) + "." +
                 std::to_string(f.decimals) + "\n";
    return owner;
}

bool WriteGroup::leftSomething(const DbfFile& dbf, cdx::StructuralIndex* index,
                               const Journal* journal) {
    if (dbf.headerCount() != dbf.recordsFileHolds()) return true;
    if (journal && !journal->empty()) return true;
    if (!index) return false;
    if (!(dbf.header().flags & dbf::kFlagStructuralIndex) && !index->tags().empty()) return true;
    const Journal::Contents contents = journal->read();
    const uint32_t count = dbf.headerCount();
    if (contents.keyedKnown && contents.keyed <= count) return contents.keyed < count;
    for (const auto& tag : index->tags())
        if (index->keyCount(tag.name) != count) return true;
    return false;
}

// What the journal says of the last group: a sealed update finished where nobody wrote since;
// from lowered to the first record that may lack its keys. True when the index must be checked:
// an update that could not be finished may have left it half written, and without a known
// point the keys must be counted.
bool WriteGroup::settleJournal(uint32_t& from, std::vector<Journal::Edit>& edits) {
    Journal& journal = *m_journal;
    const Journal::Contents contents = journal.read();
    const std::string name = journal.fileName();
    m_keyedMoved = m_index && (!contents.keyedKnown || contents.keyed != from);
    bool unsure = false;
    if (!contents.foreign.empty()) {
        m_settled.push_back(name + " was set aside, not replayed: " + contents.foreign);
        unsure = true;
    } else if (contents.group &&
               std::max(contents.count, contents.durable) > m_dbf.recordsFileHolds()) {
        // Written for more records than the table holds: a table restored from a backup, or
        // another folder's journal.
        m_settled.push_back(name + " was set aside, not replayed: it names " +
                            std::to_string(std::max(contents.count, contents.durable)) +
                            " records but " + m_dbf.fileName() + " holds " +
                            std::to_string(m_dbf.recordsFileHolds()));
        unsure = true;
    } else {
        switch (m_index ? m_index->finishJournal(contents) : cdx::IndexFile::Settled::Nothing) {
            case cdx::IndexFile::Settled::Finished:
                m_settled.push_back("finished an index update that a stopped program left in " +
                                    name);
                break;
            case cdx::IndexFile::Settled::Superseded:
                m_settled.push_back("an index update left in " + name +
                                    " was not written: another program changed the index since");
                unsure = true;
                break;
            case cdx::IndexFile::Settled::Unfit:
                m_settled.push_back("an index update left in " + name +
                                    " was not written: its pages do not fit the index");
                unsure = true;
                break;
            case cdx::IndexFile::Settled::Nothing:
                break;
        }
        m_pointKnown = contents.group || (contents.keyedKnown && contents.keyed <= from);
        // Records past the last point this journal knows of are another program's appends:
        // one stopped inside its own index writes leaves a tree no key may be inserted into,
        // and a key lookup cannot tell, so the index is checked before any key goes in.
        if (contents.group) {
            const uint32_t ours =
                contents.durableKnown ? std::max(contents.count, contents.durable) : contents.count;
            if (from > ours) unsure = true;
            from = std::min(from, contents.count);
            edits = contents.edits;
        } else if (m_pointKnown) {
            if (m_dbf.recordsFileHolds() > contents.keyed) unsure = true;
            from = contents.keyed;
        } else {
            unsure = m_index && !keysAreCounted(from);
        }
    }
    journal.keepGroupPart(contents);
    return unsure;
}

bool WriteGroup::keysAreCounted(uint32_t records) const {
    for (const auto& tag : m_index->tags())
        if (m_index->keyCount(tag.name) != records) return false;
    return true;
}

// Another program's write over a half-finished update, or a stop nothing can finish: the tags
// are checked against the records and, when they do not agree, built again from them.
void WriteGroup::rebuildIfUnsound() {
    const TableRecords records(m_dbf);
    const auto problems = m_index->check(records);
    if (problems.empty()) return;
    m_index->rebuild(records);
    m_settled.push_back(m_dbf.fileName() + ": rebuilt its index (" + problems.front() + ")");
}

// A record past the whole ones is cut as torn only if nobody keyed a record from there on: an
// index entry naming one is another program's acknowledged write (it appends where the file
// ends), kept with its number; a torn record before it becomes a deleted blank one.
uint32_t WriteGroup::keepNamedRecords(uint32_t whole) {
    const auto held = uint32_t(m_dbf.recordsFileHolds());
    if (!m_index || whole >= held) return whole;
    for (const auto& tag : m_index->tags()) {
        for (const uint32_t recno : m_index->order(tag.name)) {
            if (recno <= whole || recno > held) continue;
            noteBlanked(m_dbf.blankTorn(whole + 1, held));
            return held;
        }
    }
    return whole;
}

void WriteGroup::noteBlanked(uint32_t blanked) {
    if (blanked > 0)
        m_settled.push_back(m_dbf.fileName() + ": kept " + std::to_string(blanked) +
                            " torn record(s) as deleted blank ones, so that the records after "
                            "them, another program's, keep their numbers");
}

// The records past from, and those the journal's edits name, looked up and keyed where they
// lack keys (inserting a key that is there changes nothing).
void WriteGroup::keyWhatLacksKeys(uint32_t from, uint32_t whole,
                                  const std::vector<Journal::Edit>& edits) {
    if (whole <= from && edits.empty()) return;
    if (!m_journal->groupBegun()) m_journal->beginGroup(from);
    std::string record;
    uint32_t keyed = 0;
    for (const auto& e : edits) {
        if (m_dbf.readCountedRecord(e.recno, whole, record))
            m_index->recordChanged(e.recno, e.original, record);
    }
    for (uint32_t r = from + 1; r <= whole; ++r) {
        if (m_dbf.readCountedRecord(r, whole, record) && m_index->recordAppended(r, record))
            ++keyed;
    }
    if (keyed > 0)
        m_settled.push_back(m_dbf.fileName() + ": keyed " + std::to_string(keyed) +
                            " record(s) past record " + std::to_string(from) +
                            " that lacked their keys");
}

// A rewrite a power cut tore (each 512-byte block of the record the old one's or the new one's)
// is written whole as the new one; a record that holds anything else is another program's.
void WriteGroup::completeTornRewrites(const std::vector<Journal::Edit>& edits) {
    std::string record;
    for (const auto& e : edits) {
        if (!m_dbf.readCountedRecord(e.recno, m_dbf.batchCount(), record)) continue;
        if (record == e.after || record == e.original) continue;
        if (!m_dbf.isBlockMix(e.recno, record, e.original, e.after)) continue;
        m_dbf.writeRecord(e.recno, e.after);
        m_settled.push_back(m_dbf.fileName() + ": record " + std::to_string(e.recno) +
                            ", torn by a stop while it was rewritten, is written whole");
    }
}

// Whether every record in (from, whole] has its keys: one lookup a record a tag.
bool WriteGroup::keysPresent(uint32_t from, uint32_t whole) const {
    std::string record;
    for (uint32_t r = from + 1; r <= whole; ++r) {
        if (!m_dbf.readCountedRecord(r, whole, record)) continue;
        for (const auto& tag : m_index->tags()) {
            cdx::TagCursor cursor;
            if (!m_index->place(cursor, tag.name, r, record)) return false;
        }
    }
    return true;
}

// Another program that has the table open counts its record under the header lock, then takes
// the index lock for its key: the index lock is given up for a while (the header lock kept, so nothing new is
// appended), long enough for its retry on that lock, so that a key in flight lands before this
// group looks for what is missing or keys it itself.
void WriteGroup::letKeysInFlightLand() {
    m_index->releaseHold();
    std::this_thread::sleep_for(kKeyInFlight);
    m_index->holdForUpdate();
}

void WriteGroup::settle() {
    uint32_t from = m_dbf.batchCount();
    std::vector<Journal::Edit> edits;
    const bool unsure = m_journal && settleJournal(from, edits);
    if (m_index) m_index->requireUpdatable();  // before anything of the table is written
    completeTornRewrites(edits);
    const uint32_t whole = keepNamedRecords(m_dbf.wholeRecordsPast(m_dbf.batchCount()));
    auto taken = m_dbf.takeIn(whole);
    m_settled.insert(m_settled.end(), taken.begin(), taken.end());
    // Counted by another program past a record of ours a power cut tore (it appends where the
    // file ends). Only past a point our journal knows: older records are left as they are.
    if (whole > from && m_pointKnown) noteBlanked(m_dbf.blankTorn(from + 1, whole));
    if (!m_index) return;
    if ((unsure || !keysPresent(from, whole)) && m_dbf.openElsewhere()) letKeysInFlightLand();
    // Another program's append in flight keeps its record's lock until its key is in: its
    // record is neither damage nor ours to key, and the next group looks again.
    const bool inFlight = whole > from && m_dbf.anyRecordLocked();
    if (inFlight) m_keyedUpTo = from;
    try {
        if (unsure && !inFlight) rebuildIfUnsound();
        m_index->beginBatch();
        keyWhatLacksKeys(from, inFlight ? from : whole, edits);
    } catch (const IndexError& e) {
        // A damaged page met on the way down is never written into: the tags are built again
        // from the records, under the locks this group holds.
        m_index->cancelBatch();
        m_index->rebuild(TableRecords(m_dbf));
        m_settled.push_back(m_dbf.fileName() + ": rebuilt its index (" + e.what() + ")");
        m_index->beginBatch();
    }
    if (!(m_dbf.header().flags & dbf::kFlagStructuralIndex) && !m_index->tags().empty()) {
        m_dbf.markStructuralIndex();
        m_settled.push_back(m_dbf.fileName() + ": the flag that names its index is set again");
    }
}

bool WriteGroup::editNeedsGroup(const DbfFile& dbf, const cdx::StructuralIndex* index,
                                uint32_t recno, std::string_view original,
                                std::string_view record) {
    return (index && index->keysChange(original, record)) || dbf.spansBlocks(recno);
}

void WriteGroup::beginJournal() {
    if (m_journal && !m_journal->groupBegun()) m_journal->beginGroup(m_dbf.batchCount());
}

// Appends need the journal only for their keys: without an index, the settle counts whole
// records past the count and cuts a torn one.
uint32_t WriteGroup::append(std::string_view record) {
    if (m_index) beginJournal();
    try {
        const uint32_t recno = m_dbf.appendInBatch(record);
        m_appended = true;
        if (m_index) m_index->recordAppended(recno, record);
        return recno;
    } catch (...) {
        m_stepFailed = true;
        throw;
    }
}

void WriteGroup::edit(uint32_t recno, std::string_view original, std::string_view record) {
    if (m_journal) {
        beginJournal();
        m_journal->noteEdit(recno, original, record);
    }
    try {
        if (m_journal)
            m_dbf.deferRewrite(recno, record);
        else
            m_dbf.writeRecord(recno, record);
        if (m_index) m_index->recordChanged(recno, original, record);
    } catch (...) {
        m_stepFailed = true;
        throw;
    }
}

void WriteGroup::commit() {
    if (m_dbf.hasDeferred()) {
        m_journal->flushEdits();
        m_dbf.writeDeferred();
    }
    m_dbf.flushBatch();
    if (m_journal && m_journal->groupBegun()) m_journal->noteDurable(m_dbf.batchCount());
    if (m_index) m_index->endBatch();
    // The count names only records the journal's R frame put on disk first (the seal flushed it).
    assert(!m_index || !m_appended || m_journal->durableSealed());
    m_dbf.endBatch();
    m_done = true;
    if (!m_journal) return;
    // A step that failed half way may have written a record without its keys: the journal
    // stays for the next group's settle, which gives them.
    if (!m_stepFailed && (m_journal->groupBegun() || m_keyedMoved)) {
        try {
            m_journal->finish(std::min(m_keyedUpTo, m_dbf.batchCount()));
        } catch (const TableError& e) {
            // Everything of the group is on disk: the next open reads the journal again and
            // finds nothing left to write.
            m_settled.push_back(std::string("the writes are on disk, but the journal was not "
                                            "brought up to date: ") +
                                e.what());
        }
    }
    if (m_index) m_index->releaseHold();
}

}  // namespace kvd::tables
