// Private to the copy: the destination check and the copy of one file through a temporary name.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "CopyJob.h"

namespace kvd::extract::detail {

// An open file descriptor, closed on destruction.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd();
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release();

private:
    int m_fd;
};

struct Destination {
    std::string path;    // native, without a trailing "/" (except the root)
    std::string reason;  // empty when the folder is there (made now, if need be)
};

// Rejects an empty, relative or drive-letter path and one whose parent is missing; creates the
// last folder when it is missing.
Destination prepareDestination(const std::string& text);

// Removes temporaries left in the folder by a copy that was killed.
void removeStaleTemporaries(int dirFd);

// A file's size in bytes, 0 when it cannot be read now (the copy reports that later).
uint64_t sourceSize(const std::string& source);

struct FileCopyContext {
    int dirFd = -1;
    size_t index = 0;
    const CopyOptions* options = nullptr;
    std::function<bool()> cancelRequested;
    std::function<void(uint64_t)> addBytes;
};

enum class FileOutcome { Copied, Cancelled, Failed };

// Copies source into the folder under its own name, replacing a file of that name. Failed sets
// reason; Cancelled and Failed leave no temporary and the target as it was.
FileOutcome copyOneFile(const std::string& source, const FileCopyContext& context,
                        std::string& reason);

}  // namespace kvd::extract::detail
