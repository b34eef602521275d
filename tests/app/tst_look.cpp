// How the window draws what the user works on: the grid's current row as a row with the mark
// in the indicator column, the display-only paths readable, the location code in the common
// font and readable whole, and the default-button frame on the button that Enter would press.
#include <QAbstractButton>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <cmath>

#include "FormHarness.h"
#include "RealServices.h"
#include "toolkit/DBEdit.h"
#include "toolkit/DBGrid.h"
#include "toolkit/MemTableModel.h"
#include "toolkit/PageControl.h"

using namespace kvd::testing;

namespace {

// The window shown on a source folder holding A, B and C (or that many extracts, in a folder
// named at length): the start-up scan lists them.
struct ScannedWindow {
    explicit ScannedWindow(int extracts = 0) {
        const QString source =
            extracts ? folder.makeDir(
                           "src/Transmit/GSExtract/Trans/on/the/hotel/server/in/a/folder/"
                           "named/at/length") +
                           u'/'
                     : folder.makeDir("src") + u'/';
        folder.createSettings({{"ABC", "OnQ", "", source, "D:\\"}});
        QStringList names{"A030605.xml", "B030605.xml", "C030605.xml"};
        if (extracts) names.clear();
        for (int i = 0; i < extracts; ++i) names << QStringLiteral("GS%1_030605.xml").arg(i);
        for (const QString& name : names) folder.writeFile(source.mid(folder.path().size()) + name);
        folder.createFileLog();
        harness = std::make_unique<FormHarness>(folder);
        shown = harness->show();
        harness->messages().log.clear();
    }
    TForm1& form() { return harness->form(); }

    DataFolder folder;
    std::unique_ptr<FormHarness> harness;
    bool shown = false;
};

bool hasDarkPixel(const QImage& image, const QRect& area) {
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (qGray(image.pixel(x, y)) < 64) return true;
        }
    }
    return false;
}

// WCAG relative luminance and contrast ratio.
double luminance(QColor c) {
    const auto channel = [](double v) {
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// The contrast of a box's text on its background: the most common colour inside its frame
// against the colour that differs most from it.
double textContrast(QWidget* box) {
    const QImage image = box->grab().toImage();
    const QRect inside = QRect(QPoint(0, 0), image.size()).adjusted(3, 3, -3, -3);
    QHash<QRgb, int> counts;
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) ++counts[image.pixel(x, y)];
    QRgb background = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > counts.value(background)) background = it.key();
    const double b = luminance(QColor(background));
    double best = 1.0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const double t = luminance(QColor(it.key()));
        best = std::max(best, (std::max(b, t) + 0.05) / (std::min(b, t) + 0.05));
    }
    return best;
}

}  // namespace

class TestLook : public QObject {
    Q_OBJECT
private slots:
    void gridCurrentRow_data();
    void gridCurrentRow();
    void displayedPathsAreReadable();
    void locationCodeReadableWhole_data();
    void locationCodeReadableWhole();
    void defaultFrameFollowsTheFocus_data();
    void defaultFrameFollowsTheFocus();
    void gridColumnsFitBesideTheScrollBar_data();
    void gridColumnsFitBesideTheScrollBar();
    void longPathsEndInAnEllipsis();
    void plainMessageBoxCentresItsText();
};

// clang-format off
void TestLook::gridCurrentRow_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("rows");  // the grid's rows afterwards
    QTest::addColumn<int>("current");

    QTest::newRow("after the scan, before any click") << "" << 3 << 0;
    QTest::newRow("a click on the last row") << "click 2" << 3 << 2;
    QTest::newRow("the current row deleted") << "delete" << 2 << 0;
    QTest::newRow("a failed Copy leaves the last row") << "failed copy" << 3 << 2;
}
// clang-format on

