// The Copy button on real folders and a real file log: what is copied, what the file log and
// LASTCOPY say afterwards, the failure path, and a cancel through the progress window.
#include <fcntl.h>
#include <sys/stat.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <condition_variable>
#include <mutex>

#include "CopyJob.h"
#include "CopyProgressDialog.h"
#include "DataFolder.h"
#include "FakeServices.h"
#include "Unit1.h"
#include "toolkit/DataSource.h"
#include "toolkit/MemTable.h"

using namespace kvd::testing;

namespace {

// A source folder with extracts, the tables, and the window started on them (fake clock:
// 07 March 2026), copying with the given runner (the real copy when none is given).
struct CopySetup {
    DataFolder folder;
    QString source = folder.makeDir("src") + u'/';
    QString destination = folder.file("dst");
    FakeServices fakes;
    std::unique_ptr<TForm1> form;
    QString logFields;  // another structure of the file log, as kvdtables takes it

    // Stamped on 06 March 2026 unless told otherwise.
    void extract(const QString& name, QDate day = QDate(2026, 3, 6)) {
        folder.writeFile("src/" + name, "<extract>" + name.toUtf8() + "</extract>");
        const qint64 stamp = QDateTime(day, QTime(9, 0)).toSecsSinceEpoch();
        const timespec times[2] = {{stamp, 0}, {stamp, 0}};
        ::utimensat(AT_FDCWD, folder.file("src/" + name).toLocal8Bit().constData(), times, 0);
    }
    bool start(const QStringList& logRows = {}, const QString& to = {},
               std::shared_ptr<kvd::extract::CopyRunner> copier = {}) {
        folder.createSettings(
            {SettingsRow{"ABC", "OnQ", "20260301", source, to.isEmpty() ? destination : to}});
        folder.createFileLog(logRows, logFields);
        kvd::app::Services services = fakes.services(folder.programPath());
        services.copier = std::move(copier);
        form = std::make_unique<TForm1>(services);
        form->show();
        form->activateWindow();
        return QTest::qWaitForWindowActive(form.get());
    }
    void clickCopy() { QTest::mouseClick(form->BitBtn1, Qt::LeftButton); }
    QStringList& messages() { return fakes.messages->log; }

    // The file log's records as kvdtables dumps them, sorted.
    QStringList fileLog() const {
        QString out;
        runKvdtables({"dump", folder.file("FILELOG.DBF")}, {}, &out);
        QStringList lines = out.split(u'\n', Qt::SkipEmptyParts);
        lines.removeFirst();  // the header
        lines.sort();
        return lines;
    }
    QStringList gridNames() const {
        QStringList names;
        kvd::toolkit::MemTable& grid = *form->kbmMemTable_Import;
        if (grid.active())
            for (grid.first(); !grid.eof(); grid.next()) names << grid.fieldText("FILENAME");
        names.sort();
        return names;
    }
    QStringList copiedNames() const {
        QStringList names = QDir(destination).entryList(QDir::Files | QDir::Hidden);
        names.sort();
        return names;
    }
    QString lastCopy() const { return form->DataSource1->fieldText("LASTCOPY"); }
};

// Holds the copy after its first file until the test opens the gate.
class GatedRunner : public kvd::extract::CopyRunner {
public:
    std::unique_ptr<kvd::extract::CopyJob> start(
        std::vector<std::string> sources, std::string destination,
        std::vector<std::optional<kvd::extract::FileVersion>> listed) override {
        kvd::extract::CopyOptions options;
        options.afterFile = [this](size_t index) {
            if (index != 0) return;
            std::unique_lock lock(m_mutex);
            m_opened.wait_for(lock, std::chrono::seconds(20), [this] { return m_open; });
        };
        auto job = std::make_unique<kvd::extract::CopyJob>(
            std::move(sources), std::move(destination), options, std::move(listed));
        job->start();
        return job;
    }
    void open() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_opened.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_opened;
    bool m_open = false;
};

const QStringList kThree{"A030605.xml", "B030605.xml", "C030605.xml"};

}  // namespace

