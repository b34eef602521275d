#include "DBEdit.h"

#include <QPainter>
#include <QStyleOptionFrame>

#include <QApplication>
#include <QFocusEvent>
#include <QPointer>
#include <QTimer>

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

namespace {

// Eats the one mouse press being delivered to the widget that was to take the focus.
class PressEater : public QObject {
public:
    explicit PressEater(QWidget* target) : QObject(target) {
        target->installEventFilter(this);
        QTimer::singleShot(0, this, &QObject::deleteLater);  // a press comes now or never
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::MouseButtonPress &&
            event->type() != QEvent::MouseButtonDblClick)
            return false;
        watched->removeEventFilter(this);
        deleteLater();
        return true;
    }
};

}  // namespace

QWidget* clickedWidget(const QFocusEvent* event) {
    // A click gives the focus to the clicked widget before its press is delivered.
    return event->reason() == Qt::MouseFocusReason ? QApplication::focusWidget() : nullptr;
}

void dropClick(QWidget* clicked) {
    if (clicked) new PressEater(clicked);
}

DBEdit::DBEdit(QWidget* parent) : QLineEdit(parent) {
    connect(this, &QLineEdit::textEdited, this, &DBEdit::onTextEdited);
}

void DBEdit::onTextEdited(const QString& text) {
    const int cursor = cursorPosition();
    QString shown = m_upperCase ? text.toUpper() : text;
    const bool ok = beginEditKeepingText(
        this, dataSource(), [&] { return shown; }, [&](const QString& t) { shown = t; });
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

void DBEdit::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    // The focus put here by the program selects the text, as tabbing in does. Given while the
    // window was inactive, it arrives with the window's activation; the window only giving
    // back the box it left keeps the cursor where it was.
    const Qt::FocusReason reason = event->reason();
    const bool givenBack = reason == Qt::ActiveWindowFocusReason && m_heldWhenDeactivated;
    m_heldWhenDeactivated = false;
    if (reason == Qt::OtherFocusReason || (reason == Qt::ActiveWindowFocusReason && !givenBack))
        selectAll();
}

void DBEdit::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    m_heldWhenDeactivated = event->reason() == Qt::ActiveWindowFocusReason;
    if (!leavesControl(event)) return;
    const QPointer<QWidget> clicked = clickedWidget(event);
    if (!guarded(this, [this] { updateRecord(); })) {
        // The field refused the text: the focus stays here and the exit handler does not run.
        dropClick(clicked);
        setFocus(Qt::OtherFocusReason);
        return;
    }
    emit exited();
}

// A line edit cuts a text too wide for it mid-letter with nothing to show that more follows.
// Without the focus (a display-only box never has it) the text is drawn cut short with "…";
// with the focus the box scrolls as usual.
void DBEdit::paintEvent(QPaintEvent* event) {
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    const QRect area = style()
                           ->subElementRect(QStyle::SE_LineEditContents, &panel, this)
                           .adjusted(2, 0, -2, 0);  // the line edit's own side margins
    if (hasFocus() || fontMetrics().horizontalAdvance(text()) <= area.width()) {
        QLineEdit::paintEvent(event);
        return;
    }
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &panel, &painter, this);
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
    painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter,
                     fontMetrics().elidedText(text(), Qt::ElideRight, area.width()));
}

}  // namespace kvd::toolkit
