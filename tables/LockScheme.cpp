/*
 * Tries for an exclusive lock on one byte until it is granted or the budget is spent; even a zero
 * budget gives one try.
 */
#include "LockScheme.h"

#include <thread>

#include "io/File.h"

namespace kvd::tables {

bool lockWithRetry(io::File& file, uint64_t offset, std::chrono::milliseconds budget) {
    constexpr auto kPause = std::chrono::milliseconds(2);
    const auto deadline = std::chrono::steady_clock::now() + budget;
    while (!file.tryLock(offset, 1, io::LockKind::Exclusive)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kPause);
    }
    return true;
}

}  // namespace kvd::tables