class TestCopy : public QObject {
    Q_OBJECT
private slots:
    void nothingListed();
    void threeRowsTwoNoOneYes();
    void rowsDeletedFromTheGrid();
    void failure_data();
    void failure();
    void namesTheLogCannotHold_data();
    void namesTheLogCannotHold();
    void aFailedLogRecordIsNeverPostedLater();
    void recordsPostedBeforeAFailureStay();
    void cancelRecordsOnlyTheCopiedFiles();
    void settingsHeldElsewhereLeaveOnlyTheDateUnset();
};

void TestCopy::nothingListed() {
    CopySetup s;
    QVERIFY(s.start());
    s.clickCopy();
    QCOMPARE(s.messages(), QStringList({"error:No Files To Copy!", "message:No Files To Copy!"}));
    QVERIFY(!QDir(s.destination).exists());
    QCOMPARE(s.lastCopy(), QString("03/01/26"));
}

void TestCopy::threeRowsTwoNoOneYes() {
    CopySetup s;
    for (const QString& name : kThree) s.extract(name);
    QVERIFY(s.start({"20260220\tC030605.xml\t02/20/26\tYES"}));
    QCOMPARE(s.gridNames(), kThree);  // C is logged and stamped after LASTCOPY: "Yes"

    s.clickCopy();

    // All three stamped before today: the rescan lists none of them.
    QCOMPARE(s.messages(), QStringList({"message:3 Files Copied!", "message:No Files To Copy!"}));
    QCOMPARE(s.copiedNames(), kThree);
    QCOMPARE(s.fileLog(), QStringList({"20260220\tC030605.xml\t03/06/26\tYES",
                                       "20260307\tA030605.xml\t03/06/26\tYES",
                                       "20260307\tB030605.xml\t03/06/26\tYES"}));
    QString problems;
    QCOMPARE(runKvdtables({"check", s.folder.file("FILELOG.DBF")}, {}, &problems), 0);
    QCOMPARE(s.lastCopy(), QString("03/07/26"));
    QCOMPARE(s.form->kbmMemTable_Import->recNo(), -1);
}

void TestCopy::rowsDeletedFromTheGrid() {
    CopySetup s;
    for (const QString& name : kThree) s.extract(name);
    QVERIFY(s.start());
    kvd::toolkit::MemTable& grid = *s.form->kbmMemTable_Import;
    int rowB = 0;
    for (grid.first(); grid.fieldText("FILENAME") != "B030605.xml"; grid.next()) ++rowB;
    grid.deleteRows({rowB});

    s.clickCopy();

    QCOMPARE(s.messages(), QStringList({"message:2 Files Copied!"}));
    QCOMPARE(s.copiedNames(), QStringList({"A030605.xml", "C030605.xml"}));
    QCOMPARE(s.fileLog(), QStringList({"20260307\tA030605.xml\t03/06/26\tYES",
                                       "20260307\tC030605.xml\t03/06/26\tYES"}));
    QCOMPARE(s.lastCopy(), QString("03/07/26"));
    QCOMPARE(s.gridNames(), QStringList({"B030605.xml"}));  // listed again, as "No"
}

// clang-format off
void TestCopy::failure_data() {
    QTest::addColumn<QString>("destination");  // relative to the data folder
    QTest::addColumn<bool>("removeB");
    QTest::addColumn<QString>("named");  // what the error dialog must mention

    QTest::newRow("destination's parent missing") << "no/such/dst" << false << "no/such";
    QTest::newRow("source gone after the scan") << "dst" << true << "B030605.xml";
}
// clang-format on

void TestCopy::failure() {
    QFETCH(QString, destination);
    QFETCH(bool, removeB);
    QFETCH(QString, named);

    CopySetup s;
    for (const QString& name : kThree) s.extract(name);
    QVERIFY(s.start({}, s.folder.file(destination)));
    if (removeB) QVERIFY(QFile::remove(s.folder.file("src/B030605.xml")));

    s.clickCopy();

    QCOMPARE(s.messages().size(), 3);
    // Messages show paths with this system's separators.
    QVERIFY2(s.messages()[0].startsWith("error:") &&
                 s.messages()[0].contains(QDir::toNativeSeparators(named)),
             qPrintable(s.messages()[0]));
    QCOMPARE(s.messages().mid(1), QStringList({"beep", "message:Problem Copying Files!"}));
    QVERIFY(s.fileLog().isEmpty());
    QCOMPARE(s.lastCopy(), QString("03/01/26"));
    QCOMPARE(s.gridNames(), kThree);
    QCOMPARE(s.form->kbmMemTable_Import->recNo(), 3);  // the last row, as the list left it
}

