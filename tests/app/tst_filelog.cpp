// The file log at start-up: where the index file is looked for, the rebuild of an index that
// cannot be used, adding a tag that exists, and the file-log lookup.
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include "FormHarness.h"
#include "Table.h"

using namespace kvd::testing;
using kvd::tables::Table;

namespace {

// These tests drive the program's start-up through FormHarness on a folder they have prepared, and
// judge it by the tags, the raw index bytes, the messages logged and the lookups that succeed. The
// helpers shape the log and its index first, because show() runs the start-up under test. The
// extra tag OTHER serves as a witness: an index made from nothing has only FILENAME, so OTHER
// survives only where a readable index was kept or rebuilt with its tags. Other programs are
// played by a second Table, and expected warnings are registered before show().
const QStringList kLogRows = {"20260301\tA.xml\t03/01/26\tYES", "20260302\tB.xml\t03/02/26\tYES"};

// Adds each tag (FILENAME keyed on FILENAME, any other on COPIED) to the index beside the log.
void addTags(const QString& dir, const QStringList& tags) {
    Table table("Fixture");
    table.setDatabaseName(dir.toStdString());
    table.setTableName("FILELOG.DBF");
    table.setExclusive(true);
    table.open();
    for (const QString& tag : tags)
        table.addIndex(tag.toStdString(), tag == "FILENAME" ? "FILENAME" : "COPIED");
    // Closed before returning, so that callers can rename, read or overwrite the index file and
    // the form can open the log without meeting this exclusive hold.
    table.close();
}

// Tests call this while the form has the log open, so it does not ask for exclusive use. The tags
// come back in the table's own order, and the comparisons with the result depend on that order.
QStringList tagsOf(const QString& dir) {
    Table table("Fixture");
    table.setDatabaseName(dir.toStdString());
    table.setTableName("FILELOG.DBF");
    table.open();
    QStringList tags;
    for (const auto& tag : table.tagNames()) tags << QString::fromStdString(tag);
    return tags;
}

QString indexFileIn(const QString& dir) {
    // QDir name filters ignore letter case unless QDir::CaseSensitive is given, so "*.cdx" finds
    // FILELOG.CDX too. The result is a bare file name without the folder, or a null string when
    // there is no index.
    const QStringList found = QDir(dir).entryList({"*.cdx"}, QDir::Files);
    return found.isEmpty() ? QString() : found.front();
}

QByteArray readAll(const QString& file) {
    QFile f(file);
    // A file that cannot be opened reads as empty, so a comparison with the expected 1536 junk
    // bytes also fails if the file has gone.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeJunk(const QString& file) {
    QFile f(file);
    // QVERIFY in a helper returns from the helper only: the calling test is marked as failed but
    // carries on.
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The size and the byte are repeated where tests check that the junk was left alone, so they
    // must change together.
    f.write(QByteArray(1536, '\x5a'));
}

}  // namespace

// Every slot builds its own DataFolder, so no slot depends on another's files. The current
// directory belongs to the whole process, however, and two of the slots change it.
class TestFileLog : public QObject {
    Q_OBJECT
private slots:
    // QTest pairs a slot with its rows by name: the name plus _data. Renaming one without the
    // other would leave the test without its rows.
    void indexBesideTableFoundFromAnotherDirectory_data();
    void indexBesideTableFoundFromAnotherDirectory();
    void strayIndexInStartDirectoryIsLeftAlone();
    void unusableIndexIsRebuiltOnce_data();
    void unusableIndexIsRebuiltOnce();
    void failedRebuildIsReported();
    void indexOfALogHeldElsewhereIsLeftAlone();
    void staleIndexOfALogOpenElsewhereWaitsForALaterStart();
    void addingAnExistingTagReplacesIt();
    void lookup_data();
    void lookup();
};

// clang-format off
void TestFileLog::indexBesideTableFoundFromAnotherDirectory_data() {
    QTest::addColumn<QString>("indexName");
    QTest::newRow("upper case") << "FILELOG.CDX";
    QTest::newRow("mixed case") << "FileLog.CDX";
    QTest::newRow("lower case") << "filelog.cdx";
}
// clang-format on

