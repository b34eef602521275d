// Private to the copy: the copy of files into the destination through temporary names, written
// once over the operating system's folder (CopyFolder.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "CopyJob.h"
#include "FileVersion.h"

namespace kvd::extract::detail {

class CopyFolder;

struct FileCopyContext {
    CopyFolder* folder = nullptr;
    const CopyOptions* options = nullptr;
    std::function<bool()> cancelRequested;
    std::function<void(uint64_t)> addBytes;
    // When the copy began, in the units of the listing's versions (nanoseconds since 1970).
    int64_t began = 0;
};

enum class FileOutcome { Copied, Cancelled, Failed };

// Files written to temporaries in the folder that wait to be flushed, checked against their
// sources and renamed over their targets together, so that one commit of the destination's file
// system serves many small files. Whatever is not renamed is removed with the batch, and a
// Cancelled or Failed file leaves no temporary and its target as it was.
//
// The order, for every file: written whole to its temporary; the batch on the device; each file
// read back from the device and compared with what was read from the source, whose name still
// holds the version it was read as; only then renamed over its target. The renames reach the
// device when the caller syncs the folder, before it reports the files copied.
class CopyBatch {
public:
    explicit CopyBatch(const FileCopyContext& context);
    ~CopyBatch();
    CopyBatch(const CopyBatch&) = delete;
    CopyBatch& operator=(const CopyBatch&) = delete;

    // Writes source (keeping its name, time stamps and mode bits) to its temporary. known: the
    // version under the source's name when the copy began (CopyFolder::versionUnder) or, with
    // listed, when the listing found it; or null. A file that was written again after the
    // listing but before the copy began is copied as it is then.
    FileOutcome add(size_t index, const std::string& source, const FileVersion* known, bool listed,
                    std::string& reason);
    size_t size() const;
    uint64_t bytes() const;
    // Flushes, reads back and renames the batch in order, calling renamed(index, version read)
    // after each rename. Failed and Cancelled: failedIndex is the file it stopped at; the files
    // renamed before it are in place, the others as they were.
    using Renamed = std::function<void(size_t, const FileVersion&)>;
    FileOutcome finish(std::string& reason, size_t& failedIndex, const Renamed& renamed);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace kvd::extract::detail
