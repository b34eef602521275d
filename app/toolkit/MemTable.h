// In-memory table with a fixed list of date and string fields: closing discards every row, the
// record number is -1 while closed or empty, strings are cut to the field size and date fields
// keep the date only. Signals let a model follow the rows.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariant>
#include <memory>
#include <vector>

namespace kvd::toolkit {

class MemTable;

class MemField {
public:
    enum class Kind { Date, String };
    MemField(MemTable* table, int index, QString name, Kind kind, int size);

    const QString& name() const { return m_name; }
    const QString& objectName() const { return m_objectName; }
    void setObjectName(const QString& name) { m_objectName = name; }
    Kind kind() const { return m_kind; }
    int size() const { return m_size; }
    int index() const { return m_index; }

    // Dates as "MM/dd/yy", empty when blank.
    QString asString() const;
    QDate asDate() const;  // null when blank
    void setAsString(const QString& text);
    void setAsDate(const QDate& date);
    void setAsDateTime(const QDateTime& stamp);  // the time of day is dropped

private:
    MemTable* m_table;
    int m_index;
    QString m_name;
    QString m_objectName;
    Kind m_kind;
    int m_size;
};

class MemTable : public QObject {
    Q_OBJECT
public:
    enum class State { Inactive, Browse, Edit, Insert };
    using Row = std::vector<QVariant>;  // QDate or QString per field

    explicit MemTable(QObject* parent = nullptr);
    ~MemTable() override;

    MemField* addDateField(const QString& name);
    MemField* addStringField(const QString& name, int size);
    const std::vector<std::unique_ptr<MemField>>& fields() const { return m_fields; }
    // Letter case ignored; an unknown name fails: "<name>: Field 'X' not found".
    MemField* fieldByName(const QString& name) const;

    void open();   // an opened table starts empty
    void close();  // discards every row
    bool active() const { return m_state != State::Inactive; }
    State state() const { return m_state; }

    void append();  // a pending insert or edit is posted first
    void edit();
    void post();
    void cancel();

    void first();
    void next();
    bool eof() const;
    // 1-based position of the current row; -1 while closed or empty.
    int recNo() const;
    int recordCount() const { return static_cast<int>(m_rows.size()); }

    // Removes rows by their 0-based positions (any order, duplicates ignored).
    void deleteRows(std::vector<int> rows);

    const Row& row(int index) const { return m_rows.at(static_cast<size_t>(index)); }

    QString fieldText(const QString& name) const { return fieldByName(name)->asString(); }
    QDate fieldDate(const QString& name) const { return fieldByName(name)->asDate(); }
    void setFieldText(const QString& name, const QString& text);
    void setFieldDate(const QString& name, const QDate& date);
    void setFieldDateTime(const QString& name, const QDateTime& stamp);

signals:
    void aboutToReset();
    void resetDone();
    void aboutToInsert(int row);
    void inserted();
    void aboutToRemove(int row);
    void removed();
    void rowChanged(int row);
    // The current row moved to row (0-based) by first, next, an insert or a removal; a grid
    // shows it as its current row.
    void currentMoved(int row);

private:
    friend class MemField;
    const QVariant& value(int field) const;
    void setValue(int field, QVariant value);
    void requireActive() const;
    [[noreturn]] void fail(const QString& what) const;
    void announceCurrent();

    std::vector<std::unique_ptr<MemField>> m_fields;
    std::vector<Row> m_rows;
    Row m_buffer;
    State m_state = State::Inactive;
    int m_current = -1;  // 0-based; m_rows.size() means past the end
    bool m_eof = true;
};

// "MM/dd/yy" text for a date (empty for a null date), and back (null for bad text).
QString dateText(const QDate& date);
QDate parseDateText(const QString& text, int currentYear);

}  // namespace kvd::toolkit