void TestFileLog::indexBesideTableFoundFromAnotherDirectory() {
    QFETCH(QString, indexName);
    DataFolder folder;
    folder.createSettings();
    folder.createFileLog(kLogRows);
    addTags(folder.path(), {"FILENAME", "OTHER"});
    const QString built = indexFileIn(folder.path());
    // QFile::rename refuses a target that exists, so the row whose name is already the built one
    // skips the rename.
    if (built != indexName) QVERIFY(QFile::rename(folder.file(built), folder.file(indexName)));
    // Set before the form is made, so that the start-up runs with a current directory that is not
    // the log's folder.
    QDir::setCurrent(folder.makeDir("elsewhere"));

    FormHarness h(folder);
    QVERIFY(h.show());
    // Only error entries are ruled out here, because a start with these default settings also logs
    // a beep and "Invalid Directory!".
    QVERIFY(!h.messages().log.join(',').contains("error:"));
    QVERIFY(h.form().AdsFileLog->active());
    // A rebuild would have dropped the tag OTHER: the index found beside the table was kept.
    QCOMPARE(tagsOf(folder.path()), QStringList({"FILENAME", "OTHER"}));
}

void TestFileLog::strayIndexInStartDirectoryIsLeftAlone() {
    DataFolder folder;
    folder.createSettings();
    folder.createFileLog(kLogRows);
    const QString start = folder.makeDir("start");
    // The log has no index of its own in this test, so this junk is the only index file that a
    // search of the current directory could pick up.
    writeJunk(start + "/FileLog.CDX");
    QDir::setCurrent(start);

    FormHarness h(folder);
    QVERIFY(h.show());
    QVERIFY(!h.messages().log.join(',').contains("error:"));
    QVERIFY(h.form().AdsFileLog->active());
    // The start-up made this index beside the log, with the one tag it needs.
    QCOMPARE(tagsOf(folder.path()), QStringList({"FILENAME"}));
    QCOMPARE(QFileInfo(start + "/FileLog.CDX").size(), 1536);
}

// Appends a record to the log behind its index's back, as a program that ignores the index does.
void appendBehindTheIndex(const DataFolder& folder) {
    // Taken before the append, and put back after close(), so that whatever the append does to the
    // index is undone: the log then has three records and the index keys for two.
    const QByteArray index = readAll(folder.file("FILELOG.CDX"));
    Table table("Fixture");
    table.setDatabaseName(folder.path().toStdString());
    table.setTableName("FILELOG.DBF");
    table.open();
    table.append();
    // C.xml is the record without a key; the tests look it up later to prove that a rebuild took
    // it in.
    table.setFieldText("FILENAME", "C.xml");
    table.post();
    table.close();
    QFile cdx(folder.file("FILELOG.CDX"));
    // Truncated first, so that no tail remains if the append made the index longer than the saved
    // bytes.
    QVERIFY(cdx.open(QIODevice::WriteOnly | QIODevice::Truncate));
    cdx.write(index);
}

// clang-format off
void TestFileLog::unusableIndexIsRebuiltOnce_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("tagsAfter");
    QTest::addColumn<QString>("said");  // on the program's output, after "<folder>/FILELOG.CDX "
    // No branch in the test acts on "missing": the log simply stays as createFileLog() left it,
    // without an index.
    QTest::newRow("missing") << "missing" << QStringList({"FILENAME"})
        << "was missing: made it with the tag FILENAME";
    // Junk gives no tag names to carry over, so only FILENAME comes back, whereas the readable
    // indexes in the next two rows keep OTHER.
    QTest::newRow("unreadable") << "junk" << QStringList({"FILENAME"})
        << "could not be used \\(AdsFileLog: .*\\): rebuilt it";
    // The text is a regular expression, so literal parentheses are escaped; the test puts it
    // between the escaped file path and a closing "$".
    QTest::newRow("without the tag FILENAME") << "other tag" << QStringList({"FILENAME", "OTHER"})
        << "could not be used \\(AdsFileLog: index tag 'FILENAME' not found in FILELOG.CDX\\): "
           "rebuilt it";
    QTest::newRow("a key short of the records") << "stale" << QStringList({"FILENAME", "OTHER"})
        << "lacked keys of records another program appended: rebuilt it";
    QTest::newRow("an interior page without keys") << "damaged page" << QStringList({"FILENAME"})
        << "could not be used \\(.*\\): rebuilt it";
}
// clang-format on

