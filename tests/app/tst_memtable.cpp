// The in-memory grid table: record numbers, closing, cuts to the field size, date-only
// fields, field lookup and the errors the scan and the copy can run into.
#include <QTest>

#include "toolkit/MemTable.h"

using kvd::toolkit::MemTable;

namespace {

// The grid table as the window declares it.
void declareFields(MemTable& table) {
    // The object name is the prefix of the messages that errors() compares in full.
    table.setObjectName("kbmMemTable_Import");
    table.addDateField("DATE");
    // The sizes 25 and 3 are the cuts stringsAreCut() expects. The order of the declarations
    // counts too: datesKeepTheDateOnly() reads FILCREATED by its position, 2.
    table.addStringField("FILENAME", 25);
    table.addDateField("FILCREATED");
    table.addStringField("COPIED", 3);
}

// Needs an open table. The new row becomes the current one, and its other three fields stay blank.
void appendRow(MemTable& table, const QString& name) {
    table.append();
    table.setFieldText("FILENAME", name);
    table.post();
}

}  // namespace

// Drives the table directly, without a window. Every test declares the fields on a table of its
// own, and the two _data() slots feed the test of the same name one row at a time.
class TestMemTable : public QObject {
    Q_OBJECT
private slots:
    void recordNumbers();
    void closingDiscardsRows();
    void stringsAreCut_data();
    void stringsAreCut();
    void datesKeepTheDateOnly();
    void walksEveryRow();
    void editRewritesTheCurrentRow();
    void errors_data();
    void errors();
};

void TestMemTable::recordNumbers() {
    MemTable table;
    declareFields(table);
    QCOMPARE(table.recNo(), -1);  // closed
    table.open();
    QCOMPARE(table.recNo(), -1);  // empty
    appendRow(table, "A.xml");
    appendRow(table, "B.xml");
    // Record numbers count from 1, and posting an appended row leaves it current, so the second
    // row gives 2.
    QCOMPARE(table.recNo(), 2);
    table.first();
    QCOMPARE(table.recNo(), 1);
    // Row indexes count from 0, unlike recNo(), so 0 and 1 are both rows. Deleting them all
    // empties the table but does not close it.
    table.deleteRows({0, 1});
    QCOMPARE(table.recNo(), -1);
    QVERIFY(table.active());
}

void TestMemTable::closingDiscardsRows() {
    MemTable table;
    declareFields(table);
    table.open();
    appendRow(table, "A.xml");
    table.close();
    QCOMPARE(table.recNo(), -1);
    QCOMPARE(table.recordCount(), 0);
    table.open();
    QCOMPARE(table.recordCount(), 0);
    // An empty table is at its end as soon as it opens, so a loop that tests eof() first makes no
    // pass.
    QVERIFY(table.eof());
}

// clang-format off
void TestMemTable::stringsAreCut_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("stored");
    // The 25 letters A to Y fill the field, and the five digits after them are dropped.
    QTest::newRow("name of 30") << "FILENAME" << "ABCDEFGHIJKLMNOPQRSTUVWXY12345"
                                << "ABCDEFGHIJKLMNOPQRSTUVWXY";
    // 19 letters and 6 digits make exactly 25 characters, the longest name that is kept whole.
    QTest::newRow("name of 25") << "FILENAME" << "ABCDEFGHIJKLMNOPQRS051506" << "ABCDEFGHIJKLMNOPQRS051506";
    QTest::newRow("copied of 4") << "COPIED" << "Yess" << "Yes";
    // The lower-case name also shows that field lookup ignores letter case.
    QTest::newRow("copied short") << "copied" << "No" << "No";
}
// clang-format on

void TestMemTable::stringsAreCut() {
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(QString, stored);
    MemTable table;
    declareFields(table);
    table.open();
    table.append();
    table.setFieldText(field, text);
    table.post();
    QCOMPARE(table.fieldText(field), stored);
}

void TestMemTable::datesKeepTheDateOnly() {
    MemTable table;
    declareFields(table);
    table.open();
    table.append();
    // One second before midnight, so any rounding up would show as 8 March.
    table.setFieldDateTime("FILCREATED", QDateTime(QDate(2026, 3, 7), QTime(23, 59, 59)));
    table.post();
    // Checks the stored value itself, because the formatted text below would look the same if a
    // time were still attached.
    QCOMPARE(table.row(0).at(2), QVariant(QDate(2026, 3, 7)));
    QCOMPARE(table.fieldText("FILCREATED"), QString("03/07/26"));
    QCOMPARE(table.fieldText("DATE"), QString());  // never written: blank
    QVERIFY(table.fieldDate("DATE").isNull());
}

void TestMemTable::walksEveryRow() {
    MemTable table;
    declareFields(table);
    table.open();
    for (const char* name : {"A.xml", "B.xml", "C.xml"}) appendRow(table, name);
    QStringList seen;
    // eof() turns true only when next() is called on the last row, and the position does not move
    // then. C.xml is therefore read once and recNo() stays at 3.
    for (table.first(); !table.eof(); table.next()) seen << table.fieldText("FILENAME");
    QCOMPARE(seen, QStringList({"A.xml", "B.xml", "C.xml"}));
    QCOMPARE(table.recNo(), 3);  // the walk ends on the last row
}

void TestMemTable::editRewritesTheCurrentRow() {
    MemTable table;
    declareFields(table);
    table.open();
    appendRow(table, "A.xml");
    appendRow(table, "B.xml");
    // Appending left B.xml current, so without this step the edits would go to the second row.
    table.first();
    table.edit();
    table.setFieldText("COPIED", "Yes");
    // Drops the pending text and ends the edit, which is why edit() has to be called again before
    // the next write.
    table.cancel();
    QCOMPARE(table.fieldText("COPIED"), QString());
    table.edit();
    table.setFieldText("COPIED", "Yes");
    table.post();
    QCOMPARE(table.fieldText("COPIED"), QString("Yes"));
    // Posting after edit() rewrites the row in place; a count of 3 would mean it had added one.
    QCOMPARE(table.recordCount(), 2);
}

// clang-format off
void TestMemTable::errors_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown field") << "unknown" << "kbmMemTable_Import: Field 'SIZE' not found";
    QTest::newRow("write while browsing") << "browse write"
                                          << "kbmMemTable_Import: Dataset not in edit or insert mode";
    QTest::newRow("append while closed") << "closed append"
                                         << "kbmMemTable_Import: Cannot perform this operation on a closed dataset";
    // This message names the bad text and not the table, unlike the three above.
    QTest::newRow("bad date text") << "bad date" << "'13/01/26' is not a valid date";
}
// clang-format on

void TestMemTable::errors() {
    QFETCH(QString, action);
    QFETCH(QString, message);
    MemTable table;
    declareFields(table);
    // Each action needs its own starting state: closed for the append, a posted row for the write
    // while browsing, and insert mode for the bad date, so that the date check and not the mode
    // check throws.
    if (action != "closed append") table.open();
    if (action == "browse write") appendRow(table, "A.xml");
    if (action == "bad date") table.append();
    try {
        if (action == "unknown") table.fieldText("SIZE");
        if (action == "browse write") table.setFieldText("COPIED", "No");
        if (action == "closed append") table.append();
        if (action == "bad date") table.setFieldText("DATE", "13/01/26");
        // Reached only if the call above threw nothing.
        QFAIL("no error");
    } catch (const std::exception& e) {
        QCOMPARE(QString::fromUtf8(e.what()), message);
    }
}

QTEST_MAIN(TestMemTable)
#include "tst_memtable.moc"
