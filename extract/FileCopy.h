// Private to the copy: the destination check and the copy of one file through a temporary name.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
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
    void reset(int fd);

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

// The destination folder held open while the copy runs (its temporaries are made in it); -1
// when it cannot be opened.
int openFolder(const std::string& path);
// Makes the renames done in the folder durable: empty, or why it failed.
std::string syncFolder(int dirFd);

// A file's size in bytes, 0 when it cannot be read now (the copy reports that later).
uint64_t sourceSize(const std::string& source);

class TemporaryNames;

struct FileCopyContext {
    int dirFd = -1;
    TemporaryNames* names = nullptr;
    const CopyOptions* options = nullptr;
    std::function<bool()> cancelRequested;
    std::function<void(uint64_t)> addBytes;
};

enum class FileOutcome { Copied, Cancelled, Failed };

// Files written to temporaries in the folder that wait to be flushed, checked against their
// sources and renamed over their targets together, so that one commit of the destination's file
// system serves many small files. Whatever is not renamed is removed with the batch, and a
// Cancelled or Failed file leaves no temporary and its target as it was.
class CopyBatch {
public:
    explicit CopyBatch(const FileCopyContext& context);
    ~CopyBatch();
    CopyBatch(const CopyBatch&) = delete;
    CopyBatch& operator=(const CopyBatch&) = delete;

    // Writes source (keeping its name, time stamps and mode bits) to its temporary.
    FileOutcome add(size_t index, const std::string& source, std::string& reason);
    size_t size() const;
    uint64_t bytes() const;
    // Flushes the batch to the device (one flush of the file system), reads it back from the
    // device and compares each file, then renames each in order, calling renamed(index) after
    // each. The renames reach the device only once the caller syncs the folder. Failed and
    // Cancelled: failedIndex is the file it stopped at; the files before it are in place.
    FileOutcome finish(std::string& reason, size_t& failedIndex,
                       const std::function<void(size_t)>& renamed);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace kvd::extract::detail
