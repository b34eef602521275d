// The locks one open file takes: bounded retries (never an unbounded wait) and releases that
// never throw. A release can fail (ENOLCK on a network file system) in a destructor or after
// another failure; closing the file frees the lock anyway, so the failure is kept and reported
// by the next lock request on the same file instead of ending the program.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "io/File.h"

namespace kvd::tables {

// Calls attempt until it returns true or the budget is spent; false when it never succeeded.
bool retryFor(std::chrono::milliseconds budget, const std::function<bool()>& attempt);

// Takes the share mode of an open (the BSD flock and the 1-byte lock at 0x7FFFFFFF, as other
// programs take one or the other), held until the file closes. Throws InUseError naming the
// file when another program's open refuses it.
void takeShareMode(io::File& file, const std::string& name, bool exclusive);

// Bytes from offset on: a lock of one byte, or of several records' bytes at once.
struct ByteRange {
    ByteRange(uint64_t at, uint64_t bytes = 1) : offset(at), length(bytes) {}
    uint64_t offset;
    uint64_t length;
};

class FileLocks {
public:
    explicit FileLocks(io::File& file) : m_file(file) {}

    // Every range or none: false (nothing held) when another user keeps one past the budget.
    bool lock(const std::vector<ByteRange>& ranges, io::LockKind kind,
              std::chrono::milliseconds budget);
    void unlock(const std::vector<ByteRange>& ranges) noexcept;

private:
    io::File& m_file;
    std::string m_unlockFault;
};

}  // namespace kvd::tables
