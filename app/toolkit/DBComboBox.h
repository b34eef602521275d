// Editable combo box bound to one field of a data source. Typing, choosing an item with Down or
// Up, or opening the list puts the record into edit; a change by the user emits changed(); the
// text reaches the field when the box loses the focus or when the record is posted.
#pragma once

#include <QComboBox>

#include "DataSource.h"

namespace kvd::toolkit {

class DBComboBox : public QComboBox, public DataLink {
    Q_OBJECT
public:
    explicit DBComboBox(QWidget* parent = nullptr);

    bool isModified() const { return m_modified; }
    void refreshFromField() override;
    void updateRecord() override;
    void showPopup() override;

signals:
    // The user changed the text: an item chosen or a key typed (never a refresh from the field).
    void changed();
    void exited();

protected:
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void userChanged();
    // Down (+1) or Up (-1) with the list closed: the next or previous item, the first or last
    // when the text names no item.
    void stepItem(int step);

    bool m_modified = false;
    bool m_refreshing = false;
};

}  // namespace kvd::toolkit
