// SIGINT and SIGTERM during a run: instead of ending the program they cancel the copy being
// followed (between chunks), so the run records exactly the files copied before it ends.
#pragma once

namespace kvd::extract {
class CopyJob;
}

namespace kvd::copytool {

// Installs the handlers; a stop signal received before the copy starts cancels it at once.
void catchStopSignals();
// The stop signal received, 0 while none has come.
int stopSignal();
// While a job is followed, a stop signal cancels it from the handler itself.
class FollowedJob {
public:
    explicit FollowedJob(extract::CopyJob& job);
    ~FollowedJob();  // returns once no handler can still reach the job
    FollowedJob(const FollowedJob&) = delete;
    FollowedJob& operator=(const FollowedJob&) = delete;
};
// Ends the program by the stop signal received, as it would have ended without the handlers.
[[noreturn]] void endByStopSignal();

}  // namespace kvd::copytool
