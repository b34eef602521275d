// The real window on a data folder with fake services: built, shown and activated the way a
// test needs it, with helpers to find its controls by objectName.
#pragma once

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <memory>

#include "DataFolder.h"
#include "FakeServices.h"
#include "Unit1.h"

namespace kvd::testing {

// Clicks into the box and replaces its text by typing (an empty text deletes it).
void typeInto(QLineEdit* edit, const QString& text);
// The stored settings records as kvdtables dumps them: LOCCODE, PMS, LASTCOPY, COPYFROM, COPYTO.
QList<QStringList> stored(const DataFolder& folder);

class FormHarness {
public:
    explicit FormHarness(const DataFolder& folder);
    ~FormHarness();

    // Shows the window (running the start-up) and waits until it is active.
    bool show();
    TForm1& form() { return *m_form; }
    RecordingMessages& messages() { return *m_fakes.messages; }
    ScriptedFolderPicker& folders() { return *m_fakes.folders; }
    FixedClock& clock() { return *m_fakes.clock; }

    template <class W = QWidget>
    W* find(const QString& name) {
        return m_form->findChild<W*>(name);
    }
    QString focusName() const;
    // A mouse click on the tab of the page with that index.
    void clickTab(int index);

private:
    FakeServices m_fakes;
    std::unique_ptr<TForm1> m_form;
};

// Each grid row as DATE, FILENAME, FILCREATED, COPIED joined by separator, in the grid's order.
QStringList gridRowTexts(kvd::toolkit::MemTable& grid, QChar separator);

}  // namespace kvd::testing
