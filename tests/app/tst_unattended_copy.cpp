// kvdcopy against the window on the same folders: --list prints the rows and messages the
// window's scan gives, and the window's Copy and kvdcopy leave the same tables and the same
// destination behind.
#include <fcntl.h>
#include <sys/stat.h>

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include "FormHarness.h"
#include "toolkit/DataSource.h"
#include "toolkit/MemTable.h"

using namespace kvd::testing;

namespace {

struct Run {
    int status = -1;
    QStringList out, err;
};

Run runKvdcopy(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral(KVDCOPY_EXE), arguments);
    process.closeWriteChannel();
    process.waitForFinished(60000);
    Run run;
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    run.err = QString::fromUtf8(process.readAllStandardError()).split(u'\n', Qt::SkipEmptyParts);
    return run;
}

// A file in src/ stamped at 09:00 of the day that many days before today; "dir:NAME" makes a
// folder instead.
void writeExtract(DataFolder& folder, const QString& name, int daysAgo) {
    if (name.startsWith("dir:")) {
        folder.makeDir("src/" + name.mid(4));
        return;
    }
    folder.writeFile("src/" + name, "<extract>" + name.toUtf8() + "</extract>");
    const QDate day = QDate::currentDate().addDays(-daysAgo);
    const qint64 stamp = QDateTime(day, QTime(9, 0)).toSecsSinceEpoch();
    const timespec times[2] = {{stamp, 0}, {stamp, 0}};
    ::utimensat(AT_FDCWD, folder.file("src/" + name).toLocal8Bit().constData(), times, 0);
}

QString compactDay(int daysAgo) {
    return QDate::currentDate().addDays(-daysAgo).toString(QStringLiteral("yyyyMMdd"));
}

// The grid's rows in the grid's order, as kvdcopy --list prints them.
QStringList gridRows(kvd::toolkit::MemTable& grid) {
    return kvd::testing::gridRowTexts(grid, u'\t');
}

QStringList withPrefix(const QString& prefix, const QStringList& lines) {
    QStringList out;
    for (const QString& line : lines) out << prefix + line;
    return out;
}

// Every file under dir: its bytes (a table's header date of the day blanked) and, for the
// copies, its time stamp and mode.
QMap<QString, QByteArray> contents(const QString& dir) {
    QMap<QString, QByteArray> files;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        QByteArray bytes = file.readAll();
        if (path.endsWith(".DBF", Qt::CaseInsensitive) && bytes.size() > 4)
            bytes.replace(1, 3, "YMD");
        if (path.contains("/dst/")) {
            struct stat st {};
            ::stat(path.toLocal8Bit().constData(), &st);
            bytes += "|" + QByteArray::number(qint64(st.st_mtime)) + "|" +
                     QByteArray::number(st.st_mode, 8);
        }
        files[QDir(dir).relativeFilePath(path)] = bytes;
    }
    return files;
}

// The night's folder: six extracts, two of them logged, one stamped today, one with an
// impossible date, plus a file that is not an extract; LASTCOPY three days ago.
void makeNight(DataFolder& folder) {
    const QString source = folder.makeDir("src") + u'/';
    writeExtract(folder, "A030605.xml", 1);
    writeExtract(folder, "GS131505.xml", 1);  // "Invalid Date!"
    writeExtract(folder, "C030605.xml", 1);   // logged, stamped after LASTCOPY: "Yes"
    writeExtract(folder, "D030605.xml", 5);   // logged, stamped before LASTCOPY: not listed
    writeExtract(folder, "E030605.XML", 0);   // stamped today: listed again after the copy
    writeExtract(folder, "F030605.txt", 1);
    folder.createSettings({SettingsRow{"ABC", "OnQ", compactDay(3), source, folder.file("dst")}});
    folder.createFileLog({compactDay(10) + "\tC030605.xml\t01/01/26\tYES",
                          compactDay(10) + "\tD030605.xml\t01/01/26\tYES"});
    runKvdtables({"index", folder.file("FILELOG.DBF"), "FILENAME", "FILENAME"});
}

}  // namespace

class TestUnattendedCopy : public QObject {
    Q_OBJECT
private slots:
    void listMatchesTheGrid_data();
    void listMatchesTheGrid();
    void copyLeavesWhatTheWindowsCopyLeaves();
    void settingsInEditAtTheWindow();
};

// clang-format off
void TestUnattendedCopy::listMatchesTheGrid_data() {
    QTest::addColumn<QString>("pms");
    QTest::addColumn<QStringList>("files");  // "NAME" stamped yesterday, "dir:NAME" a folder
    QTest::addColumn<QStringList>("logged");

    QTest::newRow("unknown file No, logged file Yes")
        << "OnQ" << QStringList{"A030605.xml", "B030605.XML"} << QStringList{"B030605.XML"};
    QTest::newRow("Corvessa") << "Corvessa" << QStringList{"A030605.xml", "B030605.xml"}
                              << QStringList{"A030605.xml"};
    QTest::newRow("impossible dates, a name cut to 25 characters")
        << "OnQ" << QStringList{"GS131505.xml", "AB.xml", "ABCDEFGHIJKLMNOPQRST030605.xml"}
        << QStringList();
    QTest::newRow("a long name with accents, cut by characters")
        << "OnQ"
        << QStringList{QString::fromUtf8("\xC3\xA9t\xC3\xA9MAIN\xC3\x89"
                                         "CHELLEDESPRIX030605.xml")}
        << QStringList();
    QTest::newRow("only a hidden extract and a folder named x.xml")
        << "OnQ" << QStringList{".H030605.xml", "dir:x.xml"} << QStringList();
}
// clang-format on