// clang-format off
void TestCopy::namesTheLogCannotHold_data() {
    QTest::addColumn<QString>("logFields");  // empty: the program's own file log (code page 1252)
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("faults");

    const QString zhe = QString::fromUtf8("\xD0\x96");  // Cyrillic, not in code page 1252
    QTest::newRow("a letter the code page lacks")
        << QString() << QStringList{"A051506.xml", zhe + "051506.xml", "Z051506.xml"}
        << QStringList{zhe + "051506.xml: code page 1252 has no such character"};
    QTest::newRow("longer than FILENAME")
        << "DATE D, FILENAME C(12), FILCREATED C(8), COPIED C(3)"
        << QStringList{"A051506.xml", "LONGER051506.xml"}
        << QStringList{"LONGER051506.xml: field FILENAME holds only 12 characters"};
    QTest::newRow("longer than the list keeps")  // a real name: 28 characters, the grid cuts it
        << QString() << QStringList{"A051506.xml", "GS_REVENUE_SUMMARY121826.xml"}
        << QStringList{"GS_REVENUE_SUMMARY121826.xml: field FILENAME holds only 25 characters"};
    QTest::newRow("each name named")
        << QString() << QStringList{"B" + zhe + "051506.xml", "C051506.xml", zhe + "051506.xml"}
        << QStringList{"B" + zhe + "051506.xml: code page 1252 has no such character",
                       zhe + "051506.xml: code page 1252 has no such character"};
}
// clang-format on

// Refused before anything is copied: nothing in the destination, the log or LASTCOPY.
void TestCopy::namesTheLogCannotHold() {
    QFETCH(QString, logFields);
    QFETCH(QStringList, names);
    QFETCH(QStringList, faults);

    CopySetup s;
    s.logFields = logFields;
    for (const QString& name : names) s.extract(name);
    QVERIFY(s.start());
    QStringList listed;
    for (const QString& name : names) listed << name.left(25);
    listed.sort();
    QCOMPARE(s.gridNames(), listed);
    const int current = s.form->kbmMemTable_Import->recNo();

    s.clickCopy();

    QCOMPARE(s.messages(), QStringList({"error:Nothing was copied: the file log cannot record\n" +
                                        faults.join(u'\n') +
                                        "\nRemove the row with Ctrl+Delete or rename the file, "
                                        "then copy again."}));
    QVERIFY(!QDir(s.destination).exists());
    QVERIFY(s.fileLog().isEmpty());
    QCOMPARE(s.lastCopy(), QString("03/01/26"));
    QCOMPARE(s.gridNames(), listed);
    QCOMPARE(s.form->kbmMemTable_Import->recNo(), current);
}

// A foreign log whose COPIED is a number refuses "YES" after DATE, FILENAME and FILCREATED are
// written: that half-written append must not be posted by the next Copy's lookup.
void TestCopy::aFailedLogRecordIsNeverPostedLater() {
    CopySetup s;
    s.logFields = "DATE D, FILENAME C(25), FILCREATED C(8), COPIED N(3)";
    s.extract("A051506.xml");
    QVERIFY(s.start());
    const QStringList once{"message:1 Files Copied!",
                           "error:AdsFileLog: 'YES' is not a number (field COPIED)"};

    s.clickCopy();
    QCOMPARE(s.messages(), once);
    QCOMPARE(s.form->AdsFileLog->state(), kvd::tables::RecordState::Browse);
    s.clickCopy();

    QCOMPARE(s.messages(), once + once);
    QVERIFY2(s.fileLog().isEmpty(), qPrintable(s.fileLog().join(u'\n')));
    QCOMPARE(s.lastCopy(), QString("03/01/26"));
}

