// The page "Configuration": how the settings record moves between browse, edit and insert, the
// source directory filled in from the location code (combo box, Reset Path, leaving the code
// or the lower date box), the browse buttons and the date boxes' refusal of bad text.
#include <QAbstractItemView>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTest>

#include "FormHarness.h"
#include "toolkit/DBComboBox.h"
#include "toolkit/DataSource.h"
#include "toolkit/PageControl.h"

using kvd::tables::RecordState;
using namespace kvd::testing;

// Drives the real form on a temporary data folder with simulated clicks and keys, then compares
// the record's state, the page shown, the logged messages and the stored rows. The slots ending in
// _data fill a table of cases, and the slot of the same name without the suffix runs once for each
// row, fetching its columns by name. Each run builds its own ConfigWindow, so no case sees the
// records or messages of another. The window's constructor does the steps up to the wanted start
// state and clears the log; the test then does one thing and compares. RecordState and the
// optional are declared as metatypes because the tables carry them in columns.
Q_DECLARE_METATYPE(RecordState)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// Unescaped this is \\ABCSERVER\Transmit\GSExtract\Trans\: the location code directly followed by
// SERVER, then a fixed tail. With an empty code the expected path begins \\SERVER\.
const QString kOnqAbc = QStringLiteral("\\\\ABCSERVER\\Transmit\\GSExtract\\Trans\\");
// Same server part but another tail, so a comparison shows which of the two patterns filled the
// field, not just that something did.
const QString kCorvessaAbc = QStringLiteral("\\\\ABCSERVER\\KVD\\");

// One settings record (ABC, Corvessa, 03/01/26, an existing source, D:\) or none, the window
// shown and the record brought into the wanted state the way a user gets there:
//   "browse"            the start-up scanned; page "Files To Copy"
//   "browse, no record" empty table, its new record cancelled; page "Files To Copy"
//   "..., keyboard"     then page "Configuration" reached with the arrow key on the tab strip
//   "edit"              the tab "Configuration" clicked
//   "edit, no source"   COPYFROM stored empty: the start-up leaves the record in edit
//   "insert"            empty table: the start-up starts a new record
class ConfigWindow {
public:
    // The start text is matched piecewise, by equality, prefix and suffix, so "browse, no record,
    // keyboard" first cancels the new record and then moves to the page by key. A misspelt start
    // is not reported: it behaves like "browse".
    explicit ConfigWindow(const QString& start, const QString& loccode = QStringLiteral("ABC")) {
        source = folder.makeDir(QStringLiteral("src"));
        QList<SettingsRow> rows;
        // Both the "insert" and the "browse, no record" starts need an empty table; the second
        // differs only in the Cancel click further down.
        if (start != "insert" && !start.startsWith("browse, no record")) {
            // The date is stored as 20260301 and read back from the field as 03/01/26. Only "edit,
            // no source" leaves COPYFROM empty; otherwise it names a folder that exists, so that
            // Save can accept it.
            rows << SettingsRow{loccode, QStringLiteral("Corvessa"), QStringLiteral("20260301"),
                                start == "edit, no source" ? QString() : source,
                                QStringLiteral("D:\\")};
        }
        // Both tables must exist before the harness shows the form, because showing it runs the
        // start-up that reads them.
        folder.createSettings(rows);
        folder.createFileLog();
        harness = std::make_unique<FormHarness>(folder);
        // Kept in a member instead of being verified here: a failing QVERIFY would only return
        // from this constructor and the test would carry on. Each test therefore checks shown
        // first.
        shown = harness->show();
        // Only "edit" needs the click; "edit, no source" and "insert" are already in their state
        // after the start-up.
        if (start == "edit") harness->clickTab(1);
        if (start.startsWith("browse, no record"))
            QTest::mouseClick(button("BitBtn6"), Qt::LeftButton);
        // Reaching the page by key leaves the record in browse, whereas a click on the tab starts
        // an edit or a new record. This is how the tests get page 1 together with
        // RecordState::Browse.
        if (start.endsWith(", keyboard")) {
            QTabBar* bar = form().RzPageControl1->tabBar();
            bar->setFocus(Qt::TabFocusReason);
            QTest::keyClick(bar, Qt::Key_Right);
        }
        // Drops what the start-up logged, so the tests can compare the whole log with what their
        // own action caused.
        harness->messages().log.clear();
    }

