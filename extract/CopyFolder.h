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

#include "FileVersion.h"

namespace kvd::extract::detail {

// Empty when the step was done; otherwise why not, as the message says it.
using Fault = std::string;

// A source open for reading while other programs may keep it open, even for writing.
class SourceFile {
public:
    virtual ~SourceFile() = default;
    // The version the copy holds the bytes read against: the one it was opened with (see
    // openSource), or the system's answer for the open file.
    virtual const FileVersion& version() const = 0;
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
    // batch before any is read back.
    virtual void dropCache() = 0;
    // Reads from the start on, from the device; buffer aligned to and size a multiple of 4096.
    // got < size only at the file's end, which got never runs past: the read-back proves the
    // copy's size as well as its bytes.
    virtual Fault readBack(unsigned char* buffer, size_t size, size_t& got) = 0;
    // Replaces target, still marked in use until it bears the name, then closes the file. The
    // rename is durable once the folder's renames are synced.
    virtual Fault renameTo(const std::string& target) = 0;
};

class CopyFolder {
public:
    virtual ~CopyFolder() = default;
    // path: native (PathText's nativePath). known: the version found under the name before
    // the open, which the system may take as the file's own instead of asking again; the copy
    // finds the same version under the name after reading, so the bytes read were that version's.
    virtual std::unique_ptr<SourceFile> openSource(const std::string& path,
                                                   const FileVersion* known, Fault& fault) = 0;
    // The version under the source's name now; false when it cannot be found.
    virtual bool versionUnder(const std::string& path, FileVersion& version) = 0;
    // Why no file of that name can be made in the folder (a path the system cannot take).
    virtual Fault nameFault(const std::string& name) = 0;
    // How many temporaries may be read back at once, each on a thread of its own (readBack is
    // then called from several threads, each time for another file).
    virtual size_t readBackLanes() const { return 1; }
    // Asked only when a rename over name failed, to say why.
    virtual bool holdsFolder(const std::string& name) = 0;
    // source: the version being copied, whose permission bits the copy will bear.
    virtual std::unique_ptr<TemporaryFile> createTemporary(size_t index, const FileVersion& source,
                                                           Fault& fault) = 0;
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

}  // namespace kvd::extract::detail