// Another program edits the record of the file the Copy records last (so holds its lock): the
// Copy stops at that row, and the rows it recorded before it stay in the log as recorded; the
// next Copy records each file once.
void TestCopy::recordsPostedBeforeAFailureStay() {
    CopySetup s;
    QStringList logged;
    for (const QString& name : kThree) {
        s.extract(name);
        logged << "20260220\t" + name + "\t02/20/26\tYES";
    }
    QVERIFY(s.start(logged));
    QStringList expected;
    QString last;
    kvd::toolkit::MemTable& grid = *s.form->kbmMemTable_Import;
    for (grid.first(); !grid.eof(); grid.next()) {
        if (!last.isEmpty()) expected << "20260220\t" + last + "\t03/06/26\tYES";
        last = grid.fieldText("FILENAME");
    }
    expected << "20260220\t" + last + "\t02/20/26\tYES";
    expected.sort();
    kvd::tables::Table other("Other");
    other.setDatabaseName(s.folder.path().toStdString());
    other.setTableName("FILELOG.DBF");
    other.setIndexName("FILENAME");
    other.open();
    QVERIFY(other.seek(last.toStdString()));
    other.edit();

    s.clickCopy();
    QCOMPARE(s.messages().size(), 2);  // the error ends the handler
    QCOMPARE(s.messages().at(0), QString("message:3 Files Copied!"));
    QVERIFY2(s.messages().at(1).contains("is locked by another user"),
             qPrintable(s.messages().at(1)));
    QCOMPARE(s.fileLog(), expected);

    other.cancel();
    s.clickCopy();
    QCOMPARE(s.messages().at(2), QString("message:3 Files Copied!"));
    QCOMPARE(s.fileLog(), QStringList({"20260220\tA030605.xml\t03/06/26\tYES",
                                       "20260220\tB030605.xml\t03/06/26\tYES",
                                       "20260220\tC030605.xml\t03/06/26\tYES"}));
}

// Another workstation edits the settings record: the files are copied and recorded, and the error
// says that only the date was left.
void TestCopy::settingsHeldElsewhereLeaveOnlyTheDateUnset() {
    CopySetup s;
    for (const QString& name : kThree) s.extract(name);
    QVERIFY(s.start());
    kvd::tables::Table other("Other");
    other.setDatabaseName(s.folder.path().toStdString());
    other.setTableName("RNQSYS.DBF");
    other.open();
    other.edit();

    s.clickCopy();

    QCOMPARE(s.messages().size(), 2);
    QCOMPARE(s.messages().at(0), QString("message:3 Files Copied!"));
    QCOMPARE(s.messages().at(1),
             QString("error:AdsRNQSys: record 1 of RNQSYS.DBF is locked by another user.\n"
                     "The files were copied and recorded; only the last copy date was not set."));
    QCOMPARE(s.copiedNames(), kThree);
    QCOMPARE(s.fileLog().size(), 3);
    QCOMPARE(s.lastCopy(), QString("03/01/26"));
    other.cancel();
}

void TestCopy::cancelRecordsOnlyTheCopiedFiles() {
    CopySetup s;
    for (const QString& name : kThree) s.extract(name);
    auto runner = std::make_shared<GatedRunner>();
    QVERIFY(s.start({}, {}, runner));
    kvd::toolkit::MemTable& grid = *s.form->kbmMemTable_Import;
    grid.first();
    const QString first = grid.fieldText("FILENAME");

    QWidget* owner = nullptr;
    QTimer clicker;
    connect(&clicker, &QTimer::timeout, this, [&] {
        auto* dialog =
            qobject_cast<kvd::app::CopyProgressDialog*>(QApplication::activeModalWidget());
        if (!dialog || dialog->findChild<QLabel*>("fileCount")->text() != "1 of 3 files") return;
        owner = dialog->parentWidget();
        clicker.stop();
        QTest::mouseClick(dialog->findChild<QPushButton*>("cancelButton"), Qt::LeftButton);
        runner->open();
    });
    clicker.start(20);
    s.clickCopy();
    runner->open();  // never leave the worker waiting, whatever happened above

    QCOMPARE(owner, s.form.get());
    QCOMPARE(s.messages(), QStringList());  // no count after a cancel
    QCOMPARE(s.copiedNames(), QStringList({first}));
    QCOMPARE(s.fileLog(), QStringList({"20260307\t" + first + "\t03/06/26\tYES"}));
    QCOMPARE(s.lastCopy(), QString("03/07/26"));
    QStringList notCopied = kThree;
    notCopied.removeOne(first);
    QCOMPARE(s.gridNames(), notCopied);
}

QTEST_MAIN(TestCopy)
#include "tst_copy.moc"