    TForm1& form() { return harness->form(); }
    // The lookup gives null when no child has that name and type, so a renamed control shows up as
    // a null widget handed to QTest.
    QPushButton* button(const QString& name) { return harness->find<QPushButton>(name); }
    QLineEdit* box(const QString& name) { return harness->find<QLineEdit>(name); }
    // Reads the record's field, not a box's text. The two can differ: after a refused date the box
    // still shows BAD while LASTCOPY reads 03/01/26.
    QString field(const QString& name) { return form().DataSource1->fieldText(name); }
    RecordState state() { return form().DataSource1->state(); }
    int page() { return form().RzPageControl1->activePageIndex(); }
    QStringList& log() { return harness->messages().log; }

    // The member overloads hide the free function of the same name inside this class, so the call
    // has to be qualified.
    void typeInto(QLineEdit* edit, const QString& text) { kvd::testing::typeInto(edit, text); }
    void typeInto(const QString& name, const QString& text) { typeInto(box(name), text); }

    // Opens the combo box's list with the mouse and clicks the item.
    void chooseItem(const QString& text) {
        // A failed check in here returns from this helper only; the caller has to look at
        // QTest::currentTestFailed() before going on.
        kvd::toolkit::DBComboBox* combo = form().DBComboBox1;
        QTest::mouseClick(combo->lineEdit(), Qt::LeftButton);
        combo->showPopup();
        QAbstractItemView* view = combo->view();
        // The list is a window of its own and its item rectangles are of use only once it is on
        // screen.
        QVERIFY(QTest::qWaitForWindowExposed(view->window()));
        const QRect item = view->visualRect(combo->model()->index(combo->findText(text), 0));
        // visualRect() gives viewport coordinates, so the click must go to the viewport and not to
        // the view around it.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, item.center());
        // Waits for the list to close, so that the choice has been handled before the caller
        // compares anything.
        QTRY_VERIFY(!view->isVisible());
    }

    // Declared before harness on purpose: members are destroyed in reverse order, so the form is
    // gone before its folder and tables are removed.
    DataFolder folder;
    QString source;
    std::unique_ptr<FormHarness> harness;
    bool shown = false;
};

}  // namespace

// The _data slots must keep the exact name of their test, since QTest pairs them by it.
// browseInBrowseState has no table and runs once.
class TestConfig : public QObject {
    Q_OBJECT
private slots:
    void stateTransitions_data();
    void stateTransitions();
    void interfaceCombo_data();
    void interfaceCombo();
    void comboArrowKeys_data();
    void comboArrowKeys();
    void resetPath_data();
    void resetPath();
    void leavingBoxes_data();
    void leavingBoxes();
    void browse_data();
    void browse();
    void browseInBrowseState();
    void dateBoxes_data();
    void dateBoxes();
    void refusedExitStopsTheClick_data();
    void refusedExitStopsTheClick();
    void focusKeepsOrSelectsTheText_data();
    void focusKeepsOrSelectsTheText();
};

