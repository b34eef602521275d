#include "CopyJob.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "CopyFolder.h"
#include "DestinationFolder.h"
#include "FileCopy.h"
#include "PathText.h"

namespace kvd::extract {

std::string CopyResult::message() const {
    if (succeeded) return {};
    // The settings' folders keep the separator a user typed: the message shows this system's.
    std::string text = "Could not copy ";
    text += file.empty() ? "the files" : paths::shownPath(paths::nativePath(file));
    text += " to " + (destination.empty() ? std::string("the destination")
                                          : paths::shownPath(paths::nativePath(destination)));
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
    void setFilesDone(size_t filesDone) {
        std::lock_guard lock(mutex);
        progress.filesDone = filesDone;
    }
    void addBytes(uint64_t n) {
        std::lock_guard lock(mutex);
        progress.bytesDone += n;
    }
    // The version under each source's name when the listing found it or the copy began; unset
    // when none was found.
    std::vector<std::optional<FileVersion>> versions;
    std::vector<bool> listed;  // which of versions the listing gave

    CopyResult copyAll();
    void findVersions(detail::CopyFolder& folder);
    bool copyInBatches(const detail::FileCopyContext& context, CopyResult& result);
};

namespace {

// Small files are flushed and renamed in groups; a cancel may drop up to one group's writing.
// Each file of a group holds its temporary open (and locked) until it is renamed.
constexpr size_t kBatchFiles = 256;
constexpr uint64_t kBatchBytes = 32ull << 20;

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
    const int dirFd = detail::openFolder(target.path);
    if (dirFd < 0) {
        result.reason = "the folder cannot be opened";
        return result;
    }
    const std::unique_ptr<detail::CopyFolder> folder = detail::folderOver(dirFd);
    folder->removeStaleTemporaries();
    findVersions(*folder);
    detail::FileCopyContext context;
    context.folder = folder.get();
    context.options = &options;
    context.cancelRequested = [this] { return cancel.load(std::memory_order_relaxed); };
    context.addBytes = [this](uint64_t n) { addBytes(n); };
    context.began = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    if (!copyInBatches(context, result)) {
        folder->syncRenames();  // the renames done so far; the failure is already reported
        return result;
    }
    setCurrent({}, result.copied.size());
    // One flush of the folder makes every rename durable before success is reported (and the
    // caller records the files); a crash before it leaves old or new files, never short ones.
    if (const std::string failed = folder->syncRenames(); !failed.empty()) {
        result.reason = "the folder cannot be flushed to the device: " + failed;
        return result;
    }
    result.succeeded = true;
    return result;
}

// The sizes give the progress its total; each file is then read as the version the listing
// found, or the one found here.
void CopyJob::State::findVersions(detail::CopyFolder& folder) {
    uint64_t total = 0;
    versions.resize(sources.size());
    for (size_t i = 0; i < sources.size(); ++i) {
        FileVersion version;
        if (versions[i])
            version = *versions[i];
        else if (folder.versionUnder(paths::nativePath(sources[i]), version))
            versions[i] = version;
        else
            continue;
        if (version.regular) total += version.size;
    }
    std::lock_guard lock(mutex);
    progress.filesTotal = sources.size();
    progress.bytesTotal = total;
}

// False on a failure, which result then names. A cancel drops the files not yet renamed.
bool CopyJob::State::copyInBatches(const detail::FileCopyContext& context, CopyResult& result) {
    detail::CopyBatch batch(context);
    size_t failedIndex = 0;
    const auto renamed = [&](size_t index, const FileVersion& version) {
        result.copied.push_back(index);
        result.copiedVersions.push_back(version);
        setFilesDone(result.copied.size());
        if (options.afterFile) options.afterFile(index);
    };
    const auto finishBatch = [&] {
        const detail::FileOutcome outcome = batch.finish(result.reason, failedIndex, renamed);
        if (outcome == detail::FileOutcome::Failed) result.file = sources[failedIndex];
        return outcome;
    };
    for (size_t i = 0; i < sources.size(); ++i) {
        if (cancel.load()) break;
        setCurrent(displayName(sources[i]), result.copied.size());
        std::string reason;
        const FileVersion* known = versions[i] ? &*versions[i] : nullptr;
        const detail::FileOutcome outcome = batch.add(i, sources[i], known, listed[i], reason);
        if (outcome == detail::FileOutcome::Cancelled) break;
        if (outcome == detail::FileOutcome::Failed) {
            // The files written before this one are copied all the same, as far as they go.
            if (finishBatch() == detail::FileOutcome::Failed) return false;
            result.file = sources[i];
            result.reason = reason;
            return false;
        }
        const bool last = i + 1 == sources.size();
        if (last || batch.size() >= kBatchFiles || batch.bytes() >= kBatchBytes) {
            const detail::FileOutcome finished = finishBatch();
            if (finished == detail::FileOutcome::Failed) return false;
            if (finished == detail::FileOutcome::Cancelled) break;
        }
    }
    result.cancelled = result.copied.size() < sources.size();
    return true;
}

CopyJob::CopyJob(std::vector<std::string> sources, std::string destination, CopyOptions options,
                 std::vector<std::optional<FileVersion>> listed)
    : m_state(std::make_unique<State>()) {
    listed.resize(sources.size());
    for (const auto& version : listed) m_state->listed.push_back(version.has_value());
    m_state->versions = std::move(listed);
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

void CopyJob::cancel() {
    m_state->cancel.store(true);
}

bool CopyJob::finished() const {
    return m_state->finished.load(std::memory_order_acquire);
}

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
                                           std::string destination,
                                           std::vector<std::optional<FileVersion>> listed) {
    auto job = std::make_unique<CopyJob>(std::move(sources), std::move(destination), m_options,
                                         std::move(listed));
    job->start();
    return job;
}

}  // namespace kvd::extract
