#include "DBGrid.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <algorithm>

#include "ErrorGuard.h"

namespace kvd::toolkit {

GridColumn::GridColumn(const QString& fieldName, int width, Qt::Alignment alignment,
                       QObject* parent)
    : QObject(parent), m_fieldName(fieldName), m_width(width), m_alignment(alignment) {}

DBGrid::DBGrid(QWidget* parent) : QTableView(parent) {
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setTabKeyNavigation(false);
    horizontalHeader()->setSectionsMovable(true);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setHighlightSections(false);
    verticalHeader()->setDefaultSectionSize(18);
    verticalHeader()->setFixedWidth(12);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
}

void DBGrid::setDataSource(MemTableModel* model) {
    m_model = model;
    setModel(model);
}

void DBGrid::setColumns(const std::vector<GridColumn*>& columns) {
    m_columns = columns;
    std::vector<ModelColumn> modelColumns;
    for (const GridColumn* column : columns)
        modelColumns.push_back({column->fieldName(), column->alignment() | Qt::AlignVCenter});
    if (m_model) m_model->setColumns(std::move(modelColumns));
    for (size_t i = 0; i < columns.size(); ++i)
        setColumnWidth(static_cast<int>(i), columns[i]->width());
}

std::vector<int> DBGrid::rowsToDelete() const {
    std::vector<int> rows;
    if (!m_model || m_model->rowCount() == 0) return rows;
    const QModelIndexList selected = selectionModel()->selectedRows();
    if (selected.size() > 1) {
        for (const QModelIndex& index : selected) rows.push_back(index.row());
        std::sort(rows.begin(), rows.end());
    } else if (currentIndex().isValid()) {
        rows.push_back(currentIndex().row());
    } else if (!selected.isEmpty()) {
        rows.push_back(selected.front().row());
    }
    return rows;
}

void DBGrid::deleteWithConfirmation() {
    const std::vector<int> rows = rowsToDelete();
    if (rows.empty() || !m_model || !m_model->dataSet()) return;
    const QString question = rows.size() > 1 ? QStringLiteral("Delete all selected records?")
                                             : QStringLiteral("Delete record?");
    if (m_confirm && !m_confirm(QStringLiteral("Confirm"), question)) return;
    m_model->dataSet()->deleteRows(rows);
    clearSelection();
}

void DBGrid::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Delete && event->modifiers() == Qt::ControlModifier) {
        guarded(this, [this] { deleteWithConfirmation(); });
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

}  // namespace kvd::toolkit
