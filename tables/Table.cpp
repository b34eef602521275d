// The public operations of Table; the state and the steps behind them live in TableImpl.
#include "Table.h"

#include <chrono>
#include <thread>
#include <utility>

#include "DateText.h"
#include "FieldCodec.h"
#include "TableImpl.h"
#include "TableRecords.h"

namespace kvd::tables {
namespace {

// encodeFault puts the text and the field in front of this, while textFault returns it alone, so
// it has to read as a message by itself.
std::string missingCharacter(int codePage) {
    return "code page " + std::to_string(codePage) + " has no such character";
}

// Callers come here only once a fault other than None is known; a fault without a case of its own
// falls to the default, which blames the field's type. The limits quoted are the field's own:
// 1234567 refused as too wide by a field X of length 5 with 2 decimals gives "'1234567' does not
// fit field X (5 characters, 2 decimals)".
std::string encodeFault(EncodeFault fault, const FieldInfo& f, std::string_view text,
                        int codePage) {
    const std::string quoted = "'" + std::string(text) + "'";
    switch (fault) {
        case EncodeFault::NotRepresentable:
            return "text " + quoted + " cannot be stored in field " + f.name + ": " +
                   missingCharacter(codePage);
        case EncodeFault::NotANumber:
            return quoted + " is not a number (field " + f.name + ")";
        case EncodeFault::TooWide:
            return quoted + " does not fit field " + f.name + " (" + std::to_string(f.length) +
                   " characters, " + std::to_string(f.decimals) + " decimals)";
        case EncodeFault::NotALogical:
            return quoted + " is not a logical value (field " + f.name + ")";
        default:
            return std::string("field ") + f.name + " of type '" + f.type +
                   "' cannot be written as text";
    }
}

}  // namespace

Table::Table(std::string componentName) : m_impl(std::make_unique<Impl>()) {
    m_impl->component = std::move(componentName);
}

// An exception leaving a destructor would end the program, so whatever close throws is dropped
// here. A caller who needs to know calls close first.
Table::~Table() {
    try {
        close();
    } catch (...) {
    }
}

const std::string& Table::componentName() const {
    return m_impl->component;
}

// The function-level try hands whatever the body throws to rethrowNamed, which puts the component
// name before a table error and lets other exceptions, and DateTextError, through unchanged. It
// never returns, so operations with a result need no return after it.
void Table::setDatabaseName(std::string directory) try {
    m_impl->requireClosed();
    m_impl->databaseName = std::move(directory);
} catch (...) {
    m_impl->rethrowNamed();
}

void Table::setTableName(std::string fileName) try {
    m_impl->requireClosed();
    m_impl->tableName = std::move(fileName);
} catch (...) {
    m_impl->rethrowNamed();
}

// openFiles opens the file with this value and startEdit skips the record lock while it is true.
// The two must agree as long as the table is open, hence the closed table.
void Table::setExclusive(bool exclusive) try {
    m_impl->requireClosed();
    m_impl->exclusive = exclusive;
} catch (...) {
    m_impl->rethrowNamed();
}

// An empty name means physical record order. With a name, open fails when the index file or the
// tag is not there.
void Table::setIndexName(std::string tagName) try {
    m_impl->requireClosed();
    m_impl->indexName = std::move(tagName);
} catch (...) {
    m_impl->rethrowNamed();
}

const std::string& Table::databaseName() const {
    return m_impl->databaseName;
}
bool Table::exclusive() const {
    return m_impl->exclusive;
}

// Opening an open table does nothing and keeps its position.
void Table::open() try {
    if (m_impl->dbf) return;
    try {
        m_impl->openFiles();
        m_impl->moveFirst();
    } catch (...) {
        // Runs before the outer handler adds the name: what was opened so far is let go, so the
        // table counts as closed again and its settings can be changed for another try.
        m_impl->closeFiles();
        throw;
    }
} catch (...) {
    m_impl->rethrowNamed();
}

// A pending insert or edit is discarded, not posted. An open batch is committed inside closeFiles,
// which swallows a failure, so a caller who must hear of one calls endBatch first.
void Table::close() try {
    if (!m_impl->dbf) return;
    try {
        m_impl->cancelPending();
    } catch (...) {
        m_impl->closeFiles();  // closing the file releases its locks anyway
        throw;
    }
    m_impl->closeFiles();
} catch (...) {
    m_impl->rethrowNamed();
}

bool Table::active() const {
    return m_impl->dbf != nullptr;
}
RecordState Table::state() const {
    return m_impl->state;
}
bool Table::modified() const {
    return m_impl->modified;
}

void Table::first() try {
    m_impl->requireActive();
    m_impl->checkBrowseMode();
    m_impl->moveFirst();
} catch (...) {
    m_impl->rethrowNamed();
}

void Table::next() try {
    m_impl->requireActive();
    m_impl->checkBrowseMode();
    m_impl->moveNext();
} catch (...) {
    m_impl->rethrowNamed();
}

// Moving past the last visible record sets this but keeps that record current: recordNumber still
// gives it and its fields can still be read. Only a table with nothing visible has record number 0
// as well.
bool Table::eof() const {
    return m_impl->eof;
}
uint32_t Table::recordNumber() const {
    return m_impl->recno;
}

uint32_t Table::recordCount() const try {
    m_impl->requireActive();
    return m_impl->dbf->recordCount();
} catch (...) {
    m_impl->rethrowNamed();
}

// During an insert or edit the call changes nothing. With no current record there is nothing to
// lock or read, so an insert starts instead.
void Table::edit() try {
    m_impl->requireActive();
    if (m_impl->state != RecordState::Browse) return;
    if (m_impl->recno == 0)
        m_impl->startInsert();
    else
        m_impl->startEdit();
} catch (...) {
    m_impl->rethrowNamed();
}

void Table::append() try {
    m_impl->requireActive();
    m_impl->checkBrowseMode();
    m_impl->startInsert();
} catch (...) {
    m_impl->rethrowNamed();
}

// In browse state there is nothing to write. When the write throws, the state and the buffer stay
// as they were, and an edited record stays locked, until the caller posts again or cancels.
void Table::post() try {
    m_impl->requireActive();
    m_impl->postPending();
} catch (...) {
    m_impl->rethrowNamed();
}

void Table::cancel() try {
    m_impl->requireActive();
    m_impl->cancelPending();
} catch (...) {
    m_impl->rethrowNamed();
}

// While the group exists, postInsert and postEdit hand it their journaled writes instead of
// committing each one alone. A second call keeps the group already open.
void Table::beginBatch() try {
    m_impl->requireActive();
    m_impl->requireWritable();
    m_impl->checkBrowseMode();
    Impl& d = *m_impl;
    if (d.group) return;
    d.group = std::make_unique<WriteGroup>(*d.dbf, d.index.get(), d.journal());
} catch (...) {
    m_impl->rethrowNamed();
}

// The group is taken out of the table before it commits, so it is gone even when the commit
// throws: a second call does nothing rather than try again.
void Table::endBatch() try {
    m_impl->requireActive();
    m_impl->checkBrowseMode();
    m_impl->endBatch();
} catch (...) {
    m_impl->rethrowNamed();
}

// Holds what the settle at open mended, or why it failed. Closing does not clear it; the next
// settle does.
const std::vector<std::string>& Table::settled() const {
    return m_impl->settled;
}

std::vector<std::string> Table::writeFaults() const try {
    m_impl->requireActive();
    const Impl& d = *m_impl;
    std::vector<std::string> faults;
    if (d.dbf->readOnly()) faults.push_back(d.dbf->path() + " cannot be written");
    if (const Journal* journal = d.journal()) {
        if (auto fault = journal->writeFault(); !fault.empty()) faults.push_back(std::move(fault));
    }
    if (!d.settleFault.empty()) faults.push_back(d.settleFault);
    return faults;
} catch (...) {
    m_impl->rethrowNamed();
}

void Table::setFileOpener(io::FileOpener& files) try {
    m_impl->requireClosed();
    // Only the address is kept, so the opener must outlive the table's use of it: openFiles and
    // addIndex both open files through it.
    m_impl->files = &files;
} catch (...) {
    m_impl->rethrowNamed();
}

// A miss leaves the current record, its bytes and eof as they were. Record numbers start at 1, so
// 0 can stand for not found.
bool Table::seek(std::string_view key) try {
    m_impl->requireActive();
    m_impl->checkBrowseMode();
    if (m_impl->indexName.empty()) m_impl->fail("seek needs a selected index tag");
    const uint32_t found = m_impl->seekVisible(key, m_impl->sought);
    if (found == 0) return false;
    // seekVisible has already read the record into sought, so no second read is needed. The
    // exchange passes those bytes on and leaves the old record's string in sought for the next
    // seek to fill.
    m_impl->setCurrent(found, std::exchange(m_impl->sought, std::move(m_impl->record)));
    // The order cursor still stands where it was before the seek. Cleared, this makes moveNext
    // place it on the found record first; otherwise next would go on from the old entry.
    m_impl->orderValid = false;
    return true;
} catch (...) {
    m_impl->rethrowNamed();
}

// The list belongs to the open file, so a reference to it must not be kept past close.
const std::vector<FieldInfo>& Table::fields() const try {
    m_impl->requireActive();
    return m_impl->dbf->header().fields;
} catch (...) {
    m_impl->rethrowNamed();
}

std::string Table::fieldText(std::string_view name) const try {
    m_impl->requireActive();
    const FieldInfo& f = m_impl->field(name);
    const std::string_view bytes = m_impl->currentBytes();
    if (bytes.empty()) return {};
    return decodeText(f, fieldBytes(f, bytes), m_impl->dbf->codePage());
} catch (...) {
    m_impl->rethrowNamed();
}

Date Table::fieldDate(std::string_view name) const try {
    m_impl->requireActive();
    const FieldInfo& f = m_impl->field(name);
    const std::string_view bytes = m_impl->currentBytes();
    // This comes before the type checks, so without a current record even a numeric field gives a
    // null date and no error.
    if (bytes.empty()) return {};
    if (f.type == 'C') {
        const std::string text = decodeText(f, fieldBytes(f, bytes), m_impl->dbf->codePage());
        return text.empty() ? Date{} : dateFromText(text);
    }
    if (f.type != 'D') m_impl->fail("field " + f.name + " cannot be read as a date");
    const auto date = decodeDate(fieldBytes(f, bytes));
    if (!date)
        m_impl->fail("field " + f.name + " of record " + std::to_string(m_impl->recno) + " of " +
                     m_impl->dbf->fileName() + " does not hold a date");
    return *date;
} catch (...) {
    m_impl->rethrowNamed();
}

// The text and date setters lead to each other (a date field takes date text, a character
// field a date's text): both go through these, so an error is named once.
void Table::Impl::storeText(const FieldInfo& f, std::string_view text) {
    // The calls between the two setters end after one step: storeDate finishes a date field itself
    // and sends only character fields here, and those pass this branch. Empty text becomes a null
    // date without being parsed.
    if (f.type == 'D') {
        storeDate(f, text.empty() ? Date{} : dateFromText(text));
        return;
    }
    const Encoded encoded = encodeText(f, text, dbf->codePage());
    // The buffer is touched only after this, so refused text leaves both the field and the
    // modified mark alone.
    if (encoded.fault != EncodeFault::None)
        fail(encodeFault(encoded.fault, f, text, dbf->codePage().number()));
    // The encoded bytes must be exactly the field's length: a shorter or longer value would shift
    // every field behind it.
    buffer.replace(f.offset, f.length, encoded.bytes);
    modified = true;
}

void Table::Impl::storeDate(const FieldInfo& f, Date date) {
    // Checked before the branch on type, so a character field refuses an impossible date just as a
    // date field does. A null date passes, since that is how a field is emptied.
    if (!date.isNull() && !isValidDate(date))
        fail(std::to_string(date.year) + "-" + std::to_string(date.month) + "-" +
             std::to_string(date.day) + " is not a valid date (field " + f.name + ")");
    if (f.type == 'C') {
        storeText(f, formatDateText(date));
        return;
    }
    if (f.type != 'D') fail("field " + f.name + " cannot be written as a date");
    buffer.replace(f.offset, f.length, encodeDate(date));
    modified = true;
}

void Table::setFieldText(std::string_view name, std::string_view text) try {
    m_impl->requireActive();
    const FieldInfo& f = m_impl->field(name);
    m_impl->requireEditing();
    m_impl->storeText(f, text);
} catch (...) {
    m_impl->rethrowNamed();
}

void Table::setFieldDate(std::string_view name, Date date) try {
    m_impl->requireActive();
    const FieldInfo& f = m_impl->field(name);
    m_impl->requireEditing();
    m_impl->storeDate(f, date);
} catch (...) {
    m_impl->rethrowNamed();
}

// Asks in advance whether the text could be stored whole; an empty answer means yes. Nothing is
// written, so no insert or edit need be under way. A date field is an error of the caller and
// throws.
std::string Table::textFault(std::string_view name, std::string_view text) const try {
    m_impl->requireActive();
    const FieldInfo& f = m_impl->field(name);
    if (f.type == 'D') m_impl->fail("field " + f.name + " is a date field");
    const CodePage& codePage = m_impl->dbf->codePage();
    if (f.type != 'C') {
        const Encoded encoded = encodeText(f, text, codePage);
        return encoded.fault == EncodeFault::None
                   ? std::string()
                   : encodeFault(encoded.fault, f, text, codePage.number());
    }
    // One byte a character in every code page the engine keeps: whole when the bytes fit.
    const size_t end = text.find_last_not_of(' ');
    // Trailing spaces do not count against the length: "abc" with three spaces after it gives end
    // 2, so three characters are measured and a field of length 3 holds them. Text of spaces alone
    // gives npos and counts as empty.
    const std::string_view whole = end == std::string_view::npos ? "" : text.substr(0, end + 1);
    const auto bytes = codePage.encode(whole);
    if (!bytes) return missingCharacter(codePage.number());
    if (bytes->size() > f.length)
        return "field " + f.name + " holds only " + std::to_string(f.length) + " characters";
    return {};
} catch (...) {
    m_impl->rethrowNamed();
}

void Table::addIndex(const std::string& tagName, const std::string& expression) try {
    m_impl->requireActive();
    m_impl->requireNoGroup("adding an index");
    if (!m_impl->exclusive) m_impl->fail("adding an index needs the table opened exclusively");
    m_impl->requireWritable();
    m_impl->checkBrowseMode();
    Impl& d = *m_impl;
    if (!d.index)
        d.index =
            cdx::StructuralIndex::create(*d.files, paths::joinPath(d.directory, d.indexFileName),
                                         d.dbf->header().fields, true, d.dbf->path());
    d.index->journal().setOwner(WriteGroup::journalOwner(*d.dbf, d.indexFileName));
    d.ownJournal.reset();  // the same file: the index's journal takes it over
    d.index->addTag(tagName, expression, TableRecords(*d.dbf));
    // Set only after the tag is built, so a failed addTag does not mark the header. LockScheme
    // reads this flag too, to choose between one lock scheme and both.
    if (!(d.dbf->header().flags & dbf::kFlagStructuralIndex)) d.dbf->markStructuralIndex();
    d.noteEveryRecordKeyed();
    d.orderValid = false;
} catch (...) {
    m_impl->rethrowNamed();
}

std::vector<std::string> Table::reindex() try {
    m_impl->requireActive();
    m_impl->requireNoGroup("a reindex");
    m_impl->checkBrowseMode();
    Impl& d = *m_impl;
    if (!d.index) d.fail(d.dbf->fileName() + " has no structural index");
    d.requireWritable();
    std::vector<std::string> mended;
    // Held over the count, the rebuild and the journal note, so that all three speak of the same
    // records; both ways out release it.
    d.dbf->lockHeader();
    try {
        // Settled before the rebuild because noteEveryRecordKeyed finishes the journal at the
        // header's count, which must be the count the new keys were built for.
        mended = d.dbf->settleCount();
        d.index->rebuild(TableRecords(*d.dbf));
        if (!d.noteEveryRecordKeyed())
            mended.push_back(
                "the index is rebuilt, but its journal was not brought up to date: "
                "the next open counts the keys");
    } catch (...) {
        d.dbf->unlockHeader();
        throw;
    }
    d.dbf->unlockHeader();
    d.orderValid = false;
    return mended;
} catch (...) {
    m_impl->rethrowNamed();
}

constexpr auto kSecondLookDelay = std::chrono::milliseconds(50);

// Another program writes a record under its record lock, then updates the index: a fault seen
// once may be an update in flight. One is reported only when a second look sees it again with
// nothing moved in between and no record locked elsewhere; otherwise the table is in use.
std::vector<std::string> Table::check() const try {
    m_impl->requireActive();
    m_impl->requireNoGroup("a check");
    const Impl& d = *m_impl;
    // The counts and the index's change counter are compared along with the problems, so a writer
    // at work shows even when both looks word their faults alike.
    struct Look {
        std::vector<std::string> problems;
        uint32_t count = 0;
        uint64_t held = 0;
        uint32_t keys = 0;
        bool operator==(const Look&) const = default;
    };
    // The shared header lock covers one look only. It is released before the pause, so that a
    // writer waiting for it can finish.
    const auto look = [&d] {
        d.dbf->lockHeader(io::LockKind::Shared);
        try {
            Look seen{d.checkOnce(), d.dbf->headerCount(), d.dbf->recordsFileHolds(),
                      d.index ? d.index->changeCounter() : 0};
            d.dbf->unlockHeader();
            return seen;
        } catch (...) {
            d.dbf->unlockHeader();
            throw;
        }
    };
    const Look first = look();
    if (first.problems.empty()) return {};
    // Nobody else has the table open: nothing is in flight, and the first look stands.
    if (!d.dbf->openElsewhere() && !d.dbf->anyRecordLocked()) return first.problems;
    // Long enough for another program that appends without a record lock to retry its index
    // lock (a few ms) and write the key that the first look missed.
    std::this_thread::sleep_for(kSecondLookDelay);
    const Look second = look();
    if (second.problems.empty()) return {};
    // Say the first look finds 10 records counted and 11 held. If the second finds 11 and 11, the
    // fault was an append in flight and the answer is empty; 11 and 12 means someone is still
    // writing, so the table is in use; 10 and 11 again, with no record locked, is reported.
    if (!(first == second) || d.dbf->anyRecordLocked())
        throw InUseError(d.dbf->fileName() +
                         " is being changed by another program; check it again later");
    return second.problems;
} catch (...) {
    m_impl->rethrowNamed();
}

uint32_t Table::keyCount() const try {
    m_impl->requireActive();
    if (m_impl->indexName.empty()) m_impl->fail("counting keys needs a selected index tag");
    return m_impl->index->keyCount(m_impl->indexName);
} catch (...) {
    m_impl->rethrowNamed();
}

bool Table::tagHolds(uint32_t recno) const try {
    m_impl->requireActive();
    if (m_impl->indexName.empty())
        m_impl->fail("finding a record's key needs a selected index tag");
    cdx::TagCursor cursor;
    // A cursor of its own keeps the table's position in the tag order untouched. The key is sought
    // from the record's bytes as read now, not from the current record.
    return m_impl->index->place(cursor, m_impl->indexName, recno, m_impl->dbf->readRecord(recno));
} catch (...) {
    m_impl->rethrowNamed();
}

std::vector<std::string> Table::tagNames() const try {
    m_impl->requireActive();
    std::vector<std::string> names;
    if (!m_impl->index) return names;
    for (const auto& tag : m_impl->index->tags()) names.push_back(tag.name);
    return names;
} catch (...) {
    m_impl->rethrowNamed();
}

// The epoch that lets blocks be kept comes from the index, so without one the call has no effect.
void Table::beginReads() try {
    m_impl->requireActive();
    if (m_impl->index) m_impl->index->beginReads();
} catch (...) {
    m_impl->rethrowNamed();
}

// Does not require an open table and throws nothing, so it can stand in cleanup code, even after
// close. Epoch 0 means that no blocks are kept.
void Table::endReads() noexcept {
    if (m_impl->dbf && m_impl->index) m_impl->index->endReads();
    if (m_impl->dbf) m_impl->dbf->keepBlocksFor(0);
}

}  // namespace kvd::tables
