// Windows test support: other programs run as child processes with their standard streams
// through files, and a child held running until the test lets it go.
#pragma once

#include <string>

namespace kvd::testing {

struct ChildResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs commandLine (Windows quoting) to its end, feeding stdinText.
ChildResult runChild(const std::string& commandLine, const std::string& stdinText = {});

// A child that runs until the object ends: it is told to end by closing its standard input.
// Ready once it has printed its first line (returned by firstLine).
class HeldChild {
public:
    explicit HeldChild(const std::string& commandLine);
    ~HeldChild();  // closes its input and waits for it
    HeldChild(const HeldChild&) = delete;
    HeldChild& operator=(const HeldChild&) = delete;
    const std::string& firstLine() const { return m_firstLine; }
    int finish();  // its exit status

private:
    void* m_process = nullptr;
    void* m_input = nullptr;
    void* m_output = nullptr;
    std::string m_firstLine;
};

}  // namespace kvd::testing
