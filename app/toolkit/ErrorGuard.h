// The one guard every event handler runs through: an exception stops the handler and its
// message goes to the window's error reporter (the error dialog); nothing leaves a Qt slot.
#pragma once

#include <QString>
#include <exception>
#include <utility>

class QWidget;

namespace kvd::toolkit {

// Implemented by the main window; controls find it through their window().
class ErrorReporter {
public:
    virtual ~ErrorReporter() = default;
    virtual void reportError(const QString& message) = 0;
};

// Hands the message to the reporter of w's window (or to qWarning when there is none).
void reportError(QWidget* w, const QString& message);

// Runs f; a failure is reported for w's window and swallowed. True when f finished.
template <class F>
bool guarded(QWidget* w, F&& f) {
    try {
        std::forward<F>(f)();
        return true;
    } catch (const std::exception& e) {
        reportError(w, QString::fromUtf8(e.what()));
    } catch (...) {
        reportError(w, QStringLiteral("Unknown error"));
    }
    return false;
}

}  // namespace kvd::toolkit
