// Private to the copy: the destination folder as each system checks and opens it, held by a
// descriptor that its temporaries are made in (PosixCopyFolder.cpp, win/WinFolder.cpp).
#pragma once

#include <string>

namespace kvd::extract::detail {

// An open descriptor, closed on destruction.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd();
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    void reset(int fd);

private:
    int m_fd;
};

struct Destination {
    std::string path;    // native, without a trailing "/" (except a root)
    std::string reason;  // empty when the folder is there (made now, if need be)
};

// Rejects an empty or relative path, one this system cannot take and one whose parent is
// missing; creates the last folder when it is missing.
Destination prepareDestination(const std::string& text);

// The destination folder held open while the copy runs; -1 when it cannot be opened.
int openFolder(const std::string& path);
// Makes the renames done in the folder durable: empty, or why it failed.
std::string syncFolder(int dirFd);

}  // namespace kvd::extract::detail
