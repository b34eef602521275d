// Runs one measured operation in a child process, so that its wall time and its own peak memory
// (the child's maximum resident set) are measured alike for our code and for an external tool.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kvd::bench {

struct ChildRun {
    double seconds = 0;
    long peakKb = 0;
};

// fn runs in the child; its result is the child's exit status (0 for success).
inline ChildRun runInChild(const std::function<int()>& fn) {
    const auto began = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) ::_exit(fn());
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    const auto ended = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("the measured child failed");
    return {std::chrono::duration<double>(ended - began).count(), usage.ru_maxrss};
}

// setup runs untimed in the child, then measured is timed there; its time comes back by a pipe.
inline ChildRun runTimedInChild(const std::function<void()>& setup,
                                const std::function<int()>& measured) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    double seconds = 0;
    ChildRun run = runInChild([&] {
        ::close(fds[0]);
        setup();
        const auto began = std::chrono::steady_clock::now();
        const int status = measured();
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        return ::write(fds[1], &took, sizeof took) == sizeof took ? status : 1;
    });
    ::close(fds[1]);
    if (::read(fds[0], &seconds, sizeof seconds) != sizeof seconds) seconds = run.seconds;
    ::close(fds[0]);
    run.seconds = seconds;
    return run;
}

// Runs a program with arguments (no shell) in a child.
inline ChildRun runProgram(std::vector<std::string> argv) {
    return runInChild([&] {
        std::vector<char*> args;
        for (std::string& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        return 127;
    });
}

// A folder under the system's temporary directory, emptied or made on request.
inline std::filesystem::path benchDir(const std::string& name) {
    const char* base = std::getenv("KVD_BENCH_DIR");
    return std::filesystem::path(base ? base : std::filesystem::temp_directory_path().string()) /
           ("kvd-bench-" + name);
}

inline void emptyDir(const std::filesystem::path& dir) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
}

}  // namespace kvd::bench
