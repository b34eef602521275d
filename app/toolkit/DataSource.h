// Connects a stored table to the controls bound to its fields. The table has no signals, so
// every change the window makes to the record goes through here: the bound controls then show
// the record as it stands, unsaved edits included.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <vector>

#include "Date.h"
#include "Table.h"

namespace kvd::toolkit {

class DataSource;

// A control bound to one field of a data source's current record.
class DataLink {
public:
    virtual ~DataLink();
    DataSource* dataSource() const { return m_source; }
    void setDataSource(DataSource* source);
    const QString& fieldName() const { return m_fieldName; }
    void setFieldName(const QString& name) { m_fieldName = name; }

    // Shows the field's value as the record holds it; unwritten text is dropped.
    virtual void refreshFromField() = 0;
    // Writes unwritten text into the field; nothing when the text is unchanged. May throw.
    virtual void updateRecord() = 0;

private:
    QPointer<DataSource> m_source;
    QString m_fieldName;
};

class DataSource : public QObject {
    Q_OBJECT
public:
    explicit DataSource(QObject* parent = nullptr);

    // Not owned. Null detaches (the controls then show nothing and write nothing).
    void setDataSet(kvd::tables::Table* table);
    kvd::tables::Table* dataSet() const { return m_table; }

    bool active() const;
    // Browse while closed or detached.
    kvd::tables::RecordState state() const;
    bool editing() const;  // edit or insert

    void open();
    void close();
    // Browse: puts the record into edit (insert on a table without records). Otherwise nothing.
    void edit();
    // Writes the controls' unwritten text, then posts.
    void post();
    void cancel();
    // Writes every bound control's unwritten text into the record.
    void updateRecord();

    // Empty while closed or detached.
    QString fieldText(const QString& name) const;
    // Character field width, 0 for other fields, unknown names, or a closed table.
    int fieldWidth(const QString& name) const;
    void setFieldText(const QString& name, const QString& text);
    void setFieldDate(const QString& name, kvd::tables::Date date);

    // Call after moving or reopening the table directly: every control shows the record again.
    void dataSetChanged();

signals:
    void stateChanged();

private:
    friend class DataLink;
    void attach(DataLink* link);
    void detach(DataLink* link);
    void refreshField(const QString& name);

    kvd::tables::Table* m_table = nullptr;
    std::vector<DataLink*> m_links;
    kvd::tables::RecordState m_lastState = kvd::tables::RecordState::Browse;
};

}  // namespace kvd::toolkit
