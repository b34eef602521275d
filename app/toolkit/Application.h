// The application object. Every handler has its own guard; this is the last one: an exception
// that still reaches the event loop is shown in the error dialog of the window it arose in.
#pragma once

#include <QApplication>

namespace kvd::toolkit {

class Application : public QApplication {
public:
    Application(int& argc, char** argv) : QApplication(argc, argv) {}
    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace kvd::toolkit
