// Another program's lock, held by a child process for as long as the object lives: a BSD flock
// share mode, or a classic POSIX fcntl byte-range lock (what other xBase programs take).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

namespace kvd::testing {

enum class Foreign { FlockShared, FlockExclusive, RangeRead, RangeWrite };

class ForeignLock {
public:
    // Held once the constructor returns; throws when the child could not take it.
    ForeignLock(const std::string& file, Foreign kind, uint64_t offset = 0x7FFFFFFF,
                uint64_t length = 1);
    ~ForeignLock();
    ForeignLock(const ForeignLock&) = delete;
    ForeignLock& operator=(const ForeignLock&) = delete;

private:
    pid_t m_child = -1;
    int m_release = -1;
};

// Whether another process could take that lock now (without waiting).
bool foreignCanLock(const std::string& file, Foreign kind, uint64_t offset = 0x7FFFFFFF,
                    uint64_t length = 1);

// Runs body in a child process with the file open (read-write) and returns its exit status.
int inChildWithFile(const std::string& file, const std::function<int(int fd)>& body);

}  // namespace kvd::testing