// clang-format off
void TestConfig::stateTransitions_data() {
    // Values are streamed into a row in the order of these columns and must have their types; a
    // new column needs a value in every row below.
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("copyfrom");  // typed before the event: "", "src" or "missing"
    QTest::addColumn<QString>("event");
    QTest::addColumn<RecordState>("state");
    QTest::addColumn<int>("page");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QString>("storedCopyTo");  // "-" for no stored record
    QTest::addColumn<QString>("shownCopyTo");   // the display box on "Files To Copy": the field

    // In edit or insert, B:\NEW is typed into the COPYTO box first, then COPYFROM if given.
    const QStringList none;
    // The whole list is compared, so the beep has to come before the message and neither may
    // appear twice.
    const QStringList invalid{"beep", "message:Invalid Directory!"};
    const auto B = RecordState::Browse, E = RecordState::Edit, I = RecordState::Insert;
    QTest::newRow("browse: tab Configuration") << "browse" << "" << "tab config" << E << 1 << none << "D:\\" << "D:\\";
    // With no record to edit, the same click starts a new one. It is not saved yet, hence "-" for
    // the stored value.
    QTest::newRow("browse, no record: tab Configuration") << "browse, no record" << "" << "tab config" << I << 1 << none << "-" << "";
    QTest::newRow("browse: typing") << "browse, keyboard" << "" << "type" << E << 1 << none << "D:\\" << "D:\\";
    QTest::newRow("browse, no record: typing") << "browse, no record, keyboard" << "" << "type" << I << 1 << none << "-" << "";
    QTest::newRow("browse: Save does nothing") << "browse, keyboard" << "" << "save" << B << 1 << none << "D:\\" << "D:\\";
    QTest::newRow("browse: Enter does nothing") << "browse, keyboard" << "" << "enter" << B << 1 << none << "D:\\" << "D:\\";
    // With nothing to cancel, the button still leads back to page 0, unlike Save and Enter, which
    // leave page 1 open in browse.
    QTest::newRow("browse: Cancel changes the page") << "browse, keyboard" << "" << "cancel" << B << 0 << none << "D:\\" << "D:\\";
    QTest::newRow("browse: Esc changes the page") << "browse, keyboard" << "" << "esc" << B << 0 << none << "D:\\" << "D:\\";
    QTest::newRow("edit: Save") << "edit" << "" << "save" << B << 0 << none << "B:\\NEW" << "B:\\NEW";
    QTest::newRow("edit: Enter") << "edit" << "" << "enter" << B << 0 << none << "B:\\NEW" << "B:\\NEW";
    // A refused Save keeps the edit open: the table still holds D:\, while the field, and with it
    // the display box, already has B:\NEW.
    QTest::newRow("edit: Save, source missing") << "edit" << "missing" << "save" << E << 1 << invalid << "D:\\" << "B:\\NEW";
    QTest::newRow("edit: Cancel") << "edit" << "" << "cancel" << B << 0 << none << "D:\\" << "D:\\";
    QTest::newRow("edit: Esc") << "edit" << "" << "esc" << B << 0 << none << "D:\\" << "D:\\";
    // Leaving by the tab discards the edit just as Cancel does; it does not save it.
    QTest::newRow("edit: tab Files To Copy") << "edit" << "" << "tab files" << B << 0 << none << "D:\\" << "D:\\";
    // Clicking the tab of the page already open neither ends nor restarts the edit. It does take
    // the focus from the box, so B:\NEW reaches the field.
    QTest::newRow("edit: tab Configuration again") << "edit" << "" << "tab config" << E << 1 << none << "D:\\" << "B:\\NEW";
    QTest::newRow("insert: Save") << "insert" << "src" << "save" << B << 0 << none << "B:\\NEW" << "B:\\NEW";
    QTest::newRow("insert: Save, source empty") << "insert" << "" << "save" << I << 1 << invalid << "-" << "B:\\NEW";
    QTest::newRow("insert: Cancel") << "insert" << "src" << "cancel" << B << 0 << none << "-" << "";
    QTest::newRow("insert: tab Files To Copy") << "insert" << "src" << "tab files" << B << 0 << none << "-" << "";
}
// clang-format on

