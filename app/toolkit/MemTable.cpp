/*
 * Keeps the stored rows in m_rows and the record being written in m_buffer. append or edit fills
 * the buffer, the field setters write to it, and post copies it into the rows while cancel drops
 * it. During an edit or insert, field reads come from the buffer, so unsaved values show at once.
 * Resets, inserts and removals send one signal before the rows change and one after, so a listener
 * can follow in step; a posted edit sends only rowChanged. first and next post a pending record
 * before they move.
 */
#include "MemTable.h"

#include <algorithm>

#include "DateText.h"

#include "ToolkitError.h"

namespace kvd::toolkit {

QString dateText(const QDate& date) {
    return date.isValid() ? date.toString(QStringLiteral("MM/dd/yy")) : QString();
}

QDate parseDateText(const QString& text, int currentYear) {
    const auto date = kvd::tables::parseDateText(text.toStdString(), currentYear);
    return date ? QDate(date->year, date->month, date->day) : QDate();
}

MemField::MemField(MemTable* table, int index, QString name, Kind kind, int size)
    : m_table(table), m_index(index), m_name(std::move(name)), m_kind(kind), m_size(size) {}

QString MemField::asString() const {
    const QVariant& v = m_table->value(m_index);
    return m_kind == Kind::Date ? dateText(v.toDate()) : v.toString();
}

QDate MemField::asDate() const {
    const QVariant& v = m_table->value(m_index);
    if (m_kind == Kind::Date) return v.toDate();
    const QDate parsed = parseDateText(v.toString(), QDate::currentDate().year());
    return parsed;
}

void MemField::setAsString(const QString& text) {
    if (m_kind == Kind::String) {
        // Cut without an error: size 4 turns "abcdef" into "abcd".
        m_table->setValue(m_index, text.left(m_size));
        return;
    }
    // Blank text clears the date, while text that does not parse throws and leaves the buffer as
    // it was.
    if (text.trimmed().isEmpty()) {
        m_table->setValue(m_index, QDate());
        return;
    }
    const QDate date = parseDateText(text, QDate::currentDate().year());
    if (!date.isValid())
        throw ToolkitError(QStringLiteral("'%1' is not a valid date").arg(text).toStdString());
    m_table->setValue(m_index, date);
}

void MemField::setAsDate(const QDate& date) {
    if (m_kind == Kind::String) {
        // A string field stores the date as text, so the century is lost and the field size still
        // cuts it.
        setAsString(dateText(date));
        return;
    }
    m_table->setValue(m_index, date);
}

void MemField::setAsDateTime(const QDateTime& stamp) {
    setAsDate(stamp.date());
}

MemTable::MemTable(QObject* parent) : QObject(parent) {}
MemTable::~MemTable() = default;

MemField* MemTable::addDateField(const QString& name) {
    // The index is also the value's place in each Row, so add fields before rows: a row appended
    // earlier would be too short and at() would throw.
    const int index = static_cast<int>(m_fields.size());
    m_fields.push_back(std::make_unique<MemField>(this, index, name, MemField::Kind::Date, 0));
    return m_fields.back().get();
}

MemField* MemTable::addStringField(const QString& name, int size) {
    const int index = static_cast<int>(m_fields.size());
    m_fields.push_back(std::make_unique<MemField>(this, index, name, MemField::Kind::String, size));
    return m_fields.back().get();
}

MemField* MemTable::fieldByName(const QString& name) const {
    for (const auto& field : m_fields) {
        if (field->name().compare(name, Qt::CaseInsensitive) == 0) return field.get();
    }
    fail(QStringLiteral("Field '%1' not found").arg(name));
}

void MemTable::open() {
    if (active()) return;
    emit aboutToReset();
    m_rows.clear();
    m_state = State::Browse;
    m_current = 0;
    m_eof = true;
    emit resetDone();
}

void MemTable::close() {
    emit aboutToReset();
    m_rows.clear();
    m_buffer.clear();
    m_state = State::Inactive;
    m_current = -1;
    m_eof = true;
    emit resetDone();
}

void MemTable::append() {
    requireActive();
    if (m_state != State::Browse) post();
    m_buffer = Row(m_fields.size());
    for (const auto& field : m_fields) {
        // Blank dates are typed null dates, because the model picks date formatting by the
        // variant's type.
        m_buffer[static_cast<size_t>(field->index())] =
            field->kind() == MemField::Kind::Date ? QVariant(QDate()) : QVariant(QString());
    }
    m_state = State::Insert;
}

void MemTable::edit() {
    requireActive();
    if (m_state != State::Browse) return;
    // With no row to copy, editing starts an insert instead.
    if (m_rows.empty()) {
        append();
        return;
    }
    m_buffer = m_rows.at(static_cast<size_t>(std::min<int>(m_current, recordCount() - 1)));
    m_state = State::Edit;
}

void MemTable::post() {
    if (m_state == State::Insert) {
        const int at = recordCount();
        // Sent before the row exists, as a model must begin its insert before the row count
        // changes.
        emit aboutToInsert(at);
        m_rows.push_back(m_buffer);
        m_current = at;
        m_eof = false;
        // Back in Browse before inserted goes out, so listeners that read fields get the stored
        // row and not the buffer.
        m_state = State::Browse;
        emit inserted();
        announceCurrent();
    } else if (m_state == State::Edit) {
        const int at = std::min<int>(m_current, recordCount() - 1);
        m_rows[static_cast<size_t>(at)] = m_buffer;
        m_state = State::Browse;
        emit rowChanged(at);
    }
}

void MemTable::cancel() {
    if (m_state == State::Insert || m_state == State::Edit) m_state = State::Browse;
    m_buffer.clear();
}

void MemTable::first() {
    requireActive();
    if (m_state != State::Browse) post();
    m_current = 0;
    m_eof = m_rows.empty();
    announceCurrent();
}

void MemTable::next() {
    requireActive();
    if (m_state != State::Browse) post();
    // The end is reached only by stepping past the last row, and m_current stays on that row. With
    // two rows, first gives 0, next gives 1 and a second next sets m_eof, so a loop until eof
    // visits both.
    if (m_current + 1 < recordCount()) {
        ++m_current;
        announceCurrent();
    } else {
        m_eof = true;
    }
}

bool MemTable::eof() const {
    return !active() || m_eof;
}

int MemTable::recNo() const {
    if (!active() || m_rows.empty()) return -1;
    return std::min<int>(m_current, recordCount() - 1) + 1;
}

void MemTable::deleteRows(std::vector<int> rows) {
    requireActive();
    if (m_state != State::Browse) cancel();
    // Highest first, so a removal does not shift the positions still to come: {1, 3, 3} removes 3,
    // then 1.
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (int row : rows) {
        if (row < 0 || row >= recordCount()) continue;
        emit aboutToRemove(row);
        m_rows.erase(m_rows.begin() + row);
        emit removed();
    }
    // The position is kept, not the record: at position 4 of five rows, removing two leaves three
    // and moves it to 2.
    m_current = std::clamp(m_current, 0, std::max(0, recordCount() - 1));
    m_eof = m_rows.empty();
    announceCurrent();
}

void MemTable::announceCurrent() {
    // An empty table has no row to announce, so nothing is sent.
    if (m_current >= 0 && m_current < recordCount()) emit currentMoved(m_current);
}

void MemTable::setFieldText(const QString& name, const QString& text) {
    fieldByName(name)->setAsString(text);
}

void MemTable::setFieldDate(const QString& name, const QDate& date) {
    fieldByName(name)->setAsDate(date);
}

void MemTable::setFieldDateTime(const QString& name, const QDateTime& stamp) {
    fieldByName(name)->setAsDateTime(stamp);
}

const QVariant& MemTable::value(int field) const {
    requireActive();
    // Static because a reference is returned; an invalid variant reads as a null date or empty
    // text.
    static const QVariant kBlank;
    if (m_state != State::Browse) return m_buffer.at(static_cast<size_t>(field));
    if (m_rows.empty()) return kBlank;
    return m_rows.at(static_cast<size_t>(std::min<int>(m_current, recordCount() - 1)))
        .at(static_cast<size_t>(field));
}

void MemTable::setValue(int field, QVariant value) {
    requireActive();
    if (m_state == State::Browse) fail(QStringLiteral("Dataset not in edit or insert mode"));
    m_buffer.at(static_cast<size_t>(field)) = std::move(value);
}

void MemTable::requireActive() const {
    if (!active()) fail(QStringLiteral("Cannot perform this operation on a closed dataset"));
}

void MemTable::fail(const QString& what) const {
    throw ToolkitError((objectName() + QStringLiteral(": ") + what).toStdString());
}

}  // namespace kvd::toolkit
