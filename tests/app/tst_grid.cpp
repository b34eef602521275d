// The file grid: the model over the grid table (checked by QAbstractItemModelTester), what it
// shows, and Ctrl+Delete with its confirmation.
#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QTest>

#include "FormHarness.h"
#include "toolkit/DBGrid.h"
#include "toolkit/MemTable.h"
#include "toolkit/MemTableModel.h"

using namespace kvd::testing;
using kvd::toolkit::MemTable;
using kvd::toolkit::MemTableModel;

namespace {

// The tests put rows into an in-memory table and check what comes out at the far end: in the
// model, in the grid's settings, or in the table after Ctrl+Delete. One test wires a bare table to
// a model, while the others use the form's own table, model and grid through FormHarness. Rows are
// written by field name and differ only in FILENAME, so that name identifies a row in the results.
// Tests that click or type need the window shown first, since cell positions come from its layout.
void fill(MemTable& table, const QStringList& names) {
    table.open();
    for (const QString& name : names) {
        table.append();
        table.setFieldDate("DATE", QDate(2026, 3, 7));
        table.setFieldText("FILENAME", name);
        table.setFieldDateTime("FILCREATED", QDateTime(QDate(2005, 5, 15), QTime(8, 0)));
        table.setFieldText("COPIED", "No");
        table.post();
    }
}

QStringList names(const MemTable& table) {
    QStringList result;
    // Reads by position, so it relies on FILENAME being the second field of the table.
    for (int i = 0; i < table.recordCount(); ++i) result << table.row(i).at(1).toString();
    return result;
}

}  // namespace

class TestGrid : public QObject {
    Q_OBJECT
private slots:
    void modelFollowsTheTable();
    void showsTheRows();
    void gridOptions();
    void ctrlDelete_data();
    void ctrlDelete();
};

void TestGrid::modelFollowsTheTable() {
    MemTable table;
    table.addDateField("DATE");
    table.addStringField("FILENAME", 25);
    MemTableModel model;
    model.setDataSet(&table);
    // NOSUCH is not a field of the table; the column must still exist and give an invalid value.
    model.setColumns({{"DATE"}, {"FILENAME"}, {"NOSUCH"}});
    // Attached before the table opens, so that it watches every later insertion, change, removal
    // and reset; in this mode a broken model rule fails the test.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);

    QCOMPARE(model.rowCount(), 0);
    table.open();
    for (const char* name : {"A.xml", "B.xml", "C.xml"}) {
        table.append();
        table.setFieldText("FILENAME", name);
        table.post();
    }
    QCOMPARE(model.rowCount(), 3);
    // The cursor is on the last row after the appends, so without this the edit would change C.xml
    // instead of A.xml.
    table.first();
    table.edit();
    table.setFieldText("FILENAME", "Z.xml");
    table.post();
    QCOMPARE(model.index(0, 1).data().toString(), QString("Z.xml"));
    QVERIFY(!model.index(0, 2).data().isValid());  // a column without a field shows nothing
    // The row numbers are out of order, not adjacent, and refer to the table before the deletion:
    // 2 is C.xml and 0 is Z.xml, which leaves B.xml. Removing row 0 first and then using 2 as it
    // stands would miss C.xml.
    table.deleteRows({2, 0});
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.index(0, 1).data().toString(), QString("B.xml"));
    table.close();
    QCOMPARE(model.rowCount(), 0);
}

void TestGrid::showsTheRows() {
    DataFolder folder;
    folder.createSettings();
    folder.createFileLog();
    FormHarness h(folder);
    TForm1& form = h.form();
    fill(*form.kbmMemTable_Import, {"A051506.xml"});
    MemTableModel& model = *form.DataSource2;

    QCOMPARE(model.columnCount(), 4);
    QStringList headers;
    for (int c = 0; c < 4; ++c) headers << model.headerData(c, Qt::Horizontal).toString();
    QCOMPARE(headers, QStringList({"DATE", "FILENAME", "FILCREATED", "COPIED"}));
    QCOMPARE(model.index(0, 0).data().toString(), QString("03/07/26"));
    QCOMPARE(model.index(0, 1).data().toString(), QString("A051506.xml"));
    // The field holds a date and a time, 8:00, but the grid shows the date alone.
    QCOMPARE(model.index(0, 2).data().toString(), QString("05/15/05"));
    QCOMPARE(model.index(0, 3).data().toString(), QString("No"));
    QVERIFY(model.index(0, 3).data(Qt::TextAlignmentRole).toInt() & Qt::AlignHCenter);
    QVERIFY(!(model.flags(model.index(0, 1)) & Qt::ItemIsEditable));
}

