// The start-up when Form1 is first shown: every outcome of the settings record, and a missing
// settings table reaching the error dialog with the window still usable.
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "FormHarness.h"
#include "toolkit/DataSource.h"
#include "toolkit/MemTableModel.h"
#include "toolkit/PageControl.h"

using kvd::tables::RecordState;
using namespace kvd::testing;

Q_DECLARE_METATYPE(RecordState)

class TestStartup : public QObject {
    Q_OBJECT
private slots:
    void outcomes_data();
    void outcomes();
    void missingSettingsTable();
    void runsOnlyOnFirstShow();
};

// clang-format off
void TestStartup::outcomes_data() {
    QTest::addColumn<bool>("hasRecord");
    QTest::addColumn<QString>("loccode");
    QTest::addColumn<QString>("copyfrom");  // "dir", "dir\\" (backslashes), "file", "missing"
    QTest::addColumn<QString>("copyto");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("focus");  // empty: not checked
    QTest::addColumn<RecordState>("state");
    QTest::addColumn<QString>("copytoAfter");

    const QStringList invalid{"beep", "message:Invalid Directory!"};
    QTest::newRow("no record") << false << "" << "" << "" << invalid << 1 << "DBEdit3"
                               << RecordState::Insert << "A:\\";
    QTest::newRow("no loccode, source missing")
        << true << "" << "missing" << "" << invalid << 1 << "DBEdit3" << RecordState::Edit << "A:\\";
    QTest::newRow("no loccode, source exists")
        << true << "" << "dir" << "" << QStringList() << 1 << "DBEdit1" << RecordState::Edit
        << "A:\\";
    QTest::newRow("no loccode, destination kept")
        << true << "" << "dir" << "B:\\OUT" << QStringList() << 1 << "DBEdit1"
        << RecordState::Edit << "B:\\OUT";
    QTest::newRow("loccode, source missing")
        << true << "ABC" << "missing" << "D:\\" << invalid << 1 << "DBEdit3" << RecordState::Edit
        << "D:\\";
    QTest::newRow("loccode, source is a plain file")
        << true << "ABC" << "file" << "" << invalid << 1 << "DBEdit3" << RecordState::Edit << "";
    QTest::newRow("loccode, source exists")
        << true << "ABC" << "dir" << "D:\\" << QStringList() << 0 << "" << RecordState::Browse
        << "D:\\";
    QTest::newRow("loccode, source written with backslashes")
        << true << "ABC" << "dir\\" << "D:\\" << QStringList() << 0 << "" << RecordState::Browse
        << "D:\\";
}
// clang-format on

void TestStartup::outcomes() {
    QFETCH(bool, hasRecord);
    QFETCH(QString, loccode);
    QFETCH(QString, copyfrom);
    QFETCH(QString, copyto);
    QFETCH(QStringList, log);
    QFETCH(int, page);
    QFETCH(QString, focus);
    QFETCH(RecordState, state);
    QFETCH(QString, copytoAfter);

    DataFolder folder;
    QString source;
    if (copyfrom.startsWith("dir")) {
        source = folder.makeDir("src");
        folder.writeFile("src/GS030726.xml");  // one extract file for the scan to list
        if (copyfrom == "dir\\") source.replace(u'/', u'\\');
    }
    if (copyfrom == "file") {
        folder.writeFile("plain.txt");
        source = folder.file("plain.txt");
    }
    if (copyfrom == "missing") source = folder.file("gone");
    QList<SettingsRow> rows;
    if (hasRecord) rows << SettingsRow{loccode, "OnQ", "", source, copyto};
    folder.createSettings(rows);
    folder.createFileLog();

    FormHarness h(folder);
    QVERIFY(h.show());
    TForm1& form = h.form();

    QCOMPARE(h.messages().log, log);
    QCOMPARE(form.RzPageControl1->activePageIndex(), page);
    if (!focus.isEmpty()) {
        QTRY_COMPARE(h.focusName(), focus);
        // Put there by the program, the box has its text selected, as tabbing in would.
        const auto* box = h.find<QLineEdit>(focus);
        QCOMPARE(box->selectedText(), box->text());
    }
    QCOMPARE(form.DataSource1->state(), state);
    QCOMPARE(form.DataSource1->fieldText("COPYTO"), copytoAfter);
    QCOMPARE(form.dataPath(), folder.path());
    QCOMPARE(form.copyFromPath(), source);
    QCOMPARE(form.copyToPath(), copyto);
    // The display boxes show the record as it stands, the unsaved COPYTO included.
    QCOMPARE(h.find<QLineEdit>("DBEdit5")->text(), copytoAfter);
    QCOMPARE(h.find<QLineEdit>("DBEdit6")->text(), source);
    QVERIFY(form.AdsFileLog->active());
    // The scan runs only on "Files To Copy"; otherwise the grid table stays closed.
    QCOMPARE(form.DataSource2->rowCount(), page == 0 ? 1 : 0);
    QCOMPARE(form.kbmMemTable_Import->recNo(), page == 0 ? 1 : -1);
}

void TestStartup::missingSettingsTable() {
    DataFolder folder;
    folder.createFileLog();
    FormHarness h(folder);
    QVERIFY(h.show());
    TForm1& form = h.form();

    QCOMPARE(h.messages().log.size(), 1);
    QVERIFY2(h.messages().log.front().startsWith("error:AdsRNQSys"),
             qPrintable(h.messages().log.front()));
    QCOMPARE(form.RzPageControl1->activePageIndex(), 0);
    QCOMPARE(form.dataPath(), folder.path());
    QVERIFY(form.copyFromPath().isEmpty());
    QVERIFY(form.copyToPath().isEmpty());
    QVERIFY(!form.AdsFileLog->active());  // the start-up stopped before the file log
    QCOMPARE(form.DataSource2->rowCount(), 0);

    // Still usable: the pages switch and Quit closes the window.
    h.clickTab(1);
    QCOMPARE(form.RzPageControl1->activePageIndex(), 1);
    h.clickTab(0);
    QTest::mouseClick(h.find<QPushButton>("BitBtn2"), Qt::LeftButton);
    QTRY_VERIFY(!form.isVisible());
}

void TestStartup::runsOnlyOnFirstShow() {
    DataFolder folder;
    folder.createSettings();
    folder.createFileLog();
    FormHarness h(folder);
    QVERIFY(h.show());
    h.form().hide();
    QVERIFY(h.show());
    QCOMPARE(h.messages().log, QStringList({"beep", "message:Invalid Directory!"}));
}

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
