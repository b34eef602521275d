// The data-aware controls on a real settings table: typing puts the record into edit, text
// reaches the field on focus loss (before the exit signal) or when the record is posted,
// widths and upper case, refused dates; the page control's click; Quit losing an edit.
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTest>
#include <QVBoxLayout>

#include "FormHarness.h"
#include "toolkit/DBComboBox.h"
#include "toolkit/DBEdit.h"
#include "toolkit/DataSource.h"
#include "toolkit/PageControl.h"

using namespace kvd::testing;
using kvd::tables::RecordState;
using kvd::tables::Table;
using kvd::toolkit::DataSource;
using kvd::toolkit::DBComboBox;
using kvd::toolkit::DBEdit;

// Checks when typed text travels from a box to the field and from the field to the file. Most
// tests use Bench, which puts a Host with four edits and a combo box over a one-record table in a
// temporary folder; the last one uses the complete window. Three places are compared: the box's
// text, the field in the open record, and the stored value read through a second table.
// RecordState is registered as a metatype so that it can be a column of test data.
Q_DECLARE_METATYPE(RecordState)

namespace {

// A window with bound boxes over the settings table, reporting errors into a list.
class Host : public QWidget, public kvd::toolkit::ErrorReporter {
public:
    explicit Host(Table* table) {
        source.setDataSet(table);
        auto* layout = new QVBoxLayout(this);
        // Loops over the addresses of the members, so that each new edit is stored in its own
        // pointer.
        for (DBEdit** edit : {&loccode, &copyfrom, &display, &lastcopy}) {
            *edit = new DBEdit(this);
            layout->addWidget(*edit);
        }
        bind(loccode, "LOCCODE");
        loccode->setUpperCase(true);
        bind(copyfrom, "COPYFROM");
        // The same field as the box above, named in lower case: field names are matched without
        // regard to case. Being disabled, this box takes no typing and only mirrors the field.
        bind(display, "copyfrom");
        display->setEnabled(false);
        bind(lastcopy, "LASTCOPY");
        pms = new DBComboBox(this);
        pms->addItems({"OnQ", "Corvessa"});
        pms->setFieldName("PMS");
        pms->setDataSource(&source);
        layout->addWidget(pms);
    }
    void reportError(const QString& message) override { errors << message; }
    void bind(DBEdit* edit, const char* field) {
        edit->setFieldName(field);
        edit->setDataSource(&source);
    }

    DataSource source;
    DBEdit* loccode;
    DBEdit* copyfrom;
    DBEdit* display;
    DBEdit* lastcopy;
    DBComboBox* pms;
    QStringList errors;
};

// Reads through a separate Table on the same file, so an edit still pending in the test's own
// table does not show up in the result.
QString storedField(const DataFolder& folder, const char* field) {
    Table table("Reader");
    table.setDatabaseName(folder.path().toStdString());
    table.setTableName("RNQSYS.DBF");
    table.open();
    return QString::fromStdString(table.fieldText(field));
}

// The members are built in the order folder, table, host and destroyed in reverse, so the table
// outlives the boxes bound to it and the folder outlives both. The constructor body runs once all
// three exist, which is why it can create the file first and open the source afterwards.
struct Bench {
    Bench() {
        folder.createSettings({{"ABC", "OnQ", "20260301", "/data/src", "D:\\"}});
        table.setDatabaseName(folder.path().toStdString());
        table.setTableName("RNQSYS.DBF");
        // Opening needs the table's folder and file name, set just above.
        host.source.open();
        host.show();
        host.activateWindow();
    }
    DataFolder folder;
    Table table{"AdsRNQSys"};
    Host host{&table};
};

}  // namespace

class TestBinding : public QObject {
    Q_OBJECT
private slots:
    void typingStartsTheEdit_data();
    void typingStartsTheEdit();
    void focusLossWritesBeforeExit();
    void postWritesPendingText();
    void widthsAndUpperCase();
    void refusedDateKeepsTheFocus();
    void comboBoxChangesAndRefreshes();
    void pageControlClickOnlyByMouse();
    void quitLosesAnUnsavedEdit_data();
    void quitLosesAnUnsavedEdit();
};

// clang-format off
void TestBinding::typingStartsTheEdit_data() {
    QTest::addColumn<bool>("hasRecord");
    QTest::addColumn<RecordState>("state");
    // The first keystroke edits an existing record, but has to start a new one when the table is
    // empty.
    QTest::newRow("record") << true << RecordState::Edit;
    QTest::newRow("empty table") << false << RecordState::Insert;
}
// clang-format on