void TestFileLog::unusableIndexIsRebuiltOnce() {
    QFETCH(QString, kind);
    QFETCH(QStringList, tagsAfter);
    QFETCH(QString, said);
    DataFolder folder;
    folder.createSettings();
    folder.createFileLog(kLogRows);
    if (kind == "junk") writeJunk(folder.file("FILELOG.CDX"));
    if (kind == "other tag") addTags(folder.path(), {"OTHER"});
    if (kind == "stale") {
        addTags(folder.path(), {"FILENAME", "OTHER"});
        appendBehindTheIndex(folder);
    }
    if (kind == "damaged page") {
        // The tag's root, past the file's header, the directory's leaf and the tag's header:
        // made an interior node that holds no key.
        QFile cdx(folder.file("FILELOG.CDX"));
        QVERIFY(cdx.open(QIODevice::ReadWrite));
        QVERIFY(cdx.seek(2560));
        cdx.write(QByteArray(4, '\0'));
    }

    FormHarness h(folder);
    // Must come before show(), which emits the warning. QTest fails the test if no message
    // matches, so this also checks that the repair was reported.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("^kvd-quillmere: " +
                                            QRegularExpression::escape(folder.file("FILELOG.CDX")) +
                                            " " + said + "$"));
    QVERIFY(h.show());
    // The exact list shows that the repair itself raises no message box: both entries come from
    // the default settings, and the repair is told on the warning output only.
    QCOMPARE(h.messages().log, QStringList({"beep", "message:Invalid Directory!"}));
    QVERIFY(h.form().AdsFileLog->active());
    QCOMPARE(tagsOf(folder.path()), tagsAfter);
    QVERIFY(h.form().FileLogLookup("B.xml"));
    // The restored index had no key for C.xml, so finding it shows that the rebuild read the
    // records and did not just copy the old keys.
    if (kind == "stale") QVERIFY(h.form().FileLogLookup("C.xml"));
    QVERIFY(h.form().AdsFileLog->check().empty());
}

void TestFileLog::failedRebuildIsReported() {
    DataFolder folder;
    folder.createSettings({{"ABC", "OnQ", "", folder.makeDir("src"), "D:\\"}});
    // The log is junk as well as the index, so there are no records from which an index could be
    // built. The start-up must report that and leave the index bytes alone.
    writeJunk(folder.file("FILELOG.DBF"));
    writeJunk(folder.file("FILELOG.CDX"));

    FormHarness h(folder);
    QVERIFY(h.show());
    QCOMPARE(h.messages().log.size(), 1);
    QVERIFY2(h.messages().log.front().startsWith("error:AdsFileLog"),
             qPrintable(h.messages().log.front()));
    QVERIFY(!h.form().AdsFileLog->active());
    QVERIFY(h.form().copyFromPath().isEmpty());  // the start-up stopped there
    QCOMPARE(readAll(folder.file("FILELOG.CDX")), QByteArray(1536, '\x5a'));  // no rebuild
}

// Another program holding the log exclusively is not an index fault: the index stays as it is.
void TestFileLog::indexOfALogHeldElsewhereIsLeftAlone() {
    DataFolder folder;
    folder.createSettings({{"ABC", "OnQ", "", folder.makeDir("src"), "D:\\"}});
    folder.createFileLog(kLogRows);
    addTags(folder.path(), {"FILENAME"});
    const QByteArray index = readAll(folder.file("FILELOG.CDX"));
    // Stands in for the other program. It is declared before the form, so it holds the log during
    // the whole start-up and is destroyed after the form.
    Table other("Other");
    other.setDatabaseName(folder.path().toStdString());
    other.setTableName("FILELOG.DBF");
    other.setExclusive(true);
    other.open();

    FormHarness h(folder);
    QVERIFY(h.show());
    QCOMPARE(h.messages().log.size(), 1);
    QVERIFY2(h.messages().log.front().startsWith("error:AdsFileLog"),
             qPrintable(h.messages().log.front()));
    // Compared as bytes, since tagsOf() would have to open the log that is held exclusively here.
    QCOMPARE(readAll(folder.file("FILELOG.CDX")), index);
}

