/*
 * Delivers events under guarded(), charged to the receiving widget or, when the receiver is no
 * widget, to the active window.
 */
#include "Application.h"

#include <QWidget>

#include "ErrorGuard.h"

namespace kvd::toolkit {

bool Application::notify(QObject* receiver, QEvent* event) {
    bool handled = false;
    auto* widget = qobject_cast<QWidget*>(receiver);
    if (!widget) widget = activeWindow();
    guarded(widget, [&] { handled = QApplication::notify(receiver, event); });
    return handled;
}

}  // namespace kvd::toolkit
