// Save on the page "Configuration": the check of the source directory and its completion with
// "\", the unit-level paths refreshed before the post, the value tested being the typed one
// (click or Enter), the order of focus-out and handler, and a first run done by hand.
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "FormHarness.h"
#include "toolkit/DBComboBox.h"
#include "toolkit/DataSource.h"
#include "toolkit/MemTableModel.h"
#include "toolkit/PageControl.h"

using kvd::tables::RecordState;
using namespace kvd::testing;

Q_DECLARE_METATYPE(RecordState)

namespace {

const QStringList kInvalid{"beep", "message:Invalid Directory!"};

QString withBackslashes(QString path) {
    return path.replace(u'/', u'\\');
}

// The settings record ABC, Corvessa, the existing folder src (holding the extract files given),
// D:\ in a fresh data folder, with the window shown and the record in edit: either the tab
// "Configuration" clicked ("edit") or COPYFROM stored empty, so that the start-up leaves it in
// edit ("edit, no source").
class SaveWindow {
public:
    explicit SaveWindow(const QString& start, const QStringList& extracts = {}) {
        source = folder.makeDir(QStringLiteral("src"));
        for (const QString& name : extracts) folder.writeFile("src/" + name);
        const QString copyfrom = start == "edit, no source" ? QString() : source;
        folder.createSettings({{"ABC", "Corvessa", "20260301", copyfrom, "D:\\"}});
        folder.createFileLog();
        harness = std::make_unique<FormHarness>(folder);
        shown = harness->show();
        if (start == "edit") harness->clickTab(1);
        harness->messages().log.clear();
    }

    TForm1& form() { return harness->form(); }
    QLineEdit* box(const QString& name) { return harness->find<QLineEdit>(name); }
    void type(const QString& name, const QString& text) { typeInto(box(name), text); }
    void clickSave() { QTest::mouseClick(harness->find<QPushButton>("BitBtn4"), Qt::LeftButton); }
    QString field(const QString& name) { return form().DataSource1->fieldText(name); }

    DataFolder folder;
    QString source;
    std::unique_ptr<FormHarness> harness;
    bool shown = false;
};

}  // namespace

class TestConfigSave : public QObject {
    Q_OBJECT
private slots:
    void completion_data();
    void completion();
    void invalidSource_data();
    void invalidSource();
    void enterTestsTypedText_data();
    void enterTestsTypedText();
    void focusLeavesBoxBeforeHandler();
    void storedFormWorksAtNextStart();
    void newDestinationWithoutRestart();
    void firstRunByHand();
};

// clang-format off
void TestConfigSave::completion_data() {
    QTest::addColumn<QString>("typed");     // "<src>" stands for the existing folder src
    QTest::addColumn<QString>("copyfrom");  // stored and in CopyFromPath
    QTest::addColumn<QString>("loccode");   // typed; "-" keeps the stored one
    QTest::addColumn<QString>("copyto");    // typed; "-" keeps the stored one

    QTest::newRow("no trailing backslash") << "<src>" << "<src>\\" << "-" << "-";
    QTest::newRow("trailing backslash kept") << "<src>\\" << "<src>\\" << "-" << "-";
    QTest::newRow("trailing slash still gets one") << "<src>/" << "<src>/\\" << "-" << "-";
    QTest::newRow("written with backslashes") << "<src\\>" << "<src\\>\\" << "-" << "-";
    QTest::newRow("nothing else checked")  << "<src>" << "<src>\\" << "" << "";
    QTest::newRow("new destination") << "<src>" << "<src>\\" << "-" << "E:\\KVD";
}
// clang-format on

void TestConfigSave::completion() {
    QFETCH(QString, typed);
    QFETCH(QString, copyfrom);
    QFETCH(QString, loccode);
    QFETCH(QString, copyto);

    SaveWindow w("edit");
    QVERIFY(w.shown);
    const auto expand = [&](QString text) {
        return text.replace("<src\\>", withBackslashes(w.source)).replace("<src>", w.source);
    };
    if (loccode != "-") w.type("DBEdit1", loccode);
    if (copyto != "-") w.type("DBEdit4", copyto);
    w.type("DBEdit3", expand(typed));
    w.clickSave();

    const QString storedLoccode = loccode == "-" ? "ABC" : loccode;
    const QString storedCopyTo = copyto == "-" ? "D:\\" : copyto;
    QCOMPARE(stored(w.folder), QList<QStringList>({{storedLoccode, "Corvessa", "20260301",
                                                    expand(copyfrom), storedCopyTo}}));
    QCOMPARE(w.form().copyFromPath(), expand(copyfrom));
    QCOMPARE(w.form().copyToPath(), storedCopyTo);
    QCOMPARE(w.form().DataSource1->state(), RecordState::Browse);
    QCOMPARE(w.form().RzPageControl1->activePageIndex(), 0);
    QCOMPARE(w.box("DBEdit6")->text(), expand(copyfrom));
    QCOMPARE(w.box("DBEdit5")->text(), storedCopyTo);
    QCOMPARE(w.harness->messages().log, QStringList());
}