void TestUnattendedCopy::listMatchesTheGrid() {
    QFETCH(QString, pms);
    QFETCH(QStringList, files);
    QFETCH(QStringList, logged);

    DataFolder folder;
    const QString source = folder.makeDir("src") + u'/';
    for (const QString& name : files) writeExtract(folder, name, 1);
    QStringList logRows;
    for (const QString& name : logged) logRows << compactDay(2) + "\t" + name + "\t01/01/26\tYES";
    folder.createSettings({SettingsRow{"ABC", pms, compactDay(3), source, folder.file("dst")}});
    folder.createFileLog(logRows);

    FormHarness h(folder);
    h.clock().at = QDateTime::currentDateTime();
    QVERIFY(h.show());  // builds the file log's index, as on a first start
    const QMap<QString, QByteArray> before = contents(folder.path());

    const Run run = runKvdcopy({"--list", "--data", folder.path()});

    QCOMPARE(run.status, 0);
    const QStringList rows = gridRows(*h.form().kbmMemTable_Import);
    QCOMPARE(run.out, rows);  // the rows alone: every message goes to standard error
    QStringList messages = run.err;
    QStringList shown = h.messages().log;
    shown.replaceInStrings(QRegularExpression("^(message|error):"), QString());
    messages.sort();
    shown.sort();
    QCOMPARE(messages, shown);
    QCOMPARE(contents(folder.path()), before);
    QVERIFY(!QDir(folder.file("dst")).exists());
}

void TestUnattendedCopy::copyLeavesWhatTheWindowsCopyLeaves() {
    const QDate today = QDate::currentDate();
    DataFolder folder;  // one path for both runs: the settings record holds it
    makeNight(folder);
    QStringList windowMessages;
    {
        FormHarness h(folder);
        h.clock().at = QDateTime::currentDateTime();
        QVERIFY(h.show());
        QTest::mouseClick(h.form().BitBtn1, Qt::LeftButton);
        windowMessages = h.messages().log;
    }
    const QMap<QString, QByteArray> byWindow = contents(folder.path());
    QDir::setCurrent(folder.path());
    for (const QString& name :
         QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
        QVERIFY(QFileInfo(folder.file(name)).isDir() ? QDir(folder.file(name)).removeRecursively()
                                                     : QFile::remove(folder.file(name)));
    makeNight(folder);

    const Run run = runKvdcopy({"--data", folder.path()});
    if (QDate::currentDate() != today) QSKIP("the day changed between the two runs");

    QCOMPARE(run.status, 0);
    QCOMPARE(withPrefix("message:", run.out),
             windowMessages.filter(QRegularExpression("^message:")));
    QCOMPARE(withPrefix("error:", run.err), windowMessages.filter(QRegularExpression("^error:")));
    QCOMPARE(windowMessages.filter("Files Copied!"), QStringList{"message:4 Files Copied!"});
    const QMap<QString, QByteArray> byKvdcopy = contents(folder.path());
    QCOMPARE(byKvdcopy.keys(), byWindow.keys());
    // The journal's frames carry a salt drawn for each group: only its size must agree.
    for (const QString& name : byWindow.keys())
        QVERIFY2(name.endsWith(".JNL") ? byKvdcopy[name].size() == byWindow[name].size()
                                       : byKvdcopy[name] == byWindow[name],
                 qPrintable(name));
    QVERIFY(byWindow.contains("dst/E030605.XML"));
    QVERIFY(byWindow.contains("FILELOG.CDX"));
}

// The window's Configuration page holds the settings record: the copy and its records go
// through, the stamp cannot, and kvdcopy says that only the stamp is missing, with exit status 1.
void TestUnattendedCopy::settingsInEditAtTheWindow() {
    DataFolder folder;
    makeNight(folder);
    FormHarness h(folder);
    h.clock().at = QDateTime::currentDateTime();
    QVERIFY(h.show());
    h.clickTab(1);
    QCOMPARE(h.form().DataSource1->state(), kvd::tables::RecordState::Edit);

    const Run run = runKvdcopy({"--data", folder.path()});

    QCOMPARE(run.status, 1);
    QCOMPARE(run.err.size(), 1);
    QVERIFY2(run.err[0].startsWith("kvdcopy: ") && run.err[0].contains("locked") &&
                 run.err[0].contains(": the files were copied and recorded; only the last copy "
                                     "date (LASTCOPY) was not stamped"),
             qPrintable(run.err[0]));
    QCOMPARE(QDir(folder.file("dst")).entryList(QDir::Files).size(), 4);
    QString log;
    runKvdtables({"dump", folder.file("FILELOG.DBF")}, {}, &log);
    QCOMPARE(log.count(u'\n'), 1 + 5);  // the header, the two old records and three new ones
    QCOMPARE(stored(folder).value(0).value(2), compactDay(3));
}

QTEST_MAIN(TestUnattendedCopy)
#include "tst_unattended_copy.moc"
