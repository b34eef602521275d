// The copy run on the command line: each message on its own line (plain messages on standard
// output, error messages on standard error), no beep, and while copying a progress bar redrawn
// on standard error when asked for. Stop signals cancel the followed copy.
#pragma once

#include "CopyRun.h"

namespace kvd::copytool {

class TerminalFace : public extract::CopyRunFace {
public:
    explicit TerminalFace(bool progressBar) : m_progressBar(progressBar) {}

    void message(const std::string& text) override;
    void error(const std::string& text) override;
    void beep() override {}
    void follow(extract::CopyJob& job) override;

private:
    bool m_progressBar;
};

}  // namespace kvd::copytool
