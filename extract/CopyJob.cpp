#include "CopyJob.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "FileCopy.h"

namespace kvd::extract {

std::string CopyResult::message() const {
    if (succeeded) return {};
    std::string text = "Could not copy ";
    text += file.empty() ? "the files" : file;
    text += " to " + (destination.empty() ? std::string("the destination") : destination);
    return text + ": " + reason + ".";
}

struct CopyJob::State {
    std::vector<std::string> sources;
    std::string destination;
    CopyOptions options;

    std::atomic<bool> cancel{false};
    std::atomic<bool> finished{false};
    mutable std::mutex mutex;
    CopyProgress progress;  // guarded by mutex
    CopyResult result;      // written by the worker before finished is set
    std::thread worker;

    void setCurrent(const std::string& name, size_t filesDone) {
        std::lock_guard lock(mutex);
        progress.currentFile = name;
        progress.filesDone = filesDone;
    }
    void addBytes(uint64_t n) {
        std::lock_guard lock(mutex);
        progress.bytesDone += n;
    }
    CopyResult copyAll();
};

namespace {

std::string displayName(const std::string& source) {
    const size_t slash = source.find_last_of("/\\");
    return slash == std::string::npos ? source : source.substr(slash + 1);
}

}  // namespace

CopyResult CopyJob::State::copyAll() {
    CopyResult result;
    result.destination = destination;
    const detail::Destination target = detail::prepareDestination(destination);
    if (!target.reason.empty()) {
        result.reason = target.reason;
        return result;
    }
    detail::Fd dir(::open(target.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) {
        result.reason = "the folder cannot be opened";
        return result;
    }
    detail::removeStaleTemporaries(dir.get());
    {
        std::lock_guard lock(mutex);
        progress.filesTotal = sources.size();
        for (const std::string& source : sources) progress.bytesTotal += detail::sourceSize(source);
    }
    detail::FileCopyContext context;
    context.dirFd = dir.get();
    context.options = &options;
    context.cancelRequested = [this] { return cancel.load(std::memory_order_relaxed); };
    context.addBytes = [this](uint64_t n) { addBytes(n); };
    for (size_t i = 0; i < sources.size(); ++i) {
        if (cancel.load()) {
            result.cancelled = true;
            break;
        }
        setCurrent(displayName(sources[i]), result.copied.size());
        context.index = i;
        const detail::FileOutcome outcome = detail::copyOneFile(sources[i], context, result.reason);
        if (outcome == detail::FileOutcome::Failed) {
            result.file = sources[i];
            return result;
        }
        if (outcome == detail::FileOutcome::Cancelled) {
            result.cancelled = true;
            break;
        }
        result.copied.push_back(i);
        setCurrent({}, result.copied.size());
        if (options.afterFile) options.afterFile(i);
    }
    setCurrent({}, result.copied.size());
    result.succeeded = true;
    return result;
}

CopyJob::CopyJob(std::vector<std::string> sources, std::string destination, CopyOptions options)
    : m_state(std::make_unique<State>()) {
    m_state->sources = std::move(sources);
    m_state->destination = std::move(destination);
    m_state->options = std::move(options);
}

CopyJob::~CopyJob() {
    cancel();
    if (m_state->worker.joinable()) m_state->worker.join();
}

void CopyJob::start() {
    m_state->worker = std::thread([state = m_state.get()] {
        state->result = state->copyAll();
        state->finished.store(true, std::memory_order_release);
    });
}

void CopyJob::cancel() { m_state->cancel.store(true); }

bool CopyJob::finished() const { return m_state->finished.load(std::memory_order_acquire); }

CopyProgress CopyJob::progress() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->progress;
}

const CopyResult& CopyJob::wait() {
    if (m_state->worker.joinable()) m_state->worker.join();
    return m_state->result;
}

CopyResult CopyJob::run() {
    m_state->result = m_state->copyAll();
    m_state->finished.store(true, std::memory_order_release);
    return m_state->result;
}

std::unique_ptr<CopyJob> CopyRunner::start(std::vector<std::string> sources,
                                           std::string destination) {
    auto job = std::make_unique<CopyJob>(std::move(sources), std::move(destination), m_options);
    job->start();
    return job;
}

}  // namespace kvd::extract
