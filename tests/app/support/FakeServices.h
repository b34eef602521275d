// Recording fakes for the window's services: every message, question and beep is logged as
// one line ("message:Invalid Directory!", "error:...", "confirm:Confirm|Delete record?",
// "beep", "pick"); questions and the folder picker answer from scripts.
#pragma once

#include <QDateTime>
#include <QList>
#include <QStringList>
#include <deque>
#include <optional>

#include "Services.h"

namespace kvd::testing {

class RecordingMessages : public kvd::app::Messages {
public:
    void message(const QString& text) override { log << QStringLiteral("message:") + text; }
    void error(const QString& text) override { log << QStringLiteral("error:") + text; }
    bool confirm(const QString& caption, const QString& text) override;
    void beep() override { log << QStringLiteral("beep"); }

    QStringList log;
    std::deque<bool> answers;  // confirm() answers in order; OK when empty
};

class ScriptedFolderPicker : public kvd::app::FolderPicker {
public:
    std::optional<QString> pickFolder() override;
    std::deque<std::optional<QString>> answers;  // cancelled when empty
    int calls = 0;
};

class FixedClock : public kvd::app::Clock {
public:
    QDateTime now() const override { return at; }
    QDateTime at = QDateTime(QDate(2026, 3, 7), QTime(10, 30));
};

struct FakeServices {
    std::shared_ptr<RecordingMessages> messages = std::make_shared<RecordingMessages>();
    std::shared_ptr<ScriptedFolderPicker> folders = std::make_shared<ScriptedFolderPicker>();
    std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>();

    kvd::app::Services services(const QString& programFilePath) const;
};

}  // namespace kvd::testing
