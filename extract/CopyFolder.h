// Private to the copy: what its one pipeline (FileCopy.cpp) asks of the operating system, for
// the destination folder and the files it reads and writes. PosixCopyFolder.cpp and
// win/WinCopyFolder.cpp answer with the system's calls; tests pass one that records each step
// and fails any of them. Every failure comes back as the words the copy's message gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kvd::extract::detail {

// Empty when the step was done; otherwise why not, as the message says it.
using Fault = std::string;

// A file's version: the same file (identity on its device) with the same size and last write.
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

// A source open for reading while other programs may keep it open, even for writing.
class SourceFile {
public:
    virtual ~SourceFile() = default;
    virtual const FileVersion& version() const = 0;  // when it was opened
    virtual Fault versionNow(FileVersion& now) const = 0;
    // Reads on from the last read until the buffer is full or the file ends (got < size).
    virtual Fault read(unsigned char* buffer, size_t size, size_t& got) = 0;
};

// A temporary in the destination, marked in use to every copy program's sweep while it is open,
// removed when it is dropped without being renamed.
class TemporaryFile {
public:
    virtual ~TemporaryFile() = default;
    virtual Fault write(const unsigned char* data, size_t n) = 0;
    // Sets the data up to end on its way to the device, so that the last flush waits less.
    virtual Fault push(uint64_t end) = 0;
    // The source's times (and permission bits) on the copy.
    virtual Fault stamp(const FileVersion& source) = 0;
    // Its data and metadata on the device.
    virtual Fault flush() = 0;
    // The following reads come from the device, not from a cache; asked of every file of a
    // batch before any is read back, so that the device may read them together.
    virtual void dropCache() = 0;
    virtual Fault size(uint64_t& size) = 0;
    // Reads from the start on, from the device; buffer aligned to and size a multiple of 4096.
    // got may run past the file's end up to the next multiple of 4096.
    virtual Fault readBack(unsigned char* buffer, size_t size, size_t& got) = 0;
    // Replaces target, still marked in use until it bears the name, then closes the file. The
    // rename is durable once the folder's renames are synced.
    virtual Fault renameTo(const std::string& target) = 0;
};

class CopyFolder {
public:
    virtual ~CopyFolder() = default;
    // path: native (PathText's nativePath).
    virtual std::unique_ptr<SourceFile> openSource(const std::string& path, Fault& fault) = 0;
    // The version under the source's name now; false when it cannot be found.
    virtual bool versionUnder(const std::string& path, FileVersion& version) = 0;
    // Why no file of that name can be made in the folder (a path the system cannot take).
    virtual Fault nameFault(const std::string& name) = 0;
    virtual bool holdsFolder(const std::string& name) = 0;
    virtual std::unique_ptr<TemporaryFile> createTemporary(size_t index, Fault& fault) = 0;
    // One flush of the whole file system the folder is on. Nothing when the system has none a
    // program may call; then each file is flushed on its own.
    virtual std::optional<Fault> flushFileSystem() = 0;
    // The renames done in the folder, durable.
    virtual Fault syncRenames() = 0;
    // Removes the temporaries no live copy program marks as in use.
    virtual void removeStaleTemporaries() = 0;
};

// The system's folder over a descriptor from openFolder (DestinationFolder.h), which it owns.
std::unique_ptr<CopyFolder> folderOver(int dirFd);

// A file's size in bytes, 0 when it cannot be read now (the copy reports that later).
uint64_t sourceSize(const std::string& source);

}  // namespace kvd::extract::detail