void TestGrid::gridOptions() {
    DataFolder folder;
    folder.createSettings();
    folder.createFileLog();
    FormHarness h(folder);
    kvd::toolkit::DBGrid* grid = h.form().dxDBGrid3;
    QList<int> widths;
    for (int c = 0; c < 3; ++c) widths << grid->columnWidth(c);
    QCOMPARE(widths, QList<int>({93, 210, 96}));
    // The last column fills what the others leave (its designed 69 and the frame's few pixels).
    QCOMPARE(grid->columnWidth(3), grid->viewport()->width() - 93 - 210 - 96);
    QVERIFY(grid->columnWidth(3) >= 69);
    QVERIFY(grid->horizontalHeader()->sectionsMovable());
    QCOMPARE(grid->horizontalHeader()->sectionResizeMode(0), QHeaderView::Interactive);
    QCOMPARE(grid->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(grid->selectionMode(), QAbstractItemView::ExtendedSelection);
    QCOMPARE(grid->editTriggers(), QAbstractItemView::NoEditTriggers);
}

// clang-format off
void TestGrid::ctrlDelete_data() {
    QTest::addColumn<QList<int>>("selected");  // the first is the focused row
    QTest::addColumn<bool>("answer");
    // An empty question means that no confirmation may be asked at all.
    QTest::addColumn<QString>("question");
    QTest::addColumn<QStringList>("remaining");
    const QStringList all{"A.xml", "B.xml", "C.xml"};
    QTest::newRow("two selected, OK")
        << QList<int>{0, 2} << true << "Delete all selected records?" << QStringList{"B.xml"};
    QTest::newRow("two selected, Cancel")
        << QList<int>{0, 2} << false << "Delete all selected records?" << all;
    QTest::newRow("focused row, OK")
        << QList<int>{1} << true << "Delete record?" << QStringList{"A.xml", "C.xml"};
    // An empty list of remaining rows also tells the test not to fill the table, so a case that
    // deletes every row of a filled grid cannot be written this way.
    QTest::newRow("empty grid") << QList<int>{} << true << "" << QStringList{};
}
// clang-format on

void TestGrid::ctrlDelete() {
    QFETCH(QList<int>, selected);
    QFETCH(bool, answer);
    QFETCH(QString, question);
    QFETCH(QStringList, remaining);

    DataFolder folder;
    folder.createSettings({{"ABC", "OnQ", "", folder.makeDir("src"), "D:\\"}});
    folder.createFileLog();
    FormHarness h(folder);
    QVERIFY(h.show());
    // Drops what the start-up logged, so that the exact comparison below sees only the
    // confirmation.
    h.messages().log.clear();
    TForm1& form = h.form();
    if (!remaining.isEmpty()) fill(*form.kbmMemTable_Import, {"A.xml", "B.xml", "C.xml"});
    kvd::toolkit::DBGrid* grid = form.dxDBGrid3;
    grid->setFocus();
    for (int i = 0; i < selected.size(); ++i) {
        const QRect cell = grid->visualRect(form.DataSource2->index(selected[i], 1));
        // The plain first click selects its row alone, and each later click with Ctrl adds a row:
        // {0, 2} selects A.xml and C.xml.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton,
                          i ? Qt::ControlModifier : Qt::NoModifier, cell.center());
    }
    // Set before the key press, because the confirmation is asked and answered while keyClick()
    // runs.
    h.messages().answers = {answer};

    QTest::keyClick(grid, Qt::Key_Delete, Qt::ControlModifier);

    const QStringList asked =
        question.isEmpty() ? QStringList() : QStringList{"confirm:Confirm|" + question};
    QCOMPARE(h.messages().log, asked);
    QCOMPARE(names(*form.kbmMemTable_Import), remaining);
    // The model is checked as well as the table, so that a deletion the view was not told about
    // would show.
    QCOMPARE(form.DataSource2->rowCount(), int(remaining.size()));
}

QTEST_MAIN(TestGrid)
#include "tst_grid.moc"
