/*
 * Constructs the application under a temporary message handler, so that a fatal Qt message during
 * start-up becomes a plain explanation and an exit status. Other messages are held in g_held and
 * printed after construction succeeds; on a fatal one they are dropped. The handler and the list
 * are file-level state used during this one call.
 */
#include "DisplayCheck.h"

#include <QStringList>

#include <cstdio>
#include <cstdlib>

namespace kvd::app {

namespace {

// What Qt said while the platform started: shown only when it started.
QStringList g_held;
QtMessageHandler g_previous = nullptr;

void holdOrEnd(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type != QtFatalMsg) {
        g_held.append(qFormatLogMessage(type, context, text));
        return;
    }
    const char* display = std::getenv("DISPLAY");
    std::fprintf(stderr,
                 "kvd-quillmere: the window needs a display, and none can be reached (DISPLAY "
                 "is %s%s%s). Start it in a desktop session, or over ssh -X. Without a display, "
                 "kvdcopy copies as the window's Copy does and kvdcopy --set writes the settings "
                 "(man kvdcopy).\n",
                 display ? "\"" : "", display ? display : "not set", display ? "\"" : "");
    std::fflush(stderr);
    // Returning would let Qt abort. _Exit runs no destructors or exit handlers.
    std::_Exit(kNoDisplay);
}

}  // namespace

std::unique_ptr<toolkit::Application> applicationOnDisplay(int& argc, char** argv) {
    g_previous = qInstallMessageHandler(holdOrEnd);
    auto app = std::make_unique<toolkit::Application>(argc, argv);
    qInstallMessageHandler(g_previous);
    for (const QString& line : g_held) std::fprintf(stderr, "%s\n", qPrintable(line));
    g_held.clear();
    return app;
}

}  // namespace kvd::app
