/*
 * Translates the table's signals into the notifications a view needs and reads cells straight from
 * the stored rows. setDataSet wires the signals and setColumns names the columns; both rebuild the
 * column-to-field map inside a model reset, so they may come in either order. data then uses that
 * map to find the value. Since it reads stored rows, a pending edit or insert appears only after
 * post.
 */
#include "MemTableModel.h"

namespace kvd::toolkit {

MemTableModel::MemTableModel(QObject* parent) : QAbstractTableModel(parent) {}

void MemTableModel::setDataSet(MemTable* table) {
    beginResetModel();
    // Without this the old table would go on driving the model after a switch.
    if (m_table) disconnect(m_table, nullptr, this, nullptr);
    m_table = table;
    if (m_table) {
        connect(m_table, &MemTable::aboutToReset, this, &MemTableModel::beginResetModel);
        connect(m_table, &MemTable::resetDone, this, &MemTableModel::endResetModel);
        // The position arrives before the table changes, and the matching end call follows from
        // inserted.
        connect(m_table, &MemTable::aboutToInsert, this,
                [this](int row) { beginInsertRows({}, row, row); });
        connect(m_table, &MemTable::inserted, this, &MemTableModel::endInsertRows);
        connect(m_table, &MemTable::aboutToRemove, this,
                [this](int row) { beginRemoveRows({}, row, row); });
        connect(m_table, &MemTable::removed, this, &MemTableModel::endRemoveRows);
        connect(m_table, &MemTable::currentMoved, this, &MemTableModel::currentRowMoved);
        connect(m_table, &MemTable::rowChanged, this, [this](int row) {
            // With no columns both corners would be invalid indexes.
            if (!m_columns.empty()) emit dataChanged(index(row, 0), index(row, columnCount() - 1));
        });
    }
    mapColumns();
    endResetModel();
}

void MemTableModel::setColumns(std::vector<ModelColumn> columns) {
    beginResetModel();
    m_columns = std::move(columns);
    mapColumns();
    endResetModel();
}

void MemTableModel::mapColumns() {
    m_fieldOfColumn.clear();
    for (const auto& column : m_columns) {
        // Stays -1 for an unknown field, and the column then shows blank cells. The map is not
        // rebuilt when the table gains fields.
        int found = -1;
        if (m_table) {
            for (const auto& field : m_table->fields()) {
                if (field->name().compare(column.fieldName, Qt::CaseInsensitive) == 0)
                    found = field->index();
            }
        }
        m_fieldOfColumn.push_back(found);
    }
}

int MemTableModel::rowCount(const QModelIndex& parent) const {
    // A valid parent means a cell, and cells have no children in a flat table.
    if (parent.isValid() || !m_table || !m_table->active()) return 0;
    return m_table->recordCount();
}

int MemTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
}

QVariant MemTableModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const auto& column = m_columns.at(static_cast<size_t>(index.column()));
    if (role == Qt::TextAlignmentRole) return static_cast<int>(column.alignment);
    if (role != Qt::DisplayRole) return {};
    const int field = fieldIndex(index.column());
    if (field < 0) return {};
    const QVariant& value = m_table->row(index.row()).at(static_cast<size_t>(field));
    if (value.metaType().id() == QMetaType::QDate) return dateText(value.toDate());
    return value.toString();
}

QVariant MemTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return QAbstractTableModel::headerData(section, orientation, role);
    if (orientation == Qt::Vertical) return {};
    if (section < 0 || section >= columnCount()) return {};
    return m_columns.at(static_cast<size_t>(section)).fieldName;
}

Qt::ItemFlags MemTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    // The editable flag is left out, so views open no cell editor.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

int MemTableModel::fieldIndex(int column) const {
    return m_fieldOfColumn.at(static_cast<size_t>(column));
}

}  // namespace kvd::toolkit