void TestConfig::stateTransitions() {
    QFETCH(QString, start);
    QFETCH(QString, copyfrom);
    QFETCH(QString, event);
    QFETCH(RecordState, state);
    QFETCH(int, page);
    QFETCH(QStringList, log);
    QFETCH(QString, storedCopyTo);
    QFETCH(QString, shownCopyTo);

    ConfigWindow w(start);
    QVERIFY(w.shown);
    // Only in edit or insert: typing in browse would itself start an edit and spoil the browse
    // cases.
    if (w.state() != RecordState::Browse) {
        w.typeInto("DBEdit4", "B:\\NEW");
        if (copyfrom == "src") w.typeInto("DBEdit3", w.source);
        // A path inside the temporary folder that nothing creates, so it is missing on every
        // machine.
        if (copyfrom == "missing") w.typeInto("DBEdit3", w.folder.file("gone"));
    }

    if (event == "tab config") w.harness->clickTab(1);
    if (event == "tab files") w.harness->clickTab(0);
    if (event == "type") w.typeInto("DBEdit4", "B:\\NEW");
    if (event == "save") QTest::mouseClick(w.button("BitBtn4"), Qt::LeftButton);
    if (event == "cancel") QTest::mouseClick(w.button("BitBtn6"), Qt::LeftButton);
    if (event == "enter" || event == "esc") {
        // The key goes to whatever has the focus, as a user's would: the last box typed into in
        // edit and insert, or wherever the arrow key left the focus in the browse cases.
        QWidget* focused = QApplication::focusWidget();
        QVERIFY(focused);
        QTest::keyClick(focused, event == "enter" ? Qt::Key_Return : Qt::Key_Escape);
    }

    QCOMPARE(w.state(), state);
    QCOMPARE(w.page(), page);
    QCOMPARE(w.log(), log);
    const QList<QStringList> records = stored(w.folder);
    // Index 4 is COPYTO in the order LOCCODE, PMS, LASTCOPY, COPYFROM, COPYTO.
    QCOMPARE(records.isEmpty() ? QString("-") : records.front().value(4), storedCopyTo);
    QCOMPARE(w.box("DBEdit5")->text(), shownCopyTo);
    // A refused Save also empties COPYFROM, even if a path was typed, and sends the user back to
    // its box. The focus is polled because it may move only after pending events have run.
    if (log == QStringList{"beep", "message:Invalid Directory!"}) {
        QCOMPARE(w.field("COPYFROM"), QString());
        QTRY_COMPARE(w.harness->focusName(), QString("DBEdit3"));
    }
}

// clang-format off
void TestConfig::interfaceCombo_data() {
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("loccode");  // stored, or typed on a new record
    QTest::addColumn<QString>("how");      // "choose" from the list or "type"
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("copyfrom");  // "src": the stored source, unchanged
    QTest::addColumn<RecordState>("state");

    const auto E = RecordState::Edit, I = RecordState::Insert;
    QTest::newRow("edit: choose OnQ") << "edit" << "ABC" << "choose" << "OnQ" << kOnqAbc << E;
    // The stored PMS is already Corvessa, so this picks the current item again: the path must be
    // filled in even though the text does not change.
    QTest::newRow("edit: choose Corvessa") << "edit" << "ABC" << "choose" << "Corvessa" << kCorvessaAbc << E;
    QTest::newRow("edit: type Corvessa") << "edit" << "ABC" << "type" << "Corvessa" << kCorvessaAbc << E;
    // The match is case-sensitive and needs the full name: "onq" and "Corv" stay in the box as
    // typed and leave the source alone.
    QTest::newRow("edit: type onq") << "edit" << "ABC" << "type" << "onq" << "src" << E;
    QTest::newRow("edit: type a partial name") << "edit" << "ABC" << "type" << "Corv" << "src" << E;
    QTest::newRow("edit, no code: choose OnQ")
        << "edit" << "" << "choose" << "OnQ" << "\\\\SERVER\\Transmit\\GSExtract\\Trans\\" << E;
    // One choice does two things here: it moves the record from browse to edit and fills in the
    // source.
    QTest::newRow("browse: choosing starts the edit")
        << "browse, keyboard" << "ABC" << "choose" << "OnQ" << kOnqAbc << E;
    // On a new record the combo box leaves COPYFROM empty, although the code ABC has been typed
    // before the choice.
    QTest::newRow("insert: choose OnQ") << "insert" << "ABC" << "choose" << "OnQ" << "" << I;
    QTest::newRow("insert: choose Corvessa") << "insert" << "ABC" << "choose" << "Corvessa" << "" << I;
    QTest::newRow("insert: type onq") << "insert" << "ABC" << "type" << "onq" << "" << I;
}
// clang-format on

