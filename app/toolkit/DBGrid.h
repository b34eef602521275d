// The file grid: a view of the in-memory table with resizable, movable columns, whole-row
// multi-selection and no cell editing. The current row shows as a selected row with a mark in
// the indicator column, and follows the table's current row when code moves it. Ctrl+Delete
// deletes the focused row, or every selected row when more than one is selected, after an
// OK/Cancel question captioned "Confirm".
#pragma once

#include <QObject>
#include <QTableView>
#include <functional>
#include <vector>

#include "MemTableModel.h"

namespace kvd::toolkit {

// One column of the grid as the form declares it.
class GridColumn : public QObject {
    Q_OBJECT
public:
    GridColumn(const QString& fieldName, int width, Qt::Alignment alignment, QObject* parent);
    const QString& fieldName() const { return m_fieldName; }
    int width() const { return m_width; }
    Qt::Alignment alignment() const { return m_alignment; }

private:
    QString m_fieldName;
    int m_width;
    Qt::Alignment m_alignment;
};

class DBGrid : public QTableView {
    Q_OBJECT
public:
    using Confirm = std::function<bool(const QString& caption, const QString& text)>;

    explicit DBGrid(QWidget* parent = nullptr);

    void setDataSource(MemTableModel* model);
    MemTableModel* dataSource() const { return m_model; }
    // Builds the model's columns and widths from the columns, in that order.
    void setColumns(const std::vector<GridColumn*>& columns);
    void setConfirm(Confirm confirm) { m_confirm = std::move(confirm); }

    // The rows Ctrl+Delete removes: every selected row when more than one is, else the focused
    // one; empty when the grid shows no row.
    std::vector<int> rowsToDelete() const;
    void deleteWithConfirmation();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;

private:
    // The current row is drawn as a row: with rows and nothing selected, the current row (the
    // first when there is none) is selected; the indicator column marks it.
    void markCurrentRow();
    // The table's cursor moved (a scan, the copy's walk through the rows): the grid follows it.
    void showCurrentRow(int row);

    MemTableModel* m_model = nullptr;
    std::vector<GridColumn*> m_columns;
    Confirm m_confirm;
};

}  // namespace kvd::toolkit
