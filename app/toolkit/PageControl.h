// Page control and its pages. Pages are addressed by index; clicked() runs only for a mouse
// click on the tab strip, after the click has switched the page (never for keyboard or code
// switches). Each page may have a default button (Enter) and a cancel button (Esc) that answer
// only while that page shows and the focused control leaves the key alone; the default frame
// follows the page's focused button.
#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>

namespace kvd::toolkit {

class TabSheet : public QWidget {
    Q_OBJECT
public:
    explicit TabSheet(QWidget* parent = nullptr);
    ~TabSheet() override;
    void setDefaultButton(QPushButton* button);
    void setCancelButton(QAbstractButton* button) { m_cancel = button; }
    QPushButton* defaultButton() const { return m_default; }
    QAbstractButton* cancelButton() const { return m_cancel; }
    // Enter clicks the focused button of the page, else the default button; Esc the cancel
    // button. False when the page has no answer for the key.
    bool handleDialogKey(int key);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The default-button frame is on the page's focused push button, else on the default one:
    // the button Enter would press.
    void frameDefaultButton();

    QPointer<QPushButton> m_default;
    QMetaObject::Connection m_focusWatch;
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
