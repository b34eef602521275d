// A table or index file held in memory, for fault tests: the engine reads and writes it through
// the same interface as a file on disk, and a test can make the Nth read, write, sync or unlock
// fail the way the OS reports EIO or ENOSPC. The disk keeps two images: what reads see now, and
// what the last successful sync made durable (what a crash would leave).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "io/File.h"

namespace kvd::testing {

enum class FileOp { Read, Write, Sync, Unlock };

// The bytes behind one path, shared by every MemoryFile opened on it and by the test.
class MemoryDisk {
public:
    explicit MemoryDisk(std::string path, std::string bytes = {});

    const std::string& path() const { return m_path; }
    // What reads see now, and what the last successful sync left.
    const std::string& current() const { return m_current; }
    const std::string& synced() const { return m_synced; }

    // The nth call of op from now (1: the next one) fails with error; a failing write first
    // lands the first `landed` bytes of its data (a short write). One failure at a time.
    void failAt(FileOp op, int n, int error, size_t landed = 0);
    // How many calls of op ran since the disk was made (failed ones included).
    int calls(FileOp op) const { return m_calls[size_t(op)]; }
    bool failed() const { return m_failed; }

    std::unique_ptr<tables::io::File> open();

private:
    friend class MemoryFile;
    struct Lock {
        const void* owner;
        uint64_t offset, length;
        tables::io::LockKind kind;
    };
    // Counts the call; the error to report when this is the one set to fail, else 0.
    int nextCall(FileOp op);

    std::string m_path;
    std::string m_current;
    std::string m_synced;
    std::array<int, 4> m_calls{};
    FileOp m_failOp = FileOp::Read;
    int m_failCall = 0;  // the call number that fails; 0: none
    int m_failError = 0;
    size_t m_failLanded = 0;
    bool m_failed = false;
    std::vector<Lock> m_locks;
};

}  // namespace kvd::testing
