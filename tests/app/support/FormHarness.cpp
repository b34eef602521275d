#include "FormHarness.h"

#include <QTabBar>

#include "toolkit/PageControl.h"

namespace kvd::testing {

FormHarness::FormHarness(const DataFolder& folder)
    : m_form(std::make_unique<TForm1>(m_fakes.services(folder.programPath()))) {}

FormHarness::~FormHarness() = default;

bool FormHarness::show() {
    m_form->show();
    m_form->activateWindow();
    return QTest::qWaitForWindowActive(m_form.get());
}

QString FormHarness::focusName() const {
    const QWidget* focused = QApplication::focusWidget();
    return focused ? focused->objectName() : QString();
}

void FormHarness::clickTab(int index) {
    QTabBar* bar = m_form->RzPageControl1->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
}

}  // namespace kvd::testing
