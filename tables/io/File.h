// The engine's only way to the disk: positioned reads and writes, flush and byte-range locks.
// Every failure throws TableError naming the file and the reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kvd::tables::io {

enum class LockKind { Shared, Exclusive };

class File {
public:
    virtual ~File() = default;

    virtual const std::string& path() const = 0;
    virtual uint64_t size() const = 0;
    // Reads exactly n bytes or throws (a short read names the file and the offset).
    virtual void readAt(uint64_t offset, void* buffer, size_t n) const = 0;
    // Reads up to n bytes, fewer only at the end of the file; returns how many.
    virtual size_t readUpTo(uint64_t offset, void* buffer, size_t n) const = 0;
    virtual void writeAt(uint64_t offset, const void* data, size_t n) = 0;
    virtual void truncate(uint64_t size) = 0;
    // Data reaches the device before this returns.
    virtual void sync() = 0;
    // Sets the range on its way to the device without waiting for it, so that a later sync
    // waits less; nothing where the system cannot. Errors are the sync's to report.
    virtual void startWriting(uint64_t offset, uint64_t length) {
        (void)offset;
        (void)length;
    }
    // Non-blocking: false when another open file holds a conflicting lock.
    // Locks belong to this open file, so two opens in one process exclude each other too.
    virtual bool tryLock(uint64_t offset, uint64_t length, LockKind kind) = 0;
    virtual void unlock(uint64_t offset, uint64_t length) = 0;
    // Whether another open file holds any lock on the range now: a question that takes no lock.
    // True where the system cannot tell.
    virtual bool heldElsewhere(uint64_t offset, uint64_t length) const {
        (void)offset;
        (void)length;
        return true;
    }
    // Non-blocking: the whole-file share mode other xBase programs on Linux take at open (a BSD
    // flock, shared or exclusive, held until close); false when another open file conflicts.
    // A file no other program can open has nobody to conflict with.
    virtual bool tryShareLock(LockKind kind) {
        (void)kind;
        return true;
    }
};

enum class OpenMode { ReadOnly, ReadWrite };

// Opens an existing file; throws TableError when it is missing or cannot be opened.
std::unique_ptr<File> openFile(const std::string& path, OpenMode mode);
// Creates a new file; throws when it already exists. likePath: a file whose group and
// permission bits the new one takes (an index or journal made by one clerk stays usable by
// the others of the table's group); empty keeps the creator's.
std::unique_ptr<File> createFile(const std::string& path, const std::string& likePath = {});
// Opens the file, creating it like likePath when it is missing.
std::unique_ptr<File> openOrCreateFile(const std::string& path, const std::string& likePath);
// Flushes the folder holding path, so that a file just made there keeps its name after a power
// cut.
void syncFolderOf(const std::string& path);
// Whether this user may make a file in the folder holding path.
bool canCreateBeside(const std::string& path);
// A scratch file in directory that has no name (it vanishes when closed, even after a crash).
std::unique_ptr<File> createTemporaryFile(const std::string& directory);

// How a Table reaches its files: the operating system's by default; tests pass one that records
// or fails operations, so a fault sweep or a crash replay runs through the real façade.
class FileOpener {
public:
    virtual ~FileOpener() = default;
    virtual std::unique_ptr<File> open(const std::string& path, OpenMode mode) = 0;
    virtual std::unique_ptr<File> create(const std::string& path, const std::string& likePath) = 0;
    virtual std::unique_ptr<File> openOrCreate(const std::string& path,
                                               const std::string& likePath) = 0;
    virtual void syncFolderOf(const std::string& path) = 0;
};

// The operating system's files, as openFile and createFile give them.
FileOpener& systemFiles();

}  // namespace kvd::tables::io
