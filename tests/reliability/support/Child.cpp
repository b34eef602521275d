/*
 * Forks a process around a caller's function and collects, in the parent, the text lines it sends
 * through a pipe. The parent's end does not block, so lines() can be called while the child still
 * runs. Ending the child goes through wait(), which reaps it once and then takes what is left in
 * the pipe.
 */
#include "Child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <stdexcept>

namespace kvd::testing {

void Reporter::line(const std::string& text) const {
    const std::string out = text + "\n";
    size_t done = 0;
    while (done < out.size()) {
        // A write may take part of the text or be interrupted; the loop resumes at the first
        // unsent byte.
        const ssize_t n = ::write(m_fd, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) std::_Exit(3);
        done += size_t(n);
    }
}

Child::Child(const std::function<void(const Reporter&)>& body) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    m_pid = ::fork();
    if (m_pid < 0) throw std::runtime_error("fork failed");
    if (m_pid == 0) {
        ::close(fds[0]);
        const Reporter reporter(fds[1]);
        int status = 0;
        try {
            body(reporter);
        } catch (const std::exception& e) {
            reporter.line(std::string("error: ") + e.what());
            status = 1;
        }
        std::_Exit(status);  // no exit handlers or gtest teardown in the child
    }
    ::close(fds[1]);
    m_fd = fds[0];
    ::fcntl(m_fd, F_SETFL, O_NONBLOCK);
}

Child::~Child() {
    if (!m_reaped) kill();
    if (m_fd >= 0) ::close(m_fd);
}

// The guard keeps SIGKILL from reaching a process id that the system may have reused after the
// reaping.
void Child::kill() {
    if (m_reaped) return;
    ::kill(m_pid, SIGKILL);
    wait();
}

int Child::wait() {
    if (!m_reaped) {
        while (::waitpid(m_pid, &m_status, 0) < 0 && errno == EINTR) {
        }
        m_reaped = true;
    }
    drain();
    return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
}

// Reading stops at end of file or when the pipe is empty for now. A partial line waits in
// m_pending: "one\ntwo" yields the line "one" and keeps "two" until its newline arrives.
void Child::drain() {
    char buffer[65536];
    while (true) {
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        m_pending.append(buffer, size_t(n));
    }
    size_t start = 0, end;
    while ((end = m_pending.find('\n', start)) != std::string::npos) {
        m_lines.push_back(m_pending.substr(start, end - start));
        start = end + 1;
    }
    m_pending.erase(0, start);
}

std::vector<std::string> Child::lines() {
    drain();
    return m_lines;
}

int countFromEnv(const char* name, int fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    // Text that is not a number gives 0, so "abc", "0" and "-5" all lead to the fallback.
    const int value = std::atoi(text);
    return value > 0 ? value : fallback;
}

}  // namespace kvd::testing