// clang-format off
void TestConfigSave::invalidSource_data() {
    QTest::addColumn<QString>("typed");  // "" / a missing path / a plain file

    QTest::newRow("empty") << "";
    QTest::newRow("missing") << "gone";
    QTest::newRow("plain file") << "plain.txt";
    QTest::newRow("network share") << "\\\\ABCSERVER\\KVD\\";
}
// clang-format on

void TestConfigSave::invalidSource() {
    QFETCH(QString, typed);

    SaveWindow w("edit");
    QVERIFY(w.shown);
    w.folder.writeFile("plain.txt");
    const QString copyToBefore = w.form().copyToPath();
    w.type("DBEdit4", "E:\\NEW");
    w.type("DBEdit3", typed.isEmpty() || typed.startsWith(u'\\') ? typed : w.folder.file(typed));
    w.clickSave();

    QCOMPARE(w.harness->messages().log, kInvalid);
    QCOMPARE(w.field("COPYFROM"), QString());
    QTRY_COMPARE(w.harness->focusName(), QString("DBEdit3"));
    QCOMPARE(w.form().DataSource1->state(), RecordState::Edit);
    QCOMPARE(w.form().RzPageControl1->activePageIndex(), 1);
    QCOMPARE(w.field("COPYTO"), QString("E:\\NEW"));  // the rest of the edit stays
    QCOMPARE(stored(w.folder).value(0).value(3), w.source);
    QCOMPARE(w.form().copyFromPath(), w.source);
    QCOMPARE(w.form().copyToPath(), copyToBefore);
}

// clang-format off
void TestConfigSave::enterTestsTypedText_data() {
    QTest::addColumn<QString>("start");
    QTest::addColumn<bool>("typeMissing");  // else the existing folder is typed
    QTest::addColumn<QStringList>("log");

    QTest::newRow("missing path typed over a valid one") << "edit" << true << kInvalid;
    QTest::newRow("valid path typed into an empty one") << "edit, no source" << false << QStringList();
}
// clang-format on

void TestConfigSave::enterTestsTypedText() {
    QFETCH(QString, start);
    QFETCH(bool, typeMissing);
    QFETCH(QStringList, log);

    SaveWindow w(start);
    QVERIFY(w.shown);
    const QString typed = typeMissing ? w.folder.file("gone") : w.source;
    const QList<QStringList> before = stored(w.folder);
    w.type("DBEdit3", typed);
    QTest::keyClick(w.box("DBEdit3"), Qt::Key_Return);

    QCOMPARE(w.harness->messages().log, log);
    if (typeMissing) {
        QCOMPARE(stored(w.folder), before);
        QCOMPARE(w.field("COPYFROM"), QString());
        QCOMPARE(w.form().DataSource1->state(), RecordState::Edit);
    } else {
        QCOMPARE(stored(w.folder).value(0).value(3), typed + u'\\');
        QCOMPARE(w.form().copyFromPath(), typed + u'\\');
        QCOMPARE(w.form().RzPageControl1->activePageIndex(), 0);
    }
}

void TestConfigSave::focusLeavesBoxBeforeHandler() {
    const QString onqXyz = "\\\\XYZSERVER\\Transmit\\GSExtract\\Trans\\";
    // Save: the code just typed fills the empty COPYFROM before the check, which then fails
    // (there is no such server) and empties it again.
    {
        SaveWindow w("edit, no source");
        QVERIFY(w.shown);
        w.type("DBEdit1", "XYZ");
        QSignalSpy shown(w.box("DBEdit3"), &QLineEdit::textChanged);
        w.clickSave();
        QCOMPARE(shown, QList<QVariantList>({{onqXyz}, {QString()}}));
        QCOMPARE(w.harness->messages().log, kInvalid);
        QTRY_COMPARE(w.harness->focusName(), QString("DBEdit3"));
    }
    // The tab "Files To Copy": the exit handler runs in edit, then the edit is cancelled.
    {
        SaveWindow w("edit, no source");
        QVERIFY(w.shown);
        w.type("DBEdit1", "XYZ");
        QSignalSpy shown(w.box("DBEdit3"), &QLineEdit::textChanged);
        w.harness->clickTab(0);
        QCOMPARE(shown, QList<QVariantList>({{onqXyz}, {QString()}}));
        QCOMPARE(w.form().DataSource1->state(), RecordState::Browse);
        QCOMPARE(w.field("LOCCODE"), QString("ABC"));
        QCOMPARE(w.harness->messages().log, QStringList());
    }
}

