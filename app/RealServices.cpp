/*
 * Implements the window's services with Qt's dialogs and the system clock. realServices builds the
 * set before a window exists, so the boxes and the folder dialog start without a parent;
 * setParentWindow supplies it later. The three kinds of message box all go through shown, which
 * adjusts their look and runs them modally.
 */
#include "RealServices.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPointer>

#include "CopyJob.h"

namespace kvd::app {

namespace {

// The window's own buttons carry no stock pictures, so the boxes' do not either (the style
// gives OK a green arrow). A box without an icon keeps no empty band for one: its text is
// centred.
int shown(QMessageBox& box) {
    for (QAbstractButton* button : box.buttons()) button->setIcon(QIcon());
    if (box.icon() == QMessageBox::NoIcon) {
        // These child names are internal to Qt, so each result is tested: where a name is not
        // found, the box simply keeps its usual look.
        if (auto* band = box.findChild<QLabel*>(QStringLiteral("qt_msgboxex_icon_label")))
            band->hide();
        // The box indents its text by a fixed spacer where the icon would be.
        for (int i = 0; box.layout() && i < box.layout()->count(); ++i)
            if (QSpacerItem* indent = box.layout()->itemAt(i)->spacerItem())
                indent->changeSize(0, 0);
        if (auto* text = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
            text->setAlignment(Qt::AlignCenter);
            text->setContentsMargins(0, 0, 0, 0);
        }
    }
    return box.exec();
}

class BoxMessages : public Messages {
public:
    void message(const QString& text) override {
        QMessageBox box(QMessageBox::NoIcon, QCoreApplication::applicationName(), text,
                        QMessageBox::Ok, m_parent);
        shown(box);
    }
    void error(const QString& text) override {
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), text, QMessageBox::Ok,
                        m_parent);
        shown(box);
    }
    bool confirm(const QString& caption, const QString& text) override {
        QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Ok | QMessageBox::Cancel,
                        m_parent);
        box.setDefaultButton(QMessageBox::Ok);
        // Esc and the close box count as Cancel here, so they return false.
        return shown(box) == QMessageBox::Ok;
    }
    void beep() override { QApplication::beep(); }

    // A QPointer turns null when the window is destroyed, so a later dialog opens without a parent
    // instead of using a dangling one.
    QPointer<QWidget> m_parent;
};

class DialogFolderPicker : public FolderPicker {
public:
    std::optional<QString> pickFolder() override {
        QFileDialog dialog(m_parent);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        const QStringList chosen = dialog.selectedFiles();
        // An accepted dialog without a selection gives an empty string, which callers can tell
        // from nullopt, the answer for a cancelled one.
        return chosen.isEmpty() ? QString() : QDir::toNativeSeparators(chosen.front());
    }

    QPointer<QWidget> m_parent;
};

class WallClock : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
};

}  // namespace

Services realServices() {
    Services services;
    services.messages = std::make_shared<BoxMessages>();
    services.folders = std::make_shared<DialogFolderPicker>();
    services.clock = std::make_shared<WallClock>();
    // Needs the application object to exist already; without it Qt cannot tell the path.
    services.programFilePath = QCoreApplication::applicationFilePath();
    services.copier = std::make_shared<kvd::extract::CopyRunner>();
    return services;
}

void setParentWindow(const Services& services, QWidget* window) {
    // The casts yield null for other implementations, such as test fakes, which are then left
    // alone. The Services object is const, but the objects behind its shared pointers can still be
    // changed.
    if (auto* m = dynamic_cast<BoxMessages*>(services.messages.get())) m->m_parent = window;
    if (auto* f = dynamic_cast<DialogFolderPicker*>(services.folders.get())) f->m_parent = window;
}

}  // namespace kvd::app
