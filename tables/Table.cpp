// The public operations of Table; the state and the steps behind them live in TableImpl.
#include "Table.h"

#include <chrono>
#include <thread>

#include "DateText.h"
#include "FieldCodec.h"
#include "TableImpl.h"
#include "TableRecords.h"

namespace kvd::tables {
namespace {

std::string missingCharacter(int codePage) {
    return "code page " + std::to_string(codePage) + " has no such character";
}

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

Table::~Table() {
    try {
        close();
    } catch (...) {
    }
}

const std::string& Table::componentName() const {
    return m_impl->component;
}

void Table::setDatabaseName(std::string directory) {
    m_impl->requireClosed();
    m_impl->databaseName = std::move(directory);
}

void Table::setTableName(std::string fileName) {
    m_impl->requireClosed();
    m_impl->tableName = std::move(fileName);
}

void Table::setExclusive(bool exclusive) {
    m_impl->requireClosed();
    m_impl->exclusive = exclusive;
}

void Table::setIndexName(std::string tagName) {
    m_impl->requireClosed();
    m_impl->indexName = std::move(tagName);
}

const std::string& Table::databaseName() const {
    return m_impl->databaseName;
}
bool Table::exclusive() const {
    return m_impl->exclusive;
}

void Table::open() {
    if (m_impl->dbf)
        return;
    try {
        m_impl->openFiles();
        m_impl->moveFirst();
    } catch (...) {
        m_impl->closeFiles();
        throw;
    }
}

void Table::close() {
    if (!m_impl->dbf)
        return;
    try {
        m_impl->cancelPending();
    } catch (...) {
        m_impl->closeFiles();  // closing the file releases its locks anyway
        throw;
    }
    m_impl->closeFiles();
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

void Table::first() {
    m_impl->requireActive();
    m_impl->checkBrowseMode();
    m_impl->moveFirst();
}

void Table::next() {
    m_impl->requireActive();
    m_impl->checkBrowseMode();
    m_impl->moveNext();
}

bool Table::eof() const {
    return m_impl->eof;
}
uint32_t Table::recordNumber() const {
    return m_impl->recno;
}

uint32_t Table::recordCount() const {
    m_impl->requireActive();
    return m_impl->guard([&] { return m_impl->dbf->recordCount(); });
}

void Table::edit() {
    m_impl->requireActive();
    if (m_impl->state != RecordState::Browse)
        return;
    if (m_impl->recno == 0)
        m_impl->startInsert();
    else
        m_impl->startEdit();
}

void Table::append() {
    m_impl->requireActive();
    m_impl->checkBrowseMode();
    m_impl->startInsert();
}

void Table::post() {
    m_impl->requireActive();
    try {
        m_impl->postPending();
    } catch (...) {
        m_impl->cancelBatch();  // inside a batch nothing of it may stay half done
        throw;
    }
}

void Table::cancel() {
    m_impl->requireActive();
    m_impl->cancelPending();
}

void Table::beginBatch() {
    m_impl->requireActive();
    m_impl->requireWritable();
    m_impl->checkBrowseMode();
    Impl& d = *m_impl;
    if (d.batch)
        return;
    d.guard([&] { d.dbf->beginBatch(); });
    if (d.index) {
        try {
            d.guard([&] { d.index->beginBatch(); });
        } catch (...) {
            d.guard([&] { d.dbf->endBatch(); });
            throw;
        }
    }
    d.batch = true;
}

void Table::endBatch() {
    m_impl->requireActive();
    m_impl->checkBrowseMode();
    m_impl->guard([&] { m_impl->endBatch(); });
}

void Table::cancelBatch() noexcept {
    if (m_impl->dbf)
        m_impl->cancelBatch();
}

bool Table::seek(std::string_view key) {
    m_impl->requireActive();
    m_impl->checkBrowseMode();
    if (m_impl->indexName.empty())
        m_impl->fail("seek needs a selected index tag");
    std::string bytes;
    const uint32_t found = m_impl->seekVisible(key, bytes);
    if (found == 0)
        return false;
    m_impl->setCurrent(found, std::move(bytes));
    m_impl->orderValid = false;
    return true;
}

const std::vector<FieldInfo>& Table::fields() const {
    m_impl->requireActive();
    return m_impl->dbf->header().fields;
}

std::string Table::fieldText(std::string_view name) const {
    m_impl->requireActive();
    const FieldInfo& f = m_impl->field(name);
    const std::string_view bytes = m_impl->currentBytes();
    if (bytes.empty())
        return {};
    return decodeText(f, fieldBytes(f, bytes), m_impl->dbf->codePage());
}

Date Table::fieldDate(std::string_view name) const {
    m_impl->requireActive();
    const FieldInfo& f = m_impl->field(name);
    const std::string_view bytes = m_impl->currentBytes();
    if (bytes.empty())
        return {};
    if (f.type == 'C') {
        const std::string text = decodeText(f, fieldBytes(f, bytes), m_impl->dbf->codePage());
        return text.empty() ? Date{} : dateFromText(text);
    }
    if (f.type != 'D')
        m_impl->fail("field " + f.name + " cannot be read as a date");
    const auto date = decodeDate(fieldBytes(f, bytes));
    if (!date)
        m_impl->fail("field " + f.name + " of record " + std::to_string(m_impl->recno) + " of " +
                     m_impl->dbf->fileName() + " does not hold a date");
    return *date;
}

void Table::setFieldText(std::string_view name, std::string_view text) {
    m_impl->requireActive();
    const FieldInfo& f = m_impl->field(name);
    m_impl->requireEditing();
    if (f.type == 'D') {
        setFieldDate(name, text.empty() ? Date{} : dateFromText(text));
        return;
    }
    const Encoded encoded = encodeText(f, text, m_impl->dbf->codePage());
    if (encoded.fault != EncodeFault::None)
        m_impl->fail(encodeFault(encoded.fault, f, text, m_impl->dbf->codePage().number()));
    m_impl->buffer.replace(f.offset, f.length, encoded.bytes);
    m_impl->modified = true;
}

void Table::setFieldDate(std::string_view name, Date date) {
    m_impl->requireActive();
    const FieldInfo& f = m_impl->field(name);
    m_impl->requireEditing();
    if (!date.isNull() && !isValidDate(date))
        m_impl->fail(std::to_string(date.year) + "-" + std::to_string(date.month) + "-" +
                     std::to_string(date.day) + " is not a valid date (field " + f.name + ")");
    if (f.type == 'C') {
        setFieldText(name, formatDateText(date));
        return;
    }
    if (f.type != 'D')
        m_impl->fail("field " + f.name + " cannot be written as a date");
    m_impl->buffer.replace(f.offset, f.length, encodeDate(date));
    m_impl->modified = true;
}

std::string Table::textFault(std::string_view name, std::string_view text) const {
    m_impl->requireActive();
    const FieldInfo& f = m_impl->field(name);
    if (f.type != 'C')
        m_impl->fail("field " + f.name + " is not a character field");
    const CodePage& codePage = m_impl->dbf->codePage();
    const Encoded encoded = encodeText(f, text, codePage);
    if (encoded.fault == EncodeFault::NotRepresentable)
        return missingCharacter(codePage.number());
    const size_t end = text.find_last_not_of(' ');
    const std::string_view whole = end == std::string_view::npos ? "" : text.substr(0, end + 1);
    if (decodeText(f, encoded.bytes, codePage) != whole)
        return "field " + f.name + " holds only " + std::to_string(f.length) + " characters";
    return {};
}

void Table::addIndex(const std::string& tagName, const std::string& expression) {
    m_impl->requireActive();
    if (!m_impl->exclusive)
        m_impl->fail("adding an index needs the table opened exclusively");
    m_impl->requireWritable();
    m_impl->checkBrowseMode();
    Impl& d = *m_impl;
    d.guard([&] {
        if (!d.index)
            d.index = cdx::StructuralIndex::create(paths::joinPath(d.directory, d.indexFileName),
                                                   d.dbf->header().fields, true);
        d.index->addTag(tagName, expression, TableRecords(*d.dbf));
        if (!(d.dbf->header().flags & dbf::kFlagStructuralIndex))
            d.dbf->markStructuralIndex();
    });
    d.orderValid = false;
}

std::vector<std::string> Table::reindex() {
    m_impl->requireActive();
    m_impl->checkBrowseMode();
    Impl& d = *m_impl;
    if (!d.index)
        d.fail(d.dbf->fileName() + " has no structural index");
    d.requireWritable();
    std::vector<std::string> mended;
    d.guard([&] {
        d.dbf->lockHeader();
        try {
            mended = d.dbf->settleCount();
            d.index->rebuild(TableRecords(*d.dbf));
        } catch (...) {
            d.dbf->unlockHeader();
            throw;
        }
        d.dbf->unlockHeader();
    });
    d.orderValid = false;
    return mended;
}

std::vector<std::string> Table::check() const {
    m_impl->requireActive();
    const Impl& d = *m_impl;
    return d.guard([&] {
        // Another program updates its index after it releases the header lock, so a fault
        // seen once may be an update in flight: only one seen again after a pause is reported.
        constexpr int kLooks = 3;
        std::vector<std::string> problems;
        for (int look = 0; look < kLooks; ++look) {
            if (look > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            d.dbf->lockHeader(io::LockKind::Shared);
            try {
                problems = d.checkOnce();
            } catch (...) {
                d.dbf->unlockHeader();
                throw;
            }
            d.dbf->unlockHeader();
            if (problems.empty())
                break;
        }
        return problems;
    });
}

uint32_t Table::keyCount() const {
    m_impl->requireActive();
    if (m_impl->indexName.empty())
        m_impl->fail("counting keys needs a selected index tag");
    return m_impl->guard([&] { return m_impl->index->keyCount(m_impl->indexName); });
}

std::vector<std::string> Table::tagNames() const {
    m_impl->requireActive();
    std::vector<std::string> names;
    if (!m_impl->index)
        return names;
    for (const auto& tag : m_impl->guard([&] { return m_impl->index->tags(); }))
        names.push_back(tag.name);
    return names;
}

}  // namespace kvd::tables