void TestLook::gridCurrentRow() {
    QFETCH(QString, action);
    QFETCH(int, rows);
    QFETCH(int, current);

    ScannedWindow w;
    QVERIFY(w.shown);
    kvd::toolkit::DBGrid* grid = w.form().dxDBGrid3;
    kvd::toolkit::MemTableModel* model = w.form().DataSource2;
    if (action == "click 2")
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                          grid->visualRect(model->index(2, 1)).center());
    if (action == "delete") {
        grid->setFocus();
        QTest::keyClick(grid, Qt::Key_Delete, Qt::ControlModifier);
    }
    if (action == "failed copy") {  // to "D:\", a path this system cannot have
        QTest::mouseClick(w.form().BitBtn1, Qt::LeftButton);
        QCOMPARE(w.harness->messages().log.last(), QString("message:Problem Copying Files!"));
    }

    QCOMPARE(model->rowCount(), rows);
    QCOMPARE(grid->currentIndex().row(), current);
    const QModelIndexList selected = grid->selectionModel()->selectedRows();
    QCOMPARE(selected.size(), 1);
    QCOMPARE(selected.front().row(), current);

    // Drawn: the whole current row in the highlight colour, the mark only beside it.
    QCoreApplication::processEvents();  // the views lay out their rows again after a removal
    const QImage cells = grid->viewport()->grab().toImage();
    const QColor highlight = grid->palette().color(QPalette::Active, QPalette::Highlight);
    QHeaderView* indicator = grid->verticalHeader();
    const QImage marks = indicator->grab().toImage();
    const qreal ratio = marks.devicePixelRatio();
    for (int r = 0; r < model->rowCount(); ++r) {
        const QRect lastCell = grid->visualRect(model->index(r, 3));
        const QPoint inCell(lastCell.right() - 2, lastCell.top() + 2);
        const QColor fill = cells.pixelColor(inCell * ratio);
        QCOMPARE(fill == highlight, r == current);
        const QRect section(0, indicator->sectionViewportPosition(r), indicator->width(),
                            indicator->sectionSize(r));
        const QRect inner = section.adjusted(2, 2, -2, -2);
        const QRect scaled(inner.topLeft() * ratio, inner.size() * ratio);
        QCOMPARE(hasDarkPixel(marks, scaled), r == current);
    }
}

// The two boxes on "Files To Copy" are the clerk's only view of where the files go.
void TestLook::displayedPathsAreReadable() {
    ScannedWindow w;
    QVERIFY(w.shown);
    for (QWidget* box : std::initializer_list<QWidget*>{w.form().DBEdit6, w.form().DBEdit5}) {
        QVERIFY(!box->isEnabled());
        const double contrast = textContrast(box);
        QVERIFY2(contrast >= 4.5, qPrintable(box->objectName() + ": " + QString::number(contrast)));
    }
}

// clang-format off
void TestLook::locationCodeReadableWhole_data() {
    QTest::addColumn<QString>("code");
    QTest::newRow("wide letters") << "WWWWWWWWWW";
    QTest::newRow("letters and digits") << "HOTEL12345";
    QTest::newRow("empty") << "";
}
// clang-format on

// The box has the font of the other boxes; a code too wide for it scrolls, and the tooltip
// shows it whole.
void TestLook::locationCodeReadableWhole() {
    QFETCH(QString, code);

    ScannedWindow w;
    QVERIFY(w.shown);
    QCOMPARE(w.form().DBEdit1->font(), w.form().DBEdit2->font());
    w.harness->clickTab(1);
    QLineEdit* box = w.form().DBEdit1;
    typeInto(box, code);
    box->end(false);
    box->grab();  // the box scrolls its text only while painting

    QCOMPARE(box->text(), code);
    QCOMPARE(box->toolTip(), code);
    // With the cursor after the last character, that character is in view.
    QCOMPARE(box->cursorPositionAt(QPoint(box->width() - 3, box->height() / 2)), int(code.size()));
}

// clang-format off
void TestLook::defaultFrameFollowsTheFocus_data() {
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("focus");  // objectName, or "tabbar"
    QTest::addColumn<QString>("framed");  // empty: none

    QTest::newRow("configuration: in a box, Save") << 1 << "DBEdit3" << "BitBtn4";
    QTest::newRow("configuration: on the tab strip, Save") << 1 << "tabbar" << "BitBtn4";
    QTest::newRow("configuration: on Save") << 1 << "BitBtn4" << "BitBtn4";
    QTest::newRow("configuration: on Cancel") << 1 << "BitBtn6" << "BitBtn6";
    QTest::newRow("configuration: on a browse button") << 1 << "BitBtn5" << "BitBtn5";
    QTest::newRow("configuration: on Reset Path") << 1 << "Button1" << "Button1";
    QTest::newRow("files: in the grid, none") << 0 << "dxDBGrid3" << "";
    QTest::newRow("files: on Quit") << 0 << "BitBtn2" << "BitBtn2";
}
// clang-format on

