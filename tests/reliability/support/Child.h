// Child processes for the crash and workstation tests: a forked body whose reports come back
// line by line through a pipe, killed with SIGKILL or waited for.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace kvd::testing {

// Writes one report line (a newline is added) with one write, so lines never interleave.
class Reporter {
public:
    explicit Reporter(int fd) : m_fd(fd) {}
    void line(const std::string& text) const;

private:
    int m_fd;
};

class Child {
public:
    // Forks; the child runs body and exits 0, or 1 when it throws (the message goes to the
    // pipe as "error: ...").
    explicit Child(const std::function<void(const Reporter&)>& body);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return m_pid; }
    void kill();  // SIGKILL, then reaps
    int wait();   // the exit status, -1 when killed by a signal
    // Complete lines reported so far (after kill or wait: every complete line).
    std::vector<std::string> lines();

private:
    void drain();
    pid_t m_pid = -1;
    int m_fd = -1;
    bool m_reaped = false;
    int m_status = 0;
    std::string m_pending;
    std::vector<std::string> m_lines;
};

// A count from the environment (CI runs fewer), else the default.
int countFromEnv(const char* name, int fallback);

}  // namespace kvd::testing
