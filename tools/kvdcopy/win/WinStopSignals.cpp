// The console's stop events on Windows, taken as the stop signals they stand for: Ctrl+C and
// Ctrl+Break as SIGINT, a closed console window, a log-off or a shutdown as SIGTERM. Each cancels
// the copy being followed. Windows ends the program as soon as the handler of a close, log-off
// or shutdown returns, so that handler waits (within the few seconds Windows allows) until the
// run has recorded what it copied and ends the program itself.
#include <windows.h>

#include <csignal>
#include <cstdlib>

#include <atomic>

#include "CopyJob.h"
#include "StopSignals.h"

namespace kvd::copytool {

namespace {

constexpr DWORD kRecordWaitMs = 4500;          // Windows ends the program 5 seconds after a close
constexpr UINT kStoppedExitCode = 0xC000013A;  // STATUS_CONTROL_C_EXIT, as without a handler

std::atomic<int> gSignal{0};
std::atomic<extract::CopyJob*> gJob{nullptr};
std::atomic<int> gHandlersRunning{0};
HANDLE gRecorded = nullptr;  // set once the run has ended and may be cut short

BOOL WINAPI onConsoleEvent(DWORD event) {
    const bool ending =
        event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
    gHandlersRunning.fetch_add(1);
    int none = 0;
    gSignal.compare_exchange_strong(none, ending ? SIGTERM : SIGINT);
    if (extract::CopyJob* job = gJob.load()) job->cancel();
    gHandlersRunning.fetch_sub(1);
    if (ending) ::WaitForSingleObject(gRecorded, kRecordWaitMs);
    return TRUE;
}

}  // namespace

void catchStopSignals() {
    gRecorded = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

int stopSignal() {
    return gSignal.load();
}

FollowedJob::FollowedJob(extract::CopyJob& job) {
    gJob.store(&job);
    if (stopSignal() != 0) job.cancel();
}

FollowedJob::~FollowedJob() {
    gJob.store(nullptr);
    while (gHandlersRunning.load() != 0) {
    }
}

void endByStopSignal() {
    if (gRecorded) ::SetEvent(gRecorded);
    ::ExitProcess(kStoppedExitCode);
}

}  // namespace kvd::copytool
