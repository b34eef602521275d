/*
 * Drives the real window with simulated mouse and keyboard input and collects what the tests
 * compare. Results come from two sides: stored() asks kvdtables for what is on disk, while
 * gridRowTexts() walks the table in memory, so unsaved changes show up as a difference between the
 * screen and stored().
 */
#include "FormHarness.h"

#include <QTabBar>

#include "toolkit/MemTable.h"
#include "toolkit/PageControl.h"

namespace kvd::testing {

// m_fakes is declared before m_form, so the fakes exist when the window is built and outlive it.
FormHarness::FormHarness(const DataFolder& folder)
    : m_form(std::make_unique<TForm1>(m_fakes.services(folder.programPath()))) {}

FormHarness::~FormHarness() = default;

bool FormHarness::show() {
    m_form->show();
    m_form->activateWindow();
    return QTest::qWaitForWindowActive(m_form.get());
}

QString FormHarness::focusName() const {
    const QWidget* focused = QApplication::focusWidget();
    return focused ? focused->objectName() : QString();
}

void FormHarness::clickTab(int index) {
    QTabBar* bar = m_form->RzPageControl1->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
}

// Clicks into the box and replaces its text by typing (an empty text deletes it).
void typeInto(QLineEdit* edit, const QString& text) {
    QTest::mouseClick(edit, Qt::LeftButton);
    // Selecting everything lets the first typed character replace the old text; with nothing to
    // type, Delete has to do it.
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    if (text.isEmpty()) QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

// The stored settings records as kvdtables dumps them: LOCCODE, PMS, LASTCOPY, COPYFROM, COPYTO.
QList<QStringList> stored(const DataFolder& folder) {
    QString out;
    // A failed dump comes back as one row holding the message, so the caller's comparison fails
    // and shows the cause.
    if (runKvdtables({QStringLiteral("dump"), folder.file(QStringLiteral("RNQSYS.DBF"))}, {},
                     &out) != 0)
        return {{QStringLiteral("dump failed: ") + out}};
    QList<QStringList> rows;
    const QStringList lines = out.split(u'\n', Qt::SkipEmptyParts);
    // Starts at 1 to skip the heading line.
    for (qsizetype i = 1; i < lines.size(); ++i) rows << lines[i].split(u'\t');
    return rows;
}

QStringList gridRowTexts(kvd::toolkit::MemTable& grid, QChar separator) {
    QStringList rows;
    if (!grid.active()) return rows;
    // Moves the table's own cursor and leaves it at the end.
    for (grid.first(); !grid.eof(); grid.next())
        rows << QStringList{grid.fieldText("DATE"), grid.fieldText("FILENAME"),
                            grid.fieldText("FILCREATED"), grid.fieldText("COPIED")}
                    .join(separator);
    return rows;
}

}  // namespace kvd::testing