void TestConfig::interfaceCombo() {
    QFETCH(QString, start);
    QFETCH(QString, loccode);
    QFETCH(QString, how);
    QFETCH(QString, text);
    QFETCH(QString, copyfrom);
    QFETCH(RecordState, state);

    ConfigWindow w(start, loccode);
    QVERIFY(w.shown);
    // The constructor stores loccode only when it writes a record; a new record has to get it by
    // typing.
    if (start == "insert") w.typeInto("DBEdit1", loccode);
    if (how == "choose") {
        w.chooseItem(text);
        if (QTest::currentTestFailed()) return;
    } else {
        w.typeInto(w.form().DBComboBox1->lineEdit(), text);
    }

    QCOMPARE(w.form().DBComboBox1->currentText(), text);
    // "src" stands for the stored folder because its temporary path is not known when the table of
    // cases is built.
    QCOMPARE(w.field("COPYFROM"), copyfrom == "src" ? w.source : copyfrom);
    QCOMPARE(w.box("DBEdit3")->text(), w.field("COPYFROM"));
    QCOMPARE(w.state(), state);
    QCOMPARE(w.log(), QStringList());
}

// clang-format off
void TestConfig::comboArrowKeys_data() {
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("typed");  // the box's text before the key
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("copyfrom");
    QTest::addColumn<RecordState>("state");

    const auto E = RecordState::Edit, I = RecordState::Insert;
    const int down = Qt::Key_Down, up = Qt::Key_Up;
    // The data text "OnQ" is the first item of the list and "Corvessa" the one after it, which is
    // what the steps below rely on.
    QTest::newRow("edit: Down in an empty box selects the first") << "edit" << "" << down << "OnQ" << kOnqAbc << E;
    QTest::newRow("edit: Up in an empty box selects the first") << "edit" << "" << up << "OnQ" << kOnqAbc << E;
    QTest::newRow("edit: Up from a partial name selects the first") << "edit" << "Corv" << up << "OnQ" << kOnqAbc << E;
    QTest::newRow("insert: Down in an empty box selects the first") << "insert" << "" << down << "OnQ" << "" << I;
    // A partial name counts as no selection, so Down goes to the first item and not to Corvessa,
    // which begins with the typed text.
    QTest::newRow("edit: Down from a partial name selects the first") << "edit" << "Corv" << down << "OnQ" << kOnqAbc << E;
    // Typing OnQ has already filled in its path; the key must then replace that with the Corvessa
    // one.
    QTest::newRow("edit: Down from OnQ") << "edit" << "OnQ" << down << "Corvessa" << kCorvessaAbc << E;
    QTest::newRow("edit: Up from Corvessa") << "edit" << "Corvessa" << up << "OnQ" << kOnqAbc << E;
}
// clang-format on

void TestConfig::comboArrowKeys() {
    QFETCH(QString, start);
    QFETCH(QString, typed);
    QFETCH(int, key);
    QFETCH(QString, text);
    QFETCH(QString, copyfrom);
    QFETCH(RecordState, state);

    ConfigWindow w(start);
    QVERIFY(w.shown);
    kvd::toolkit::DBComboBox* combo = w.form().DBComboBox1;
    w.typeInto(combo->lineEdit(), typed);

    QTest::keyClick(combo, Qt::Key(key));

    QCOMPARE(combo->currentText(), text);
    // The keys change the selection in place, without opening the list.
    QVERIFY(!combo->view()->isVisible());
    QCOMPARE(w.field("COPYFROM"), copyfrom);
    QCOMPARE(w.state(), state);
    QCOMPARE(w.log(), QStringList());
}

// clang-format off
void TestConfig::resetPath_data() {
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("loccode");
    QTest::addColumn<QString>("copyfrom");  // "src": the stored source, unchanged

    QTest::newRow("edit: OnQ pattern although PMS is Corvessa") << "edit" << "ABC" << kOnqAbc;
    // Differs from the combo box, which fills in \\SERVER\... when the code is empty.
    QTest::newRow("edit, no code: nothing") << "edit" << "" << "src";
    QTest::newRow("insert: nothing") << "insert" << "ABC" << "";
    QTest::newRow("browse: nothing") << "browse, keyboard" << "ABC" << "src";
}
// clang-format on

void TestConfig::resetPath() {
    QFETCH(QString, start);
    QFETCH(QString, loccode);
    QFETCH(QString, copyfrom);

    ConfigWindow w(start, loccode);
    QVERIFY(w.shown);
    if (start == "insert") w.typeInto("DBEdit1", loccode);
    // Remembered before the click because the button may not change the state in any of the three
    // starts; in browse it must not begin an edit.
    const RecordState before = w.state();
    QTest::mouseClick(w.button("Button1"), Qt::LeftButton);

    QCOMPARE(w.field("COPYFROM"), copyfrom == "src" ? w.source : copyfrom);
    QCOMPARE(w.state(), before);
    QCOMPARE(w.log(), QStringList());
}

