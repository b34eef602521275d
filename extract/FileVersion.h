// A file's version: the same file (identity on its device) with the same size and last write.
// The listing finds it for each extract where the system tells it with the time stamp, and the
// copy reads each file as the version it was given or finds.
#pragma once

#include <cstdint>

#ifndef _WIN32
#include <ctime>
struct stat;
#endif

namespace kvd::extract {

// Times are in the system's own units; mode holds permission bits where the system has them.
struct FileVersion {
    uint64_t size = 0;
    bool regular = false;  // an ordinary file, not a folder or a device
    uint64_t identity = 0;
    uint64_t device = 0;
    int64_t modified = 0;
    int64_t accessed = 0;
    uint32_t mode = 0;
};

bool sameVersion(const FileVersion& a, const FileVersion& b);

#ifndef _WIN32
FileVersion versionOf(const struct stat& st);
// A time of a version (modified, accessed) as the system's calls take it.
timespec timespecOf(int64_t nanoseconds);
#endif

}  // namespace kvd::extract
