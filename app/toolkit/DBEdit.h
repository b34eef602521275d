// Edit box bound to one field of a data source. Typing puts the record into edit first; the
// text reaches the field when the box loses the focus (then exited() runs) or when the record
// is posted. A character field limits the length; disabled boxes only display. The focus given
// by the program selects the text, as tabbing in does. Without the focus, a text wider than the
// box ends in "…" where it is cut.
#pragma once

#include <QLineEdit>
#include <functional>

#include "DataSource.h"

namespace kvd::toolkit {

class DBEdit : public QLineEdit, public DataLink {
    Q_OBJECT
public:
    explicit DBEdit(QWidget* parent = nullptr);

    void setUpperCase(bool on) { m_upperCase = on; }
    bool upperCase() const { return m_upperCase; }
    bool isModified() const { return m_modified; }

    void refreshFromField() override;
    void updateRecord() override;

signals:
    // The focus left the box after its text reached the field (the exit event).
    void exited();

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void onTextEdited(const QString& text);

    bool m_upperCase = false;
    bool m_modified = false;
    bool m_heldWhenDeactivated = false;  // had the focus when the window lost its activation
};

// Puts the source's record into edit for a control whose text the user has just changed,
// keeping that text (the edit re-reads the record into every control). False when the record
// cannot be edited; the control then shows the record again.
bool beginEditKeepingText(QWidget* control, DataSource* source, const std::function<QString()>& get,
                          const std::function<void(const QString&)>& set);

// Focus changes that do not leave the control in the window's sense (another window or a popup
// took the focus): those write nothing and run no exit handler.
bool leavesControl(const QFocusEvent* event);

// For a control whose exit was refused (it keeps the focus): the mouse click that moved the
// focus away does not go on, so no button is pressed and no tab switches the page. clicked is
// what clickedWidget() gave at the start of the focus-out (null: nothing to drop).
QWidget* clickedWidget(const QFocusEvent* event);
void dropClick(QWidget* clicked);

}  // namespace kvd::toolkit
