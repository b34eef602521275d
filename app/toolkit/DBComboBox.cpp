/*
 * Keeps the box's text and one field of the current record in step. A change by the user first
 * puts the record into edit, then marks the text as modified; updateRecord() later writes it to
 * the field, and does nothing while the mark is unset.
 */
#include "DBComboBox.h"

#include <QAbstractItemView>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>

#include "DBEdit.h"
#include "ErrorGuard.h"

namespace kvd::toolkit {

DBComboBox::DBComboBox(QWidget* parent) : QComboBox(parent) {
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    setCompleter(nullptr);  // a partly typed name stays partly typed
    connect(lineEdit(), &QLineEdit::textEdited, this, &DBComboBox::userChanged);
    connect(this, &QComboBox::textActivated, this, &DBComboBox::userChanged);
}

void DBComboBox::showPopup() {
    // If the edit is refused the list stays shut; with no source or a closed table it still opens.
    if (guarded(this, [this] {
            if (dataSource() && dataSource()->active()) dataSource()->edit();
        })) {
        QComboBox::showPopup();
    }
}

void DBComboBox::userChanged() {
    if (m_refreshing) return;
    // Going into edit may refresh the box from the field, so the typed text is put back
    // afterwards, and m_modified is set only below, since a refresh clears it.
    const bool ok = beginEditKeepingText(
        this, dataSource(), [this] { return currentText(); },
        [this](const QString& t) { setEditText(t); });
    if (!ok) {
        refreshFromField();
        return;
    }
    m_modified = true;
    emit changed();
}

void DBComboBox::refreshFromField() {
    m_refreshing = true;
    DataSource* source = dataSource();
    const int width = source ? source->fieldWidth(fieldName()) : 0;
    // A width of 0, as with no source, falls back to 32767, the line edit's own default limit.
    lineEdit()->setMaxLength(width > 0 ? width : 32767);
    setEditText(source ? source->fieldText(fieldName()) : QString());
    m_modified = false;
    m_refreshing = false;
}

void DBComboBox::updateRecord() {
    if (!m_modified || !dataSource()) return;
    dataSource()->setFieldText(fieldName(), currentText());
    m_modified = false;
}

void DBComboBox::keyPressEvent(QKeyEvent* event) {
    // With the list closed, Enter and Esc belong to the page's default and cancel buttons.
    const int key = event->key();
    const bool dialogKey = key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape;
    if (dialogKey && !view()->isVisible()) {
        event->ignore();
        return;
    }
    const bool arrow = key == Qt::Key_Down || key == Qt::Key_Up;
    if (arrow && !(event->modifiers() & Qt::AltModifier) && count() > 0) {
        event->accept();
        stepItem(key == Qt::Key_Down ? 1 : -1);
        return;
    }
    QComboBox::keyPressEvent(event);
}

void DBComboBox::stepItem(int step) {
    // The step starts at the item the text names; from a text that names none, either arrow
    // selects the first item, as from the top of the list.
    const int at = findText(currentText());
    // The ends do not wrap: with three items and the text at index 2, Down gives 3 and nothing
    // changes.
    const int next = at < 0 ? 0 : at + step;
    if (next < 0 || next >= count()) return;
    setCurrentIndex(next);
    setEditText(itemText(next));
    // Setting the index from code does not emit textActivated, so the change is reported by hand.
    userChanged();
}

void DBComboBox::focusOutEvent(QFocusEvent* event) {
    QComboBox::focusOutEvent(event);
    if (!leavesControl(event)) return;
    // Taken before the write, because an error dialog could move the focus.
    const QPointer<QWidget> clicked = clickedWidget(event);
    if (!guarded(this, [this] { updateRecord(); })) {
        dropClick(clicked);
        setFocus(Qt::OtherFocusReason);
        return;
    }
    emit exited();
}

}  // namespace kvd::toolkit
