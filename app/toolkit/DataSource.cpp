/*
 * Runs changes of the record against the table, then tells the attached links to read their fields
 * again. open, close, edit, post and cancel all end in dataSetChanged, which also signals a change
 * of state; the field setters refresh only the links bound to that field. Links register
 * themselves through attach and detach, and the list holds plain pointers that it does not own.
 */
#include "DataSource.h"

#include <algorithm>

namespace kvd::toolkit {

using kvd::tables::RecordState;

DataLink::~DataLink() {
    // m_source is a QPointer, so a source destroyed first reads as null here; otherwise detaching
    // keeps a dead pointer out of m_links.
    if (m_source) m_source->detach(this);
}

void DataLink::setDataSource(DataSource* source) {
    if (m_source) m_source->detach(this);
    m_source = source;
    // attach refreshes the link at once and setFieldName does not, so set the field name before
    // the source.
    if (m_source) m_source->attach(this);
}

DataSource::DataSource(QObject* parent) : QObject(parent) {}

void DataSource::setDataSet(kvd::tables::Table* table) {
    m_table = table;
    dataSetChanged();
}

bool DataSource::active() const {
    return m_table && m_table->active();
}

RecordState DataSource::state() const {
    return active() ? m_table->state() : RecordState::Browse;
}

bool DataSource::editing() const {
    return state() != RecordState::Browse;
}

void DataSource::open() {
    if (!m_table) return;
    m_table->open();
    dataSetChanged();
}

void DataSource::close() {
    if (!m_table) return;
    m_table->close();
    dataSetChanged();
}

void DataSource::edit() {
    if (!m_table || state() != RecordState::Browse) return;
    m_table->edit();
    dataSetChanged();
}

void DataSource::post() {
    if (!m_table) return;
    // Runs before the table posts, so a link that throws on bad text leaves the record unposted.
    updateRecord();
    m_table->post();
    dataSetChanged();
}

void DataSource::cancel() {
    if (!m_table) return;
    m_table->cancel();
    dataSetChanged();
}

void DataSource::updateRecord() {
    const auto links = m_links;  // a write refreshes controls; keep the list stable
    for (DataLink* link : links) link->updateRecord();
}

QString DataSource::fieldText(const QString& name) const {
    if (!active()) return {};
    return QString::fromStdString(m_table->fieldText(name.toStdString()));
}

int DataSource::fieldWidth(const QString& name) const {
    if (!active()) return 0;
    const std::string wanted = name.toUpper().toStdString();
    for (const auto& field : m_table->fields()) {
        if (field.name == wanted) return field.type == 'C' ? static_cast<int>(field.length) : 0;
    }
    return 0;
}

void DataSource::setFieldText(const QString& name, const QString& text) {
    if (!m_table) return;
    m_table->setFieldText(name.toStdString(), text.toStdString());
    // Links on other fields are left alone, so text typed there but not yet written survives.
    refreshField(name);
}

void DataSource::setFieldDate(const QString& name, kvd::tables::Date date) {
    if (!m_table) return;
    m_table->setFieldDate(name.toStdString(), date);
    refreshField(name);
}

void DataSource::dataSetChanged() {
    const auto links = m_links;
    for (DataLink* link : links) link->refreshFromField();
    const RecordState now = state();
    if (now != m_lastState) {
        // Stored before the signal, so a slot that calls back into dataSetChanged does not signal
        // the same state twice.
        m_lastState = now;
        emit stateChanged();
    }
}

void DataSource::refreshField(const QString& name) {
    const auto links = m_links;
    for (DataLink* link : links) {
        if (link->fieldName().compare(name, Qt::CaseInsensitive) == 0) link->refreshFromField();
    }
}

void DataSource::attach(DataLink* link) {
    if (std::find(m_links.begin(), m_links.end(), link) == m_links.end()) m_links.push_back(link);
    link->refreshFromField();
}

void DataSource::detach(DataLink* link) {
    std::erase(m_links, link);
}

}  // namespace kvd::toolkit
