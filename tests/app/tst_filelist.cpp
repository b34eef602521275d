// The hidden file list: which entries a mask lists, the working directory it sets, and that it
// reads the directory again only when the mask or the directory changes.
#include <QDir>
#include <QTest>

#include "DataFolder.h"
#include "toolkit/FileListBox.h"
#include "toolkit/ToolkitError.h"

using namespace kvd::testing;
using kvd::toolkit::FileListBox;

// Checks matchesMask() on pairs of name and mask, then runs a FileListBox on directories made in a
// DataFolder. Those tests set the directory, some a mask as well, and read the result back through
// the item texts, itemCount() or directory(). Setting the directory also moves the working
// directory of the whole process, which outlasts the list, so no test may assume where it starts.
class TestFileList : public QObject {
    Q_OBJECT
private slots:
    void mask_data();
    void mask();
    void listsMatchingFilesOnly();
    void directoryBecomesTheWorkingDirectory();
    void readsAgainOnlyOnChange();
    void unreachableDirectoryFails();
};

// clang-format off
void TestFileList::mask_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("mask");
    QTest::addColumn<bool>("matches");
    QTest::newRow("plain") << "A030705.xml" << "*.xml" << true;
    QTest::newRow("upper-case extension") << "A030705.XML" << "*.xml" << true;
    // The pattern must cover the whole name: ".xml" in the middle is not enough.
    QTest::newRow("other extension") << "A030705.xml.bak" << "*.xml" << false;
    QTest::newRow("two dots") << "A.030705.xml" << "*.xml" << true;
    // A semicolon separates patterns, and one match is enough: "night.inh" fails "*.cko" but fits
    // "*.inh".
    QTest::newRow("second pattern") << "night.inh" << "*.cko;*.inh" << true;
    QTest::newRow("neither pattern") << "night.xml" << "*.cko;*.inh" << false;
    QTest::newRow("question mark") << "ab.xml" << "a?.xml" << true;
}
// clang-format on

void TestFileList::mask() {
    QFETCH(QString, name);
    QFETCH(QString, mask);
    QFETCH(bool, matches);
    QCOMPARE(kvd::toolkit::matchesMask(name, mask), matches);
}

void TestFileList::listsMatchingFilesOnly() {
    DataFolder folder;
    const QString dir = folder.makeDir("src");
    folder.writeFile("src/A030705.xml");
    folder.writeFile("src/B030705.XML");
    // This name and the directory folder.xml both fit the mask, so only their kind can keep them
    // out of the listing.
    folder.writeFile("src/.hidden.xml");
    folder.writeFile("src/notes.txt");
    folder.makeDir("src/folder.xml");
    FileListBox list;
    list.setMask("*.xml");
    list.setDirectory(dir);
    QStringList names;
    for (int i = 0; i < list.count(); ++i) names << list.item(i)->text();
    names.sort();
    QCOMPARE(names, QStringList({"A030705.xml", "B030705.XML"}));
    QCOMPARE(list.itemCount(), 2);
}

void TestFileList::directoryBecomesTheWorkingDirectory() {
    DataFolder folder;
    const QString dir = folder.makeDir("Trans");
    FileListBox list;
    list.setDirectory(QString(dir).replace(u'/', u'\\') + u'\\');  // stored settings form
    // The canonical path is compared because the working directory is reported with symbolic links
    // resolved.
    QCOMPARE(QDir::currentPath(), QDir(dir).canonicalPath());
    QCOMPARE(list.directory(), QDir::cleanPath(dir));
}

void TestFileList::readsAgainOnlyOnChange() {
    DataFolder folder;
    const QString dir = folder.makeDir("src");
    folder.writeFile("src/A030705.xml");
    FileListBox list;
    list.setMask("*.xml");
    list.setDirectory(dir);
    QCOMPARE(list.itemCount(), 1);

    folder.writeFile("src/B030705.xml");
    list.setDirectory(dir);
    list.setMask("*.xml");
    QCOMPARE(list.itemCount(), 1);  // same values: the old listing stays

    // Case is ignored in matching, so this mask selects the same names; only its text differs.
    // That is enough for a new read, which finds B030705.xml and raises the count from 1 to 2.
    list.setMask("*.XML");
    QCOMPARE(list.itemCount(), 2);
}

void TestFileList::unreachableDirectoryFails() {
    DataFolder folder;
    // Taken before the failing call, since an earlier test may have moved the working directory.
    const QString start = QDir::currentPath();
    FileListBox list;
    QVERIFY_THROWS_EXCEPTION(kvd::toolkit::ToolkitError, list.setDirectory(folder.file("missing")));
    QCOMPARE(QDir::currentPath(), start);
}

QTEST_MAIN(TestFileList)
#include "tst_filelist.moc"