// clang-format off
void TestConfig::leavingBoxes_data() {
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("typed");  // "-": left without typing
    QTest::addColumn<QString>("copyfrom");  // "src": the stored source, unchanged

    // The record has not been saved at this point, so the path must come from the edited field:
    // xyz becomes XYZ and gives \\XYZSERVER\...
    QTest::newRow("code typed, source empty: the code just typed is used")
        << "edit, no source" << "DBEdit1" << "xyz" << "\\\\XYZSERVER\\Transmit\\GSExtract\\Trans\\";
    // Leaving the code box fills only an empty source; a path already set survives a change of
    // code.
    QTest::newRow("code left, source set: unchanged") << "edit" << "DBEdit1" << "XYZ" << "src";
    QTest::newRow("code cleared: nothing") << "edit, no source" << "DBEdit1" << "" << "";
    QTest::newRow("lower date box left: OnQ pattern") << "edit, no source" << "DBEdit7" << "-" << kOnqAbc;
    // Both date boxes work on LASTCOPY, but only leaving the lower one fills in the source.
    QTest::newRow("upper date box left: nothing") << "edit, no source" << "DBEdit2" << "-" << "";
    QTest::newRow("insert: nothing") << "insert" << "DBEdit1" << "XYZ" << "";
}
// clang-format on

void TestConfig::leavingBoxes() {
    QFETCH(QString, start);
    QFETCH(QString, box);
    QFETCH(QString, typed);
    QFETCH(QString, copyfrom);

    ConfigWindow w(start);
    QVERIFY(w.shown);
    if (typed == "-")
        QTest::mouseClick(w.box(box), Qt::LeftButton);
    else
        w.typeInto(box, typed);
    // Tab is what leaves the box and so triggers the behaviour under test; typing by itself does
    // not.
    QTest::keyClick(w.box(box), Qt::Key_Tab);

    QVERIFY(w.harness->focusName() != box);
    // The field holds the code in upper case. The rows that type use the code box only, so LOCCODE
    // is the right field to compare.
    if (typed != "-") QCOMPARE(w.field("LOCCODE"), typed.toUpper());
    QCOMPARE(w.field("COPYFROM"), copyfrom == "src" ? w.source : copyfrom);
    QCOMPARE(w.box("DBEdit3")->text(), w.field("COPYFROM"));
}

// clang-format off
void TestConfig::browse_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<std::optional<QString>>("answer");  // nullopt: the picker was cancelled
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("expected");  // "=": the field keeps its value

    // A cancelled picker and one that returns an empty path are different: the first leaves the
    // field alone, the second empties it.
    QTest::newRow("source cancelled") << "BitBtn5" << std::optional<QString>() << "COPYFROM" << "=";
    QTest::newRow("source chosen, no backslash added")
        << "BitBtn5" << std::optional<QString>("/srv/extract") << "COPYFROM" << "/srv/extract";
    QTest::newRow("source without a file-system path")
        << "BitBtn5" << std::optional<QString>("") << "COPYFROM" << "";
    QTest::newRow("source with a trailing separator") << "BitBtn5"
        << std::optional<QString>("/srv/extract/") << "COPYFROM" << "/srv/extract";
    QTest::newRow("source: the root keeps its separator")
        << "BitBtn5" << std::optional<QString>("/") << "COPYFROM" << "/";
    QTest::newRow("destination cancelled") << "BitBtn3" << std::optional<QString>() << "COPYTO" << "=";
    QTest::newRow("destination: a drive's root") << "BitBtn3"
        << std::optional<QString>("A:\\") << "COPYTO" << "A:\\";
    QTest::newRow("destination: a folder") << "BitBtn3"
        << std::optional<QString>("C:\\Out\\") << "COPYTO" << "C:\\Out";
    QTest::newRow("destination without a file-system path")
        << "BitBtn3" << std::optional<QString>("") << "COPYTO" << "";
}
// clang-format on