// A stale index while another program has the log open (shared): its update may be in flight,
// so the start-up carries on without an error on the index as it is; a later start rebuilds it.
void TestFileLog::staleIndexOfALogOpenElsewhereWaitsForALaterStart() {
    DataFolder folder;
    folder.createSettings();
    folder.createFileLog(kLogRows);
    addTags(folder.path(), {"FILENAME"});
    appendBehindTheIndex(folder);
    const QByteArray stale = readAll(folder.file("FILELOG.CDX"));
    // Held by pointer so that the log can be released in the middle of the test, between the two
    // starts.
    auto other = std::make_unique<Table>("Other");
    other->setDatabaseName(folder.path().toStdString());
    other->setTableName("FILELOG.DBF");
    other->open();

    {
        FormHarness h(folder);
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("FILELOG.CDX lacked keys of records another "
                                                "program appended: another program has the file "
                                                "log open, so a later start rebuilds it$"));
        QVERIFY(h.show());
        QCOMPARE(h.messages().log, QStringList({"beep", "message:Invalid Directory!"}));
        QVERIFY(h.form().AdsFileLog->active());
        // B.xml was logged before the index went stale, so its key is there; C.xml is looked up
        // only after the later start.
        QVERIFY(h.form().FileLogLookup("B.xml"));
        QCOMPARE(readAll(folder.file("FILELOG.CDX")), stale);
    }
    // With the first form gone at the end of its block, this releases the last other hold on the
    // log, which the rebuild in the next start waits for.
    other.reset();

    FormHarness later(folder);
    QVERIFY(later.show());
    QVERIFY(later.form().FileLogLookup("C.xml"));
    QVERIFY(later.form().AdsFileLog->check().empty());
}

void TestFileLog::addingAnExistingTagReplacesIt() {
    DataFolder folder;
    folder.createSettings();
    folder.createFileLog(kLogRows);
    addTags(folder.path(), {"FILENAME"});
    // The second call meets the tag made by the first; the list below must show one FILENAME, not
    // two.
    addTags(folder.path(), {"FILENAME"});
    QCOMPARE(tagsOf(folder.path()), QStringList({"FILENAME"}));

    // The start-up opens the log on the replaced tag, which finds every record.
    FormHarness h(folder);
    QVERIFY(h.show());
    QVERIFY(h.form().AdsFileLog->check().empty());
    QVERIFY(h.form().FileLogLookup("A.xml"));
    QVERIFY(h.form().FileLogLookup("B.xml"));
}

// clang-format off
void TestFileLog::lookup_data() {
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("found");
    QTest::newRow("first") << kLogRows << "A.xml" << true;
    QTest::newRow("last") << kLogRows << "B.xml" << true;
    QTest::newRow("letter case counts") << kLogRows << "a.xml" << false;
    QTest::newRow("not logged") << kLogRows << "C.xml" << false;
    // A name of 300 characters must simply count as not found, without an error message.
    QTest::newRow("longer than 256") << kLogRows << QString(300, u'A') << false;
    QTest::newRow("empty log") << QStringList() << "A.xml" << false;
}
// clang-format on

void TestFileLog::lookup() {
    QFETCH(QStringList, rows);
    QFETCH(QString, name);
    QFETCH(bool, found);
    DataFolder folder;
    folder.createSettings();
    folder.createFileLog(rows);
    FormHarness h(folder);
    QVERIFY(h.show());

    QCOMPARE(h.form().FileLogLookup(name), found);
    // A hit also leaves the log positioned on the record found, so its FILENAME can be read
    // straight afterwards.
    if (found) QCOMPARE(QString::fromStdString(h.form().AdsFileLog->fieldText("FILENAME")), name);
    // Both entries come from the start-up, so the lookup itself must add none, whether it finds
    // the name or not.
    QCOMPARE(h.messages().log, QStringList({"beep", "message:Invalid Directory!"}));
}

QTEST_MAIN(TestFileLog)
#include "tst_filelog.moc"
