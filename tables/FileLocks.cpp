/*
 * Wraps the file's non-blocking lock attempts in a bounded retry loop, used both for the share
 * mode of an open and for byte-range locks. FileLocks also carries a failed release over to the
 * next lock call.
 */
#include "FileLocks.h"

#include <thread>

#include "LockScheme.h"
#include "TableError.h"

namespace kvd::tables {
namespace {

constexpr auto kRetryPause = std::chrono::milliseconds(2);
constexpr auto kShareModeBudget = std::chrono::milliseconds(200);

}  // namespace

// Tries at least once, even with a zero budget, and may overrun the budget by a pause and one
// attempt.
bool retryFor(std::chrono::milliseconds budget, const std::function<bool()>& attempt) {
    const auto deadline = std::chrono::steady_clock::now() + budget;
    while (!attempt()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(kRetryPause);
    }
    return true;
}

void takeShareMode(io::File& file, const std::string& name, bool exclusive) {
    const auto kind = exclusive ? io::LockKind::Exclusive : io::LockKind::Shared;
    const bool granted = retryFor(kShareModeBudget, [&] {
        if (!file.tryShareLock(kind)) return false;
        return file.tryLock(kOpenMarker, 1, kind);
    });
    if (!granted)
        throw InUseError(exclusive ? name +
                                         " is open in another program; it cannot be opened "
                                         "exclusively"
                                   : name + " is opened exclusively by another program");
}

bool FileLocks::lock(const std::vector<ByteRange>& ranges, io::LockKind kind,
                     std::chrono::milliseconds budget) {
    // Thrown before any range is tried, so nothing new is held; clearing it first makes the fault
    // surface once.
    if (!m_unlockFault.empty()) {
        const std::string fault = std::move(m_unlockFault);
        m_unlockFault.clear();
        throw TableError(fault);
    }
    return retryFor(budget, [&] {
        for (size_t i = 0; i < ranges.size(); ++i) {
            if (!m_file.tryLock(ranges[i].offset, ranges[i].length, kind)) {
                // Gives back the ranges already taken (0 and 1 when range 2 is refused), so none
                // is held during the pause while another user may be waiting for it.
                unlock({ranges.begin(), ranges.begin() + i});
                return false;
            }
        }
        return true;
    });
}

// A failure does not stop the loop, so the remaining ranges are still released; only the first
// fault is kept.
void FileLocks::unlock(const std::vector<ByteRange>& ranges) noexcept {
    for (const ByteRange& range : ranges) {
        try {
            m_file.unlock(range.offset, range.length);
        } catch (const std::exception& e) {
            if (m_unlockFault.empty())
                m_unlockFault = std::string(e.what()) + " (an earlier lock was not released)";
        }
    }
}

}  // namespace kvd::tables