void TestConfig::browse() {
    QFETCH(QString, button);
    QFETCH(std::optional<QString>, answer);
    QFETCH(QString, field);
    QFETCH(QString, expected);

    ConfigWindow w("edit");
    QVERIFY(w.shown);
    const QString before = w.field(field);
    w.harness->folders().answers.push_back(answer);
    QTest::mouseClick(w.button(button), Qt::LeftButton);

    // Without this count the cancelled cases would pass even if the button did nothing, since
    // their field stays the same either way.
    QCOMPARE(w.harness->folders().calls, 1);
    QCOMPARE(w.field(field), expected == "=" ? before : expected);
    QCOMPARE(w.state(), RecordState::Edit);
    QCOMPARE(w.log(), QStringList());
}

// The picker opens even though the record cannot be written; the error comes only when the chosen
// folder is put into the field, once for each button.
void TestConfig::browseInBrowseState() {
    // The page reached by the keyboard: nothing put the record into edit.
    ConfigWindow w("browse, keyboard");
    QVERIFY(w.shown);
    w.harness->folders().answers = {QString("/srv/a"), QString("/srv/b")};
    QTest::mouseClick(w.button("BitBtn5"), Qt::LeftButton);
    QTest::mouseClick(w.button("BitBtn3"), Qt::LeftButton);

    QCOMPARE(w.harness->folders().calls, 2);
    QCOMPARE(w.log(), QStringList({"error:AdsRNQSys: Dataset not in edit mode",
                                   "error:AdsRNQSys: Dataset not in edit mode"}));
    QCOMPARE(w.field("COPYFROM"), w.source);
    QCOMPARE(w.field("COPYTO"), QString("D:\\"));
    QCOMPARE(w.state(), RecordState::Browse);
    // The error is reported and the window stays open with its record unchanged.
    QVERIFY(w.form().isVisible());
}

// clang-format off
void TestConfig::dateBoxes_data() {
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("lastcopy");  // the field afterwards
    QTest::addColumn<bool>("refused");

    QTest::newRow("lower box, valid date") << "DBEdit7" << "03/07/26" << "03/07/26" << false;
    QTest::newRow("lower box, empty text clears") << "DBEdit7" << "" << "" << false;
    // Has the form of a date but names no day, so checking the pattern alone would not refuse it.
    QTest::newRow("lower box, no such day") << "DBEdit7" << "02/30/26" << "03/01/26" << true;
    QTest::newRow("lower box, not a date") << "DBEdit7" << "YESTERDAY" << "03/01/26" << true;
    QTest::newRow("upper box, not a date") << "DBEdit2" << "13/01/26" << "03/01/26" << true;
}
// clang-format on

void TestConfig::dateBoxes() {
    QFETCH(QString, box);
    QFETCH(QString, typed);
    QFETCH(QString, lastcopy);
    QFETCH(bool, refused);

    // LOCCODE set and COPYFROM empty: leaving the lower box fills COPYFROM only if it was left.
    ConfigWindow w("edit, no source");
    QVERIFY(w.shown);
    w.typeInto(box, typed);
    QTest::keyClick(w.box(box), Qt::Key_Tab);

    QCOMPARE(w.field("LASTCOPY"), lastcopy);
    if (refused) {
        // One report only: handing the focus back to the box must not trigger the check a second
        // time.
        QCOMPARE(w.log().size(), 1);
        QVERIFY2(
            w.log().front().startsWith("error:") && w.log().front().contains("is not a valid date"),
            qPrintable(w.log().front()));
        QCOMPARE(w.harness->focusName(), box);
        // The bad text stays in the box for the user to correct, while the field keeps the last
        // good date.
        QCOMPARE(w.box(box)->text(), typed);
    } else {
        QCOMPARE(w.log(), QStringList());
        QVERIFY(w.harness->focusName() != box);
    }
    // The source is filled in only when the lower box was really left. Clearing it counts too: the
    // empty text is accepted and COPYFROM becomes the ABC path.
    const bool exitRan = box == "DBEdit7" && !refused;
    QCOMPARE(w.field("COPYFROM"), exitRan ? kOnqAbc : QString());
    QCOMPARE(w.state(), RecordState::Edit);
}

