// The window itself: construction order, event wiring, the error guard, the first show and
// Quit. The controls are laid out in Unit1Layout.cpp, the start-up lives in Unit1Startup.cpp.
#include "Unit1.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>

#include "toolkit/DBComboBox.h"
#include "toolkit/DBEdit.h"
#include "toolkit/DataSource.h"
#include "toolkit/PageControl.h"

TForm1::TForm1(kvd::app::Services services, QWidget* parent)
    : QWidget(parent), m_services(std::move(services)) {
    setObjectName(QStringLiteral("Form1"));
    createDataComponents();
    createHeader();
    createPageControl();
    arrangeTabOrder();
    wireEvents();
}

TForm1::~TForm1() {
    // Handlers would otherwise run on a half-destroyed form while the controls go.
    m_closing = true;
    DataSource1->setDataSet(nullptr);
    DataSource3->setDataSet(nullptr);
    const auto widgets = findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    qDeleteAll(widgets);
}

bool TForm1::guarded(const std::function<void()>& f) {
    if (m_closing) return false;
    return kvd::toolkit::guarded(this, f);
}

void TForm1::reportError(const QString& message) {
    if (!m_closing && m_services.messages) m_services.messages->error(message);
}

void TForm1::wireEvents() {
    const auto onClick = [this](QPushButton* button, void (TForm1::*handler)()) {
        connect(button, &QPushButton::clicked, this,
                [this, handler] { guarded([this, handler] { (this->*handler)(); }); });
    };
    onClick(BitBtn1, &TForm1::BitBtn1Click);
    onClick(BitBtn2, &TForm1::BitBtn2Click);
    onClick(BitBtn5, &TForm1::BitBtn5Click);
    onClick(BitBtn3, &TForm1::BitBtn3Click);
    onClick(Button1, &TForm1::Button1Click);
    onClick(BitBtn4, &TForm1::BitBtn4Click);
    onClick(BitBtn6, &TForm1::BitBtn6Click);
    connect(RzPageControl1, &kvd::toolkit::PageControl::clicked, this,
            [this] { guarded([this] { RzPageControl1Click(); }); });
    connect(DBComboBox1, &kvd::toolkit::DBComboBox::changed, this,
            [this] { guarded([this] { DBComboBox1Change(); }); });
    for (kvd::toolkit::DBEdit* edit : {DBEdit1, DBEdit7}) {
        connect(edit, &kvd::toolkit::DBEdit::exited, this,
                [this] { guarded([this] { DBEdit1Exit(); }); });
    }
}

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_shown) return;
    m_shown = true;
    centreOnDesktop();
    guarded([this] { FormShow(); });
}

void TForm1::centreOnDesktop() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
}

void TForm1::keyPressEvent(QKeyEvent* event) {
    // The focus is on no page (or nowhere): Enter and Esc belong to the page that shows.
    if (!(event->modifiers() & ~Qt::KeypadModifier) &&
        RzPageControl1->handleDialogKey(event->key())) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TForm1::BitBtn2Click() {
    close();
}
