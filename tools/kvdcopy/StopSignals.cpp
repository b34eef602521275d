/*
 * Turns SIGINT and SIGTERM into a cancel of the job being followed, sharing three atomics between
 * the handler and the rest of the program.
 */
#include "StopSignals.h"

#include <csignal>
#include <cstdlib>

#include <atomic>

#include "CopyJob.h"

namespace kvd::copytool {

namespace {

// Lock-free atomics only: the handlers may touch nothing else. CopyJob::cancel stores one
// atomic flag, which a handler may do.
std::atomic<int> gSignal{0};
std::atomic<extract::CopyJob*> gJob{nullptr};
std::atomic<int> gHandlersRunning{0};

extern "C" void onStopSignal(int signal) {
    gHandlersRunning.fetch_add(1);
    int none = 0;
    // Only the first signal is kept, since the exchange succeeds only while the value is 0.
    gSignal.compare_exchange_strong(none, signal);
    if (extract::CopyJob* job = gJob.load()) job->cancel();
    gHandlersRunning.fetch_sub(1);
}

}  // namespace

void catchStopSignals() {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

int stopSignal() {
    return gSignal.load();
}

FollowedJob::FollowedJob(extract::CopyJob& job) {
    gJob.store(&job);
    // Checked after the store: a signal that came earlier found no job to cancel.
    if (stopSignal() != 0) job.cancel();
}

FollowedJob::~FollowedJob() {
    // The pointer is cleared before the wait, so a handler starting later finds null, and one that
    // already loaded the job is still counted.
    gJob.store(nullptr);
    while (gHandlersRunning.load() != 0) {
    }
}

void endByStopSignal() {
    const int signal = stopSignal();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    // Reached only if raise returns; SIGINT, 2, then gives status 130.
    std::_Exit(128 + signal);
}

}  // namespace kvd::copytool
