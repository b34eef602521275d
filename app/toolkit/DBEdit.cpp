#include "DBEdit.h"

#include <QFocusEvent>

#include "ErrorGuard.h"

namespace kvd::toolkit {

bool beginEditKeepingText(QWidget* control, DataSource* source, const std::function<QString()>& get,
                          const std::function<void(const QString&)>& set) {
    if (!source || source->editing()) return true;
    if (!source->active()) return false;  // a closed table takes no edits
    const QString typed = get();
    const bool ok = guarded(control, [&] { source->edit(); });
    if (ok) set(typed);
    return ok;
}

bool leavesControl(const QFocusEvent* event) {
    switch (event->reason()) {
        case Qt::ActiveWindowFocusReason:
        case Qt::PopupFocusReason:
        case Qt::MenuBarFocusReason:
            return false;
        default:
            return true;
    }
}

DBEdit::DBEdit(QWidget* parent) : QLineEdit(parent) {
    connect(this, &QLineEdit::textEdited, this, &DBEdit::onTextEdited);
}

void DBEdit::onTextEdited(const QString& text) {
    const int cursor = cursorPosition();
    QString shown = m_upperCase ? text.toUpper() : text;
    const bool ok = beginEditKeepingText(this, dataSource(), [&] { return shown; },
                                         [&](const QString& t) { shown = t; });
    if (!ok) {
        refreshFromField();
        return;
    }
    if (shown != this->text()) {
        setText(shown);
        setCursorPosition(cursor);
    }
    m_modified = true;
}

void DBEdit::refreshFromField() {
    DataSource* source = dataSource();
    const int width = source ? source->fieldWidth(fieldName()) : 0;
    setMaxLength(width > 0 ? width : 32767);
    setText(source ? source->fieldText(fieldName()) : QString());
    setCursorPosition(0);
    m_modified = false;
}

void DBEdit::updateRecord() {
    if (!m_modified || !dataSource()) return;
    dataSource()->setFieldText(fieldName(), text());
    m_modified = false;
}

void DBEdit::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    if (!leavesControl(event)) return;
    if (!guarded(this, [this] { updateRecord(); })) {
        // The field refused the text: the focus stays here and the exit handler does not run.
        selectAll();
        setFocus(Qt::OtherFocusReason);
        return;
    }
    emit exited();
}

}  // namespace kvd::toolkit