void TestLook::defaultFrameFollowsTheFocus() {
    QFETCH(int, page);
    QFETCH(QString, focus);
    QFETCH(QString, framed);

    ScannedWindow w;
    QVERIFY(w.shown);
    w.form().RzPageControl1->setActivePageIndex(page);
    QWidget* target =
        focus == "tabbar" ? w.form().RzPageControl1->tabBar() : w.harness->find(focus);
    QVERIFY(target);
    target->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), target);

    QStringList defaults;  // the buttons of the page that shows drawn with the default frame
    for (QPushButton* button : w.form().findChildren<QPushButton*>()) {
        if (button->isVisible() && button->isDefault()) defaults << button->objectName();
    }
    QCOMPARE(defaults, framed.isEmpty() ? QStringList() : QStringList{framed});
}

// clang-format off
void TestLook::gridColumnsFitBesideTheScrollBar_data() {
    QTest::addColumn<int>("extracts");
    QTest::newRow("none") << 0;
    QTest::newRow("as many as the grid shows") << 8;
    QTest::newRow("more than it shows") << 20;
}
// clang-format on

// From 9 rows the vertical bar takes room from the columns: the last one gives way, so that
// no horizontal bar is needed and COPIED is not drawn under the vertical bar.
void TestLook::gridColumnsFitBesideTheScrollBar() {
    QFETCH(int, extracts);
    ScannedWindow w(extracts);
    QVERIFY(w.shown);
    kvd::toolkit::DBGrid* grid = w.form().dxDBGrid3;
    QCoreApplication::processEvents();

    QCOMPARE(grid->verticalScrollBar()->isVisible(), extracts > 8);
    QVERIFY(!grid->horizontalScrollBar()->isVisible());
    QHeaderView* header = grid->horizontalHeader();
    QVERIFY(header->sectionViewportPosition(3) + header->sectionSize(3) <=
            grid->viewport()->width());
    QVERIFY(header->sectionSize(3) >= header->fontMetrics().horizontalAdvance("COPIED"));
}

// A path wider than its display-only box ends in an ellipsis before the box's edge, where the
// plain box cut it mid-letter.
void TestLook::longPathsEndInAnEllipsis() {
    ScannedWindow w(1);
    QVERIFY(w.shown);
    QLineEdit* box = w.form().DBEdit6;
    QVERIFY(box->fontMetrics().horizontalAdvance(box->text()) > box->width());
    const QImage image = box->grab().toImage();
    const qreal ratio = image.devicePixelRatio();
    const QRect edge(QPoint(box->width() - 5, 4) * ratio,
                     QPoint(box->width() - 3, box->height() - 5) * ratio);
    QVERIFY(!hasDarkPixel(image, edge));
    QVERIFY(hasDarkPixel(image, edge.translated(-box->width() / 2 * ratio, 0)));
}

// "Invalid Date!" near the middle of its box, with no band kept for an icon, and an OK button
// without the style's picture, like the window's own buttons.
void TestLook::plainMessageBoxCentresItsText() {
    const kvd::app::Services services = kvd::app::realServices();
    QImage picture;
    QRect textRows;
    // Read while the box lives: it is gone (with its buttons) once message() returns.
    qsizetype buttons = -1;
    bool buttonIconNull = false;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        QTest::qWait(50);
        buttons = box->buttons().size();
        if (buttons == 1) buttonIconNull = box->buttons().front()->icon().isNull();
        if (auto* text = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
            textRows = QRect(text->mapTo(box, QPoint(0, 0)), text->size());
        picture = box->grab().toImage();
        box->accept();
    });
    services.messages->message(QStringLiteral("Invalid Date!"));

    QCOMPARE(buttons, 1);
    QVERIFY(buttonIconNull);
    QVERIFY(!textRows.isEmpty());
    // No band for an icon before the text: its own pixels sit about as far from the box's left
    // edge as from its right (the band was 20 pixels).
    const qreal ratio = picture.devicePixelRatio();
    int left = picture.width(), right = -1;
    for (int y = int(textRows.top() * ratio); y < int(textRows.bottom() * ratio); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (qGray(picture.pixel(x, y)) < 128)
                left = std::min(left, x), right = std::max(right, x);
    QVERIFY(right > left);
    QVERIFY2(std::abs(left - (picture.width() - 1 - right)) <= 6 * ratio,
             qPrintable(QStringLiteral("%1 %2 %3").arg(left).arg(right).arg(picture.width())));
}

QTEST_MAIN(TestLook)
#include "tst_look.moc"