void TestBinding::typingStartsTheEdit() {
    QFETCH(bool, hasRecord);
    QFETCH(RecordState, state);
    DataFolder folder;
    if (hasRecord)
        folder.createSettings({{"ABC", "OnQ", "", "/data/src", "D:\\"}});
    else
        folder.createSettings();
    Table table("AdsRNQSys");
    table.setDatabaseName(folder.path().toStdString());
    table.setTableName("RNQSYS.DBF");
    Host host(&table);
    host.source.open();
    host.show();
    QVERIFY(QTest::qWaitForWindowActive(&host));
    host.loccode->setFocus();
    // With the old text selected, typing replaces ABC instead of adding to it.
    host.loccode->selectAll();

    QTest::keyClicks(host.loccode, "xy");

    QCOMPARE(host.source.state(), state);
    QCOMPARE(host.loccode->text(), QString("XY"));  // the edit did not wipe the typed text
    // Two keys were typed, yet the field keeps ABC: typing changes the record's state at once and
    // the field's value later.
    QCOMPARE(host.source.fieldText("LOCCODE"), hasRecord ? QString("ABC") : QString());
}

void TestBinding::focusLossWritesBeforeExit() {
    Bench b;
    QVERIFY(QTest::qWaitForWindowActive(&b.host));
    QString atExit;
    // Captures the field's value at the moment the signal is emitted. Reading it after the Tab
    // would not show whether the write or the signal came first.
    connect(b.host.copyfrom, &DBEdit::exited, this,
            [&] { atExit = b.host.source.fieldText("COPYFROM"); });
    b.host.copyfrom->setFocus();
    b.host.copyfrom->selectAll();
    QTest::keyClicks(b.host.copyfrom, "C:\\New");
    // The second box follows the field, not the first box's text, so it still shows the old value
    // here.
    QCOMPARE(b.host.display->text(), QString("/data/src"));

    QTest::keyClick(b.host.copyfrom, Qt::Key_Tab);

    QCOMPARE(atExit, QString("C:\\New"));
    QCOMPARE(b.host.display->text(), QString("C:\\New"));  // the unsaved edit shows
    QCOMPARE(b.host.source.state(), RecordState::Edit);
    // Leaving the box fills the open record; the file changes only with a post.
    QCOMPARE(storedField(b.folder, "COPYFROM"), QString("/data/src"));
}

void TestBinding::postWritesPendingText() {
    Bench b;
    QVERIFY(QTest::qWaitForWindowActive(&b.host));
    b.host.copyfrom->setFocus();
    b.host.copyfrom->selectAll();
    QTest::keyClicks(b.host.copyfrom, "C:\\Posted");
    QCOMPARE(b.host.source.fieldText("COPYFROM"), QString("/data/src"));  // focus still there

    // The focus never left the box, so post() itself has to fetch the typed text before it writes
    // the record.
    b.host.source.post();

    QCOMPARE(b.host.source.state(), RecordState::Browse);
    QCOMPARE(storedField(b.folder, "COPYFROM"), QString("C:\\Posted"));
    // A box still marked as modified would look as if it had text waiting to be written.
    QVERIFY(!b.host.copyfrom->isModified());
}

void TestBinding::widthsAndUpperCase() {
    Bench b;
    QVERIFY(QTest::qWaitForWindowActive(&b.host));
    // The limits come from the table's structure: LOCCODE is C(10) and COPYFROM is C(254).
    QCOMPARE(b.host.loccode->maxLength(), 10);
    QCOMPARE(b.host.copyfrom->maxLength(), 254);
    // 32767 is the default limit of QLineEdit, left untouched here.
    QCOMPARE(b.host.lastcopy->maxLength(), 32767);  // a date field has no character width
    b.host.loccode->setFocus();
    b.host.loccode->selectAll();
    // Twelve letters are typed into a width of ten, so k and l are dropped and the rest is raised
    // to upper case.
    QTest::keyClicks(b.host.loccode, "abcdefghijkl");
    QCOMPARE(b.host.loccode->text(), QString("ABCDEFGHIJ"));
    QTest::keyClick(b.host.loccode, Qt::Key_Tab);
    QCOMPARE(b.host.source.fieldText("Loccode"), QString("ABCDEFGHIJ"));
}

void TestBinding::refusedDateKeepsTheFocus() {
    Bench b;
    QVERIFY(QTest::qWaitForWindowActive(&b.host));
    QSignalSpy exits(b.host.lastcopy, &DBEdit::exited);
    b.host.lastcopy->setFocus();
    b.host.lastcopy->selectAll();
    // Month 13 and day 45 do not exist, so the text cannot be turned into a date.
    QTest::keyClicks(b.host.lastcopy, "13/45/26");

    QTest::keyClick(b.host.lastcopy, Qt::Key_Tab);

    QCOMPARE(b.host.errors, QStringList({"'13/45/26' is not a valid date"}));
    // A refused value must not count as leaving the box, or exit handlers would run on a field
    // that was never updated.
    QCOMPARE(exits.count(), 0);
    // Retries, because the focus may return only after further events have been processed.
    QTRY_COMPARE(QApplication::focusWidget(), b.host.lastcopy);
    QCOMPARE(b.host.source.fieldText("LASTCOPY"), QString("03/01/26"));
    // The field keeps the old date while the box keeps the bad text, so the user can correct it.
    QCOMPARE(b.host.lastcopy->text(), QString("13/45/26"));

    b.host.lastcopy->selectAll();
    QTest::keyClick(b.host.lastcopy, Qt::Key_Delete);  // empty text clears the date
    QTest::keyClick(b.host.lastcopy, Qt::Key_Tab);
    // The first exit counted is this accepted one; the refused attempt added nothing.
    QCOMPARE(exits.count(), 1);
    QCOMPARE(b.host.source.fieldText("LASTCOPY"), QString());
}

