// The copy of a list of extract files into a destination folder, as one operation that runs
// off the caller's thread. Each file goes to a temporary name in the destination, reaches the
// device, is read back and compared with the source, and only then is renamed over the target,
// so a failure, a cancel or a crash never leaves a short file under an extract's name. Copies
// running at once into one folder (two windows, two workstations) each use their own temporaries,
// so both succeed and each file under an extract's name is whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FileVersion.h"

namespace kvd::extract {

struct CopyProgress {
    std::string currentFile;  // the name being copied; empty before the first and at the end
    size_t filesDone = 0;
    size_t filesTotal = 0;
    uint64_t bytesDone = 0;
    uint64_t bytesTotal = 0;  // the sources' sizes when the operation began
};

struct CopyResult {
    // False: the operation stopped at a failure, which file and reason name. Files copied
    // before it stay in the destination.
    bool succeeded = false;
    // With succeeded: the user cancelled; the files after the last copied one were not copied.
    bool cancelled = false;
    std::vector<size_t> copied;  // indexes into the source list, in the order copied
    // The version under each copied file's source name just before the copy took its target's
    // name, in the order of copied: what the copy holds.
    std::vector<FileVersion> copiedVersions;
    std::string file;  // the source the failure names; empty for the destination
    std::string destination;
    std::string reason;
    // "Could not copy <file> to <destination>: <reason>." for a failure, else empty.
    std::string message() const;
};

struct CopyOptions {
    size_t chunkBytes = 256 * 1024;    // the unit of reading, writing and of cancel checks
    uint64_t flushBytes = 8ull << 20;  // data handed to the device while a file is written
    // Seams for tests, called on the worker thread.
    std::function<void(size_t index, uint64_t fileBytesDone)> afterChunk;
    std::function<void(size_t index)> afterFile;
};

class CopyJob {
public:
    // sources: full paths in the settings' form ("\" or "/"); each file keeps its name in the
    // destination. destination: an absolute folder whose parent exists; the folder itself is
    // created when missing. Files of the same name there are replaced without asking.
    // listed: for each source, the version the listing found under its name, or none; a file
    // found changed since is copied as it is when the copy reads it.
    CopyJob(std::vector<std::string> sources, std::string destination, CopyOptions options = {},
            std::vector<std::optional<FileVersion>> listed = {});
    ~CopyJob();  // cancels a running copy and waits for it
    CopyJob(const CopyJob&) = delete;
    CopyJob& operator=(const CopyJob&) = delete;

    void start();           // begins copying on a worker thread
    void cancel();          // any thread; honoured between chunks of at most chunkBytes
    bool finished() const;  // the worker has ended and wait() will not block
    CopyProgress progress() const;
    const CopyResult& wait();  // blocks until the worker has ended
    CopyResult run();          // the whole copy on the calling thread, instead of start()

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// The copy operation the window is given: makes started jobs with its options.
class CopyRunner {
public:
    explicit CopyRunner(CopyOptions options = {}) : m_options(std::move(options)) {}
    virtual ~CopyRunner() = default;
    virtual std::unique_ptr<CopyJob> start(std::vector<std::string> sources,
                                           std::string destination,
                                           std::vector<std::optional<FileVersion>> listed);

private:
    CopyOptions m_options;
};

}  // namespace kvd::extract