// clang-format off
void TestConfig::refusedExitStopsTheClick_data() {
    QTest::addColumn<QString>("target");  // what is clicked, or "enter"

    QTest::newRow("Save") << "BitBtn4";
    QTest::newRow("Cancel") << "BitBtn6";
    QTest::newRow("Reset Path") << "Button1";
    QTest::newRow("tab Files To Copy") << "tab files";
    QTest::newRow("Enter") << "enter";
}
// clang-format on

void TestConfig::refusedExitStopsTheClick() {
    QFETCH(QString, target);

    ConfigWindow w("edit");
    QVERIFY(w.shown);
    w.typeInto("DBEdit4", "B:\\NEW");
    // Moving on to this box first passes B:\NEW to the COPYTO field, which is why the field is
    // expected to hold it below while the table still has D:\.
    w.typeInto("DBEdit7", "BAD");
    if (target == "tab files")
        w.harness->clickTab(0);
    else if (target == "enter")
        QTest::keyClick(w.box("DBEdit7"), Qt::Key_Return);
    else
        QTest::mouseClick(w.button(target), Qt::LeftButton);

    // One report; the edit, the page and the focus stay as they were.
    QCOMPARE(w.log(), QStringList({"error:'BAD' is not a valid date"}));
    QCOMPARE(w.harness->focusName(), QString("DBEdit7"));
    QCOMPARE(w.page(), 1);
    QCOMPARE(w.state(), RecordState::Edit);
    QCOMPARE(w.field("COPYTO"), QString("B:\\NEW"));
    QCOMPARE(w.field("COPYFROM"), w.source);
    QCOMPARE(w.field("LASTCOPY"), QString("03/01/26"));
    // value() gives an empty string for a missing row or column, so a lost record fails the
    // comparison instead of crashing.
    QCOMPARE(stored(w.folder).value(0).value(4), QString("D:\\"));

    // Corrected, the next click goes through.
    w.typeInto("DBEdit7", "03/07/26");
    QTest::mouseClick(w.button("BitBtn4"), Qt::LeftButton);
    // Still the one error from before: the corrected date and the Save add nothing to the log.
    QCOMPARE(w.log().size(), 1);
    QCOMPARE(w.state(), RecordState::Browse);
    // Index 2 is LASTCOPY; 03/07/26 typed in the box is stored as 20260307.
    QCOMPARE(stored(w.folder).value(0).value(2), QString("20260307"));
}

// clang-format off
void TestConfig::focusKeepsOrSelectsTheText_data() {
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("then");
    QTest::addColumn<QString>("selected");  // the box keeps the focus

    // When the program puts the focus back, the whole text is selected, so that typing replaces
    // the bad date.
    QTest::newRow("refused exit: the program keeps the focus there")
        << "DBEdit7" << "BAD" << "click Save" << "BAD";
    // Coming back from another window is not a new entry into the box: selecting the text here
    // would make the next key wipe out what was typed.
    QTest::newRow("the window given back: the cursor stays")
        << "DBEdit4" << "B:\\NEW" << "another window" << "";
}
// clang-format on

void TestConfig::focusKeepsOrSelectsTheText() {
    QFETCH(QString, box);
    QFETCH(QString, typed);
    QFETCH(QString, then);
    QFETCH(QString, selected);

    ConfigWindow w("edit");
    QVERIFY(w.shown);
    w.typeInto(box, typed);
    if (then == "click Save") {
        QTest::mouseClick(w.button("BitBtn4"), Qt::LeftButton);
    } else {
        QWidget other;
        other.show();
        other.activateWindow();
        // Activation is up to the window system and takes time; without the wait the form might
        // never lose the focus and the case would test nothing.
        QVERIFY(QTest::qWaitForWindowActive(&other));
        other.hide();
        w.form().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w.form()));
    }

    QTRY_COMPARE(w.harness->focusName(), box);
    QCOMPARE(w.box(box)->selectedText(), selected);
    // In both cases the cursor is at the end of the text, 3 for BAD and 6 for B:\NEW; a selection
    // made from the start ends there as well.
    QCOMPARE(w.box(box)->cursorPosition(), int(typed.size()));
}

// Supplies main() with the application object. The .moc include after it is needed because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestConfig)
#include "tst_config.moc"