void TestConfigSave::storedFormWorksAtNextStart() {
    // COPYFROM as wide as its field (254 characters): the "\" is cut off again.
    const int width = 254;
    QString wide;
    {
        SaveWindow w("edit");
        QVERIFY(w.shown);
        wide = w.folder.makeDir(QString(width - w.folder.path().size(), u'w'));
        QCOMPARE(wide.size(), width);
        w.type("DBEdit3", wide);
        w.clickSave();
        QCOMPARE(stored(w.folder).value(0).value(3), wide);
        QCOMPARE(w.form().copyFromPath(), wide);
        QCOMPARE(w.form().RzPageControl1->activePageIndex(), 0);
    }
    // Save of a plain folder stores it with "\"; the next start scans it as the folder.
    SaveWindow w("edit", {"A030605.xml"});
    QVERIFY(w.shown);
    w.type("DBEdit3", w.source);
    w.clickSave();
    QCOMPARE(stored(w.folder).value(0).value(3), w.source + u'\\');
    w.harness.reset();

    FormHarness next(w.folder);
    QVERIFY(next.show());
    QCOMPARE(next.messages().log.filter("Invalid Directory!"), QStringList());
    QCOMPARE(next.form().RzPageControl1->activePageIndex(), 0);
    QCOMPARE(next.form().DataSource1->state(), RecordState::Browse);
    QCOMPARE(next.form().copyFromPath(), w.source + u'\\');
    QCOMPARE(next.form().DataSource2->rowCount(), 1);
}

void TestConfigSave::newDestinationWithoutRestart() {
    SaveWindow w("edit", {"A030605.xml"});
    QVERIFY(w.shown);
    QCOMPARE(w.form().DataSource2->rowCount(), 1);
    const QString destination = w.folder.makeDir("floppy");
    w.harness->folders().answers.push_back(destination);
    QTest::mouseClick(w.harness->find<QPushButton>("BitBtn3"), Qt::LeftButton);
    w.clickSave();
    QCOMPARE(w.harness->messages().log, QStringList());
    QCOMPARE(w.form().copyToPath(), destination);
    QCOMPARE(w.form().copyFromPath(), w.source + u'\\');
    QCOMPARE(stored(w.folder).value(0).value(4), destination);

    // The copy reads the stored "\" form of the source as a separator.
    QTest::mouseClick(w.harness->find<QPushButton>("BitBtn1"), Qt::LeftButton);
    QCOMPARE(w.harness->messages().log.value(0), QString("message:1 Files Copied!"));
    QVERIFY(QFile::exists(destination + "/A030605.xml"));
}

void TestConfigSave::firstRunByHand() {
    DataFolder folder;
    folder.createSettings();
    folder.createFileLog();
    const QString source = folder.makeDir("extract");
    const QString destination = folder.makeDir("out");
    folder.writeFile("extract/A030605.xml");
    {
        FormHarness h(folder);
        QVERIFY(h.show());
        QCOMPARE(h.messages().log, kInvalid);
        QCOMPARE(h.form().DataSource1->state(), RecordState::Insert);
        h.messages().log.clear();

        typeInto(h.find<QLineEdit>("DBEdit1"), "abc");
        typeInto(h.form().DBComboBox1->lineEdit(), "OnQ");
        typeInto(h.find<QLineEdit>("DBEdit3"), source);
        h.folders().answers.push_back(destination);
        QTest::mouseClick(h.find<QPushButton>("BitBtn3"), Qt::LeftButton);
        QTest::mouseClick(h.find<QLineEdit>("DBEdit7"), Qt::LeftButton);
        QTest::keyClicks(h.find<QLineEdit>("DBEdit7"), "03/01/26");
        QTest::keyClick(h.find<QLineEdit>("DBEdit7"), Qt::Key_Return);

        QCOMPARE(h.messages().log, QStringList());
        QCOMPARE(stored(folder),
                 QList<QStringList>({{"ABC", "OnQ", "20260301", source + u'\\', destination}}));
        QCOMPARE(h.form().RzPageControl1->activePageIndex(), 0);
        QCOMPARE(h.find<QLineEdit>("DBEdit6")->text(), source + u'\\');
        QCOMPARE(h.find<QLineEdit>("DBEdit5")->text(), destination);
    }
    FormHarness next(folder);
    QVERIFY(next.show());
    QCOMPARE(next.messages().log.filter("Invalid Directory!"), QStringList());
    QCOMPARE(next.form().RzPageControl1->activePageIndex(), 0);
    QCOMPARE(next.form().copyFromPath(), source + u'\\');
    QCOMPARE(next.form().copyToPath(), destination);
    QCOMPARE(next.form().DataSource2->rowCount(), 1);  // the scan found the extract file
}

QTEST_MAIN(TestConfigSave)
#include "tst_config_save.moc"
