#include "PageControl.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

#include "ErrorGuard.h"

namespace kvd::toolkit {

namespace {

bool isEnterKey(int key) {
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

bool clickIfUsable(QAbstractButton* button) {
    if (!button || !button->isVisible() || !button->isEnabled()) return false;
    button->click();
    return true;
}

}  // namespace

TabSheet::TabSheet(QWidget* parent) : QWidget(parent) {
    m_focusWatch = connect(qApp, &QApplication::focusChanged, this, &TabSheet::frameDefaultButton);
}

// The children go after this: their focus changes must not reach a page half destroyed.
TabSheet::~TabSheet() {
    disconnect(m_focusWatch);
}

void TabSheet::setDefaultButton(QPushButton* button) {
    m_default = button;
    frameDefaultButton();
}

void TabSheet::frameDefaultButton() {
    auto* framed = qobject_cast<QPushButton*>(QApplication::focusWidget());
    if (!framed || !isAncestorOf(framed)) framed = m_default;
    const auto buttons = findChildren<QPushButton*>();
    for (QPushButton* button : buttons) button->setDefault(button == framed);
}

bool TabSheet::handleDialogKey(int key) {
    if (isEnterKey(key)) {
        auto* focused = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
        if (focused && isAncestorOf(focused)) return clickIfUsable(focused);
        return clickIfUsable(m_default);
    }
    if (key == Qt::Key_Escape) return clickIfUsable(m_cancel);
    return false;
}

void TabSheet::keyPressEvent(QKeyEvent* event) {
    // Keys reach the page only when the focused child left them alone.
    if (event->modifiers() & ~Qt::KeypadModifier || !handleDialogKey(event->key())) {
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

PageTabBar::PageTabBar(QWidget* parent) : QTabBar(parent) {
    // A click on the tab strip takes the focus, as it does in the original control.
    setFocusPolicy(Qt::StrongFocus);
    setDrawBase(true);
}

void PageTabBar::mousePressEvent(QMouseEvent* event) {
    QTabBar::mousePressEvent(event);
    m_pressed = event->button() == Qt::LeftButton;
}

void PageTabBar::mouseReleaseEvent(QMouseEvent* event) {
    QTabBar::mouseReleaseEvent(event);
    if (m_pressed && event->button() == Qt::LeftButton &&
        rect().contains(event->position().toPoint())) {
        m_pressed = false;
        emit clicked();
    }
}

QSize PageTabBar::tabSizeHint(int index) const {
    QSize size = QTabBar::tabSizeHint(index);
    if (m_tabHeight > 0) size.setHeight(m_tabHeight);
    return size;
}

PageControl::PageControl(QWidget* parent) : QTabWidget(parent), m_bar(new PageTabBar(this)) {
    setTabBar(m_bar);
    connect(m_bar, &PageTabBar::clicked, this, &PageControl::clicked);
}

TabSheet* PageControl::activePage() const {
    return qobject_cast<TabSheet*>(currentWidget());
}

bool PageControl::handleDialogKey(int key) {
    TabSheet* page = activePage();
    return page && page->handleDialogKey(key);
}

void PageControl::keyPressEvent(QKeyEvent* event) {
    // Focus on the tab strip: Enter and Esc still belong to the page that shows.
    if (!(event->modifiers() & ~Qt::KeypadModifier) && handleDialogKey(event->key())) {
        event->accept();
        return;
    }
    QTabWidget::keyPressEvent(event);
}

}  // namespace kvd::toolkit
