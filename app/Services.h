// Everything the window does to the world outside itself, injected at construction: message
// boxes, the beep, the folder picker, the clock, the program's own path and the copy. main.cpp
// passes the real ones (RealServices.h); tests pass recording fakes with scripted answers.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <memory>
#include <optional>

namespace kvd::extract {
class CopyRunner;  // the one copy operation of a list of files; defined by the extract layer
}

namespace kvd::app {

class Messages {
public:
    virtual ~Messages() = default;
    // Modal box without icon, one OK button, caption "KVDRNQ" (the application title).
    virtual void message(const QString& text) = 0;
    // Modal error dialog: error icon, one OK button, caption "Error".
    virtual void error(const QString& text) = 0;
    // Modal OK/Cancel question; true for OK.
    virtual bool confirm(const QString& caption, const QString& text) = 0;
    // The system's default beep.
    virtual void beep() = 0;
};

class FolderPicker {
public:
    virtual ~FolderPicker() = default;
    // Modal folder choice. nullopt when the user cancels; otherwise the chosen folder's
    // file-system path as the system gives it, empty for a folder without one.
    virtual std::optional<QString> pickFolder() = 0;
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
    QDate today() const { return now().date(); }
};

struct Services {
    std::shared_ptr<Messages> messages;
    std::shared_ptr<FolderPicker> folders;
    std::shared_ptr<Clock> clock;
    QString programFilePath;  // the program file's full path; its folder is DataPath
    std::shared_ptr<kvd::extract::CopyRunner> copier;
};

}  // namespace kvd::app