void TestBinding::comboBoxChangesAndRefreshes() {
    Bench b;
    QVERIFY(QTest::qWaitForWindowActive(&b.host));
    QSignalSpy changes(b.host.pms, &DBComboBox::changed);
    b.host.pms->setFocus();
    b.host.pms->lineEdit()->selectAll();
    QTest::keyClicks(b.host.pms, "Cor");
    // One change for each of the three letters typed.
    QCOMPARE(changes.count(), 3);
    QCOMPARE(b.host.source.state(), RecordState::Edit);

    // Another field written by code leaves the combo box's unwritten text alone.
    b.host.source.setFieldText("COPYFROM", "\\\\ABCSERVER\\KVD\\");
    QCOMPARE(b.host.pms->currentText(), QString("Cor"));
    QCOMPARE(b.host.display->text(), QString("\\\\ABCSERVER\\KVD\\"));

    // Cancel throws away both the typed Cor and the COPYFROM value set by code, so both boxes go
    // back to the stored values.
    b.host.source.cancel();  // a refresh is no change by the user
    QCOMPARE(b.host.pms->currentText(), QString("OnQ"));
    QCOMPARE(changes.count(), 3);
    QCOMPARE(b.host.display->text(), QString("/data/src"));
}

void TestBinding::pageControlClickOnlyByMouse() {
    kvd::toolkit::PageControl pages;
    pages.addTab(new kvd::toolkit::TabSheet, "Files To Copy");
    pages.addTab(new kvd::toolkit::TabSheet, "Configuration");
    QList<int> clicks;  // the active page when each click ran
    // Records the page rather than a mere count, which shows that the page has already changed
    // when the signal arrives.
    connect(&pages, &kvd::toolkit::PageControl::clicked, this,
            [&] { clicks << pages.activePageIndex(); });
    pages.show();
    QVERIFY(QTest::qWaitForWindowActive(&pages));
    QTabBar* bar = pages.tabBar();

    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center());
    QCOMPARE(clicks, QList<int>({1}));
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center());
    QCOMPARE(clicks, QList<int>({1, 1}));  // the showing tab clicked again

    // Neither the arrow key nor a page change by code may add to the list of clicks.
    bar->setFocus();
    QTest::keyClick(bar, Qt::Key_Left);
    QCOMPARE(pages.activePageIndex(), 0);
    pages.setActivePageIndex(1);
    QCOMPARE(pages.activePageIndex(), 1);
    QCOMPARE(clicks, QList<int>({1, 1}));
}

// clang-format off
void TestBinding::quitLosesAnUnsavedEdit_data() {
    QTest::addColumn<bool>("byButton");
    QTest::newRow("Quit") << true;
    QTest::newRow("close box") << false;
}
// clang-format on

void TestBinding::quitLosesAnUnsavedEdit() {
    QFETCH(bool, byButton);
    DataFolder folder;
    folder.createSettings({{"ABC", "OnQ", "", folder.makeDir("src"), "D:\\"}});
    folder.createFileLog();
    FormHarness h(folder);
    QVERIFY(h.show());
    TForm1& form = h.form();
    // Switching by code is no click, so it is the typing below that puts the record into edit.
    form.RzPageControl1->setActivePageIndex(1);
    form.DBEdit1->setFocus();
    form.DBEdit1->selectAll();
    QTest::keyClicks(form.DBEdit1, "xyz");
    QTest::keyClick(form.DBEdit1, Qt::Key_Tab);
    QCOMPARE(form.DataSource1->fieldText("LOCCODE"), QString("XYZ"));
    QTabBar* bar = form.RzPageControl1->tabBar();
    // A mouse click on the tab would cancel the edit, and there would be nothing left to lose; the
    // keyboard changes the page and leaves the edit open.
    bar->setFocus();
    QTest::keyClick(bar, Qt::Key_Left);  // the keyboard leaves the record in edit
    QCOMPARE(form.RzPageControl1->activePageIndex(), 0);
    QCOMPARE(form.DataSource1->state(), RecordState::Edit);

    if (byButton)
        QTest::mouseClick(form.BitBtn2, Qt::LeftButton);
    else
        form.close();

    QVERIFY(!form.isVisible());
    // The field held XYZ before closing, yet the file still has ABC: closing does not post.
    QCOMPARE(storedField(folder, "LOCCODE"), QString("ABC"));
}

// Supplies main() with a QApplication. The .moc file is included below because the Q_OBJECT class
// is defined in this source file.
QTEST_MAIN(TestBinding)
#include "tst_binding.moc"
