// The grid's data source: a read-only table model over the in-memory table, one column per
// grid column (by field name), dates shown as "MM/dd/yy".
#pragma once

#include <QAbstractTableModel>
#include <QPointer>
#include <QString>
#include <vector>

#include "MemTable.h"

namespace kvd::toolkit {

struct ModelColumn {
    QString fieldName;
    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;
};

class MemTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit MemTableModel(QObject* parent = nullptr);

    void setDataSet(MemTable* table);
    MemTable* dataSet() const { return m_table; }
    void setColumns(std::vector<ModelColumn> columns);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

signals:
    void currentRowMoved(int row);  // the table's current row, for the grid to show

private:
    int fieldIndex(int column) const;
    void mapColumns();

    QPointer<MemTable> m_table;
    std::vector<ModelColumn> m_columns;
    std::vector<int> m_fieldOfColumn;  // -1: no such field
};

}  // namespace kvd::toolkit
