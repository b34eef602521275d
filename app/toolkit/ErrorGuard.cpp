/*
 * Finds the reporter by casting the widget's window; a null widget or a plain window falls back to
 * qWarning.
 */
#include "ErrorGuard.h"

#include <QWidget>
#include <QtGlobal>

namespace kvd::toolkit {

void reportError(QWidget* w, const QString& message) {
    auto* reporter = w ? dynamic_cast<ErrorReporter*>(w->window()) : nullptr;
    if (reporter) {
        reporter->reportError(message);
    } else {
        qWarning("%s", qUtf8Printable(message));
    }
}

}  // namespace kvd::toolkit
