// The scan that fills the grid when the window starts on a folder of extracts: rows and
// messages for the interface setting, the names' dates, the file log and what the folder holds.
#include <fcntl.h>
#include <sys/stat.h>

#include <QDir>
#include <QTest>

#include "FormHarness.h"
#include "toolkit/MemTable.h"

using namespace kvd::testing;

namespace {

// Files are stamped 06 March 2026, 09:00 local time, the day before the fake clock's today.
void writeExtract(DataFolder& folder, const QString& name) {
    // The prefix is cut off, so "dir:x.xml" becomes a folder src/x.xml, and no time stamp is set
    // on it.
    if (name.startsWith("dir:")) {
        folder.makeDir("src/" + name.mid(4));
        return;
    }
    folder.writeFile("src/" + name, "<extract/>");
    const qint64 stamp = QDateTime(QDate(2026, 3, 6), QTime(9, 0)).toSecsSinceEpoch();
    // Access time first, then modification time, the order utimensat() takes. They are set after
    // the file is written, since writing would move the modification time to now.
    const timespec times[2] = {{stamp, 0}, {stamp, 0}};
    ::utimensat(AT_FDCWD, folder.file("src/" + name).toLocal8Bit().constData(), times, 0);
}

// "DATE|FILENAME|FILCREATED|COPIED" per row, sorted (the scan keeps file-system order).
QStringList gridRows(kvd::toolkit::MemTable& grid) {
    // The rows sort as text, date column first, so the expected rows in listing_data() must be
    // written in that order too.
    QStringList rows = kvd::testing::gridRowTexts(grid, u'|');
    rows.sort();
    return rows;
}

}  // namespace

// One table-driven test. Each row builds its folder, settings and log before the window is shown,
// because the scan runs during that first show.
class TestScan : public QObject {
    Q_OBJECT
private slots:
    void listing_data();
    void listing();
};

// clang-format off
void TestScan::listing_data() {
    QTest::addColumn<QString>("pms");
    QTest::addColumn<QStringList>("files");  // "dir:NAME" makes a folder
    QTest::addColumn<QStringList>("logRows");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QStringList>("messages");

    const QStringList two{"A030605.xml", "B030605.XML"};
    // The logged day 20260301 is what the grid shows as 03/01/26 in DATE, while the unlogged
    // A030605.xml gets the fake clock's today, 03/07/26.
    const QStringList logB{"20260301\tB030605.XML\t03/06/26\tYES"};
    const QStringList noAndYes{"03/01/26|B030605.XML|03/06/26|Yes",
                               "03/07/26|A030605.xml|03/06/26|No"};
    QTest::newRow("OnQ: unknown file No, logged file Yes")
        << "OnQ" << two << logB << noAndYes << QStringList();
    QTest::newRow("Corvessa lists the same")
        << "Corvessa" << two << logB << noAndYes << QStringList();
    // Not even "No Files To Copy!" appears here, unlike the last row, where the setting matches
    // but the folder holds no extract.
    QTest::newRow("PMS in another letter case lists nothing")
        << "ONQ" << two << logB << QStringList() << QStringList();
    // The 13 in GS131505 is read as the month; the file is reported and still gets its row.
    QTest::newRow("month 13: one message, every file listed")
        << "OnQ" << QStringList{"A030605.xml", "GS131505.xml"} << QStringList()
        << QStringList{"03/07/26|A030605.xml|03/06/26|No", "03/07/26|GS131505.xml|03/06/26|No"}
        << QStringList{"message:Invalid Date!"};
    // 20 letters, 6 digits and ".xml" make 30 characters, so the cut at 25 takes the last digit
    // and the extension.
    QTest::newRow("a 30-character name keeps its first 25")
        << "OnQ" << QStringList{"ABCDEFGHIJKLMNOPQRST030605.xml"} << QStringList()
        << QStringList{"03/07/26|ABCDEFGHIJKLMNOPQRST03060|03/06/26|No"} << QStringList();
    QTest::newRow("only a hidden extract and a folder named x.xml")
        << "OnQ" << QStringList{".H030605.xml", "dir:x.xml"} << QStringList() << QStringList()
        << QStringList{"error:No Files To Copy!"};
}
// clang-format on

void TestScan::listing() {
    QFETCH(QString, pms);
    QFETCH(QStringList, files);
    QFETCH(QStringList, logRows);
    QFETCH(QStringList, rows);
    QFETCH(QStringList, messages);

    DataFolder folder;
    const QString source = folder.makeDir("src") + u'/';
    for (const QString& name : files) writeExtract(folder, name);
    // The last copy is dated 5 March, a day before the files' stamp. A logged file stamped before
    // that date would be left out instead of listed with Yes.
    folder.createSettings({SettingsRow{"ABC", pms, "20260305", source, folder.file("dst")}});
    folder.createFileLog(logRows);

    FormHarness h(folder);
    QVERIFY(h.show());
    kvd::toolkit::MemTable& grid = *h.form().kbmMemTable_Import;

    QCOMPARE(h.messages().log, messages);
    // After the scan the first row is current, or no row at all when nothing was listed.
    QCOMPARE(grid.recNo(), rows.isEmpty() ? -1 : 1);
    QCOMPARE(gridRows(grid), rows);
    // The start-up leaves the source folder as the process's current directory. currentPath() has
    // no trailing slash, so one is added to match.
    QCOMPARE(QDir::currentPath() + u'/', source);
}

QTEST_MAIN(TestScan)
#include "tst_scan.moc"
