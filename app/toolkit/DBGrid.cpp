#include "DBGrid.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <algorithm>

#include "ErrorGuard.h"

namespace kvd::toolkit {

namespace {

// The indicator column: a small black triangle in the section of the current row.
class RowIndicator : public QHeaderView {
public:
    explicit RowIndicator(QWidget* parent) : QHeaderView(Qt::Vertical, parent) {}

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override {
        painter->save();
        QHeaderView::paintSection(painter, rect, logicalIndex);
        painter->restore();
        if (!selectionModel() || selectionModel()->currentIndex().row() != logicalIndex) return;
        const QPoint c = rect.center();
        // The triangle points right: in a first section 12 wide and 18 high the centre is (5, 8)
        // and the corners are (3, 4), (3, 12) and (7, 8).
        const QPoint mark[] = {c + QPoint(-2, -4), c + QPoint(-2, 4), c + QPoint(2, 0)};
        painter->save();
        painter->setPen(Qt::NoPen);
        painter->setBrush(palette().color(QPalette::WindowText));
        painter->drawPolygon(mark, 3);
        painter->restore();
    }
};

}  // namespace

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
    setVerticalHeader(new RowIndicator(this));
    verticalHeader()->setHighlightSections(false);
    verticalHeader()->setDefaultSectionSize(18);
    verticalHeader()->setFixedWidth(12);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
}

void DBGrid::setDataSource(MemTableModel* model) {
    m_model = model;
    setModel(model);
    // setModel() installs a new selection model, so this connection has to follow it. The repaint
    // moves the triangle when the current row changes.
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, verticalHeader()->viewport(),
            qOverload<>(&QWidget::update));
    if (!model) return;
    connect(model, &QAbstractItemModel::rowsRemoved, this, &DBGrid::markCurrentRow);
    connect(model, &MemTableModel::currentRowMoved, this, &DBGrid::showCurrentRow);
}

void DBGrid::showCurrentRow(int row) {
    if (!m_model || row < 0 || row >= m_model->rowCount()) return;
    // Keeps the user's column; with no current index column() is -1, which becomes 0.
    const int column = std::max(0, currentIndex().column());
    selectionModel()->setCurrentIndex(
        m_model->index(row, column),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void DBGrid::rowsInserted(const QModelIndex& parent, int start, int end) {
    // The base class goes first, so the view has taken in the new rows before one is made current.
    QTableView::rowsInserted(parent, start, end);
    markCurrentRow();
}

void DBGrid::markCurrentRow() {
    if (!m_model || m_model->rowCount() == 0) return;
    QItemSelectionModel* selection = selectionModel();
    // NoUpdate sets the current index without touching the selection. The row is selected below
    // only if nothing is, so a selection of several rows survives.
    if (!currentIndex().isValid())
        selection->setCurrentIndex(m_model->index(0, 0), QItemSelectionModel::NoUpdate);
    if (!selection->hasSelection())
        selection->select(currentIndex(), QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

void DBGrid::setColumns(const std::vector<GridColumn*>& columns) {
    m_columns = columns;
    std::vector<ModelColumn> modelColumns;
    for (const GridColumn* column : columns)
        modelColumns.push_back({column->fieldName(), column->alignment() | Qt::AlignVCenter});
    if (m_model) m_model->setColumns(std::move(modelColumns));
    // The designed widths fill the grid only without a vertical scroll bar: beside one, the last
    // column gives way rather than running under it behind a horizontal bar. It fills what the
    // others leave; a stretched section never shrinks below the width it was given first.
    for (size_t i = 0; i + 1 < columns.size(); ++i)
        setColumnWidth(static_cast<int>(i), columns[i]->width());
    horizontalHeader()->setMinimumSectionSize(fontMetrics().averageCharWidth() * 4);
    if (!columns.empty())
        setColumnWidth(int(columns.size()) - 1, horizontalHeader()->minimumSectionSize());
    horizontalHeader()->setStretchLastSection(true);
}

// Several selected rows are all returned in ascending order: 7, 2, 5 gives 2, 5, 7. Otherwise the
// current row wins over a single selected one: with row 3 selected and row 4 current, the result
// is 4.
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
    // The row numbers are used up by now. Whatever selection is left is dropped, so that
    // markCurrentRow() selects just the current row.
    clearSelection();
    markCurrentRow();
}

void DBGrid::keyPressEvent(QKeyEvent* event) {
    // The modifiers must be Ctrl alone: Ctrl+Shift+Delete goes to the base class.
    if (event->key() == Qt::Key_Delete && event->modifiers() == Qt::ControlModifier) {
        guarded(this, [this] { deleteWithConfirmation(); });
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

}  // namespace kvd::toolkit
