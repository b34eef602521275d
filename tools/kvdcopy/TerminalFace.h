// The copy run on the command line: each message on its own line (plain messages on standard
// output, error messages on standard error; every message on standard error while standard
// output holds a listing), no beep, and while copying a progress bar redrawn on standard error
// when asked for. Stop signals cancel the followed copy.
#pragma once

#include "CopyRun.h"

namespace kvd::copytool {

// What the followed copy did, for the line kvdcopy prints when a stop signal ends it.
struct FollowedCopy {
    bool started = false;
    size_t copied = 0;
};

class TerminalFace : public extract::CopyRunFace {
public:
    TerminalFace(bool progressBar, bool messagesToStderr)
        : m_progressBar(progressBar), m_messagesToStderr(messagesToStderr) {}

    void message(const std::string& text) override;
    void error(const std::string& text) override;
    void beep() override {}
    void note(const std::string& text) override;
    void follow(extract::CopyJob& job) override;
    void editSettings(tables::Table& settings) override;

    const FollowedCopy& followed() const { return m_followed; }

private:
    void drawProgress(extract::CopyJob& job);

    bool m_progressBar;
    bool m_messagesToStderr;
    FollowedCopy m_followed;
};

}  // namespace kvd::copytool
