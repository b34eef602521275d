// Page control and its pages. Pages are addressed by index; clicked() runs only for a mouse
// click on the tab strip, after the click has switched the page (never for keyboard or code
// switches). Each page may have a default button (Enter) and a cancel button (Esc) that answer
// only while that page shows and the focused control leaves the key alone.
#pragma once

#include <QPointer>
#include <QTabBar>
#include <QTabWidget>

#include <QAbstractButton>

namespace kvd::toolkit {

class TabSheet : public QWidget {
    Q_OBJECT
public:
    explicit TabSheet(QWidget* parent = nullptr);
    void setDefaultButton(QAbstractButton* button) { m_default = button; }
    void setCancelButton(QAbstractButton* button) { m_cancel = button; }
    QAbstractButton* defaultButton() const { return m_default; }
    QAbstractButton* cancelButton() const { return m_cancel; }
    // Enter clicks the focused button of the page, else the default button; Esc the cancel
    // button. False when the page has no answer for the key.
    bool handleDialogKey(int key);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QPointer<QAbstractButton> m_default;
    QPointer<QAbstractButton> m_cancel;
};

class PageTabBar : public QTabBar {
    Q_OBJECT
public:
    explicit PageTabBar(QWidget* parent = nullptr);
    void setTabHeight(int height) { m_tabHeight = height; }

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    QSize tabSizeHint(int index) const override;

private:
    bool m_pressed = false;
    int m_tabHeight = 0;
};

class PageControl : public QTabWidget {
    Q_OBJECT
public:
    explicit PageControl(QWidget* parent = nullptr);

    int activePageIndex() const { return currentIndex(); }  // -1 when no page is active
    void setActivePageIndex(int index) { setCurrentIndex(index); }
    TabSheet* activePage() const;
    PageTabBar* pageTabBar() const { return m_bar; }
    // Enter/Esc for the page that shows (used when the focus is outside every page).
    bool handleDialogKey(int key);

signals:
    void clicked();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    PageTabBar* m_bar;
};

}  // namespace kvd::toolkit
