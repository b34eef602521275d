/*
 * Plays the user's part from queues that a test fills beforehand, using up one answer per
 * question, and hands the fakes to the window as its services.
 */
#include "FakeServices.h"

namespace kvd::testing {

bool RecordingMessages::confirm(const QString& caption, const QString& text) {
    log << QStringLiteral("confirm:%1|%2").arg(caption, text);
    if (answers.empty()) return true;
    const bool answer = answers.front();
    answers.pop_front();
    return answer;
}

std::optional<QString> ScriptedFolderPicker::pickFolder() {
    ++calls;
    if (answers.empty()) return std::nullopt;
    // Both values are read before pop_front destroys the element. A nullopt entry is a cancel, an
    // empty string a pick without a path.
    const bool cancelled = !answers.front().has_value();
    const QString path = answers.front().value_or(QString());
    answers.pop_front();
    if (cancelled) return std::nullopt;
    return path;
}

kvd::app::Services FakeServices::services(const QString& programFilePath) const {
    kvd::app::Services s;
    s.messages = messages;
    s.folders = folders;
    s.clock = clock;
    s.programFilePath = programFilePath;
    return s;
}

}  // namespace kvd::testing
