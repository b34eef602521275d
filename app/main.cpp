// kvdrnq: the application titled "KVDRNQ" with its one window.
#include <QApplication>

#include "DisplayCheck.h"
#include "RealServices.h"
#include "Unit1.h"

int main(int argc, char** argv) {
    const auto app = kvd::app::applicationOnDisplay(argc, argv);
    // The application title: task-bar text and the caption of every plain message box.
    QApplication::setApplicationName(QStringLiteral("KVDRNQ"));
    const kvd::app::Services services = kvd::app::realServices();
    TForm1 form(services);
    kvd::app::setParentWindow(services, &form);
    form.show();
    return QApplication::exec();
}
