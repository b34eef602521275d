// Enter and Esc on each page: the page that shows answers with its default or cancel button
// (or the focused button takes Enter); buttons of the hidden page never answer.
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTest>

#include "FormHarness.h"
#include "toolkit/PageControl.h"

using namespace kvd::testing;

// Sends a real key press to a chosen widget on a chosen page and checks by object name which
// button it clicked. dialogKeys_data() supplies the page, focus, key and expected button, and Qt
// Test runs dialogKeys() once per row with a new folder and window, so no state passes between
// rows. The order inside a run matters: the page is switched before the focus is set, and the
// click spies are attached before the key goes out.
class TestKeys : public QObject {
    Q_OBJECT
private slots:
    void dialogKeys_data();
    void dialogKeys();
};

// clang-format off
void TestKeys::dialogKeys_data() {
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("focus");  // objectName, or "tabbar"
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("pressed");  // the button clicked, empty for none

    QTest::newRow("files: Esc in the grid quits")
        << 0 << "dxDBGrid3" << int(Qt::Key_Escape) << "BitBtn2";
    QTest::newRow("files: Esc on the tab strip quits")
        << 0 << "tabbar" << int(Qt::Key_Escape) << "BitBtn2";
    QTest::newRow("files: Enter has no default button")
        << 0 << "dxDBGrid3" << int(Qt::Key_Return) << "";
    QTest::newRow("files: Enter on a focused button")
        << 0 << "BitBtn1" << int(Qt::Key_Return) << "BitBtn1";
    QTest::newRow("config: Enter in a box saves")
        << 1 << "DBEdit3" << int(Qt::Key_Return) << "BitBtn4";
    QTest::newRow("config: keypad Enter saves")
        << 1 << "DBEdit1" << int(Qt::Key_Enter) << "BitBtn4";
    QTest::newRow("config: Enter in the combo box saves")
        << 1 << "DBComboBox1" << int(Qt::Key_Return) << "BitBtn4";
    QTest::newRow("config: Enter on the tab strip saves")
        << 1 << "tabbar" << int(Qt::Key_Return) << "BitBtn4";
    QTest::newRow("config: Enter on another button")
        << 1 << "BitBtn5" << int(Qt::Key_Return) << "BitBtn5";
    QTest::newRow("config: Esc cancels, does not quit")
        << 1 << "DBEdit3" << int(Qt::Key_Escape) << "BitBtn6";
    QTest::newRow("config: Esc in the combo box cancels")
        << 1 << "DBComboBox1" << int(Qt::Key_Escape) << "BitBtn6";
    QTest::newRow("config: Esc on the tab strip cancels")
        << 1 << "tabbar" << int(Qt::Key_Escape) << "BitBtn6";
}
// clang-format on

void TestKeys::dialogKeys() {
    QFETCH(int, page);
    QFETCH(QString, focus);
    QFETCH(int, key);
    QFETCH(QString, pressed);

    DataFolder folder;
    folder.createSettings({{"ABC", "OnQ", "", folder.makeDir("src"), "D:\\"}});
    folder.createFileLog();
    FormHarness h(folder);
    QVERIFY(h.show());
    TForm1& form = h.form();
    form.RzPageControl1->setActivePageIndex(page);

    QWidget* target = focus == "tabbar" ? form.RzPageControl1->tabBar() : h.find(focus);
    QVERIFY(target);
    target->setFocus(Qt::TabFocusReason);
    // Polls until the focus has really moved: a focused button takes Enter itself, so a late focus
    // change would alter the result.
    QTRY_COMPARE(QApplication::focusWidget(), target);

    QStringList clicked;
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    // Every button listed gets a spy, not just the expected one, so a second button answering the
    // same key fails the row.
    const QStringList buttons{"BitBtn1", "BitBtn2", "BitBtn3", "BitBtn4",
                              "BitBtn5", "BitBtn6", "Button1"};
    for (const QString& name : buttons)
        spies.push_back(
            std::make_unique<QSignalSpy>(h.find<QPushButton>(name), &QPushButton::clicked));

    // A keypad Enter is sent with the keypad modifier, as the keyboard would send it; Return and
    // Esc go without.
    QTest::keyClick(target, Qt::Key(key),
                    key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);

    for (size_t i = 0; i < spies.size(); ++i) {
        if (!spies[i]->isEmpty()) clicked << buttons[int(i)];
    }
    // No expected button must become an empty list, since a list holding one empty string would
    // not equal it.
    QCOMPARE(clicked, pressed.isEmpty() ? QStringList() : QStringList{pressed});
    // BitBtn2 alone closes the window, so the Esc rows on page 1 also prove that cancelling leaves
    // it open.
    QCOMPARE(form.isVisible(), pressed != "BitBtn2");
}

QTEST_MAIN(TestKeys)
#include "tst_keys.moc"
