#include "FileCopy.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "CopyFolder.h"
#include "PathText.h"

namespace kvd::extract::detail {

namespace {

constexpr size_t kSectorAlign = 4096;  // the unit of reads that go around the cache

// Four lanes of 8 bytes each, independent until the end of the call, so that the multiplies
// overlap: hashing the source and the read-back costs a quarter of what one chain did. Equal
// reads give equal hashes, as the read-back reads in the same pieces as the copy was written.
uint64_t hashBytes(uint64_t h, const unsigned char* data, size_t n) {
    constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
    if (n == 0) return h;  // the read-back's empty last read adds nothing
    const auto mix = [](uint64_t lane, uint64_t word) {
        return ((lane ^ word) * kMul) ^ (lane >> 29);
    };
    uint64_t lanes[4] = {h, h ^ 1, h ^ 2, h ^ 3};
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        uint64_t words[4];
        std::memcpy(words, data + i, 32);
        for (int k = 0; k < 4; ++k) lanes[k] = mix(lanes[k], words[k]);
    }
    for (int k = 0; k < 4; ++k) h = mix(h, lanes[k]);
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        std::memcpy(&word, data + i, 8);
        h = mix(h, word);
    }
    for (; i < n; ++i) h = mix(h, data[i]);
    return h ^ n;
}

// A buffer at a sector boundary whose size is a whole number of sectors.
struct AlignedBuffer {
    explicit AlignedBuffer(size_t wanted)
        : size((std::max(wanted, kSectorAlign) + kSectorAlign - 1) & ~(kSectorAlign - 1)),
          bytes(size + kSectorAlign),
          data(reinterpret_cast<unsigned char*>((uintptr_t(bytes.data()) + kSectorAlign - 1) &
                                                ~uintptr_t(kSectorAlign - 1))) {}
    size_t size;
    std::vector<unsigned char> bytes;
    unsigned char* data;
};

struct Pending {
    size_t index = 0;
    std::string source;  // as the caller gave it
    std::string path;    // the source, native
    std::string name;
    std::unique_ptr<SourceFile> in;  // open while the file is written
    std::unique_ptr<TemporaryFile> temp;
    FileVersion before;
    bool listed = false;   // before is the listing's version, which may be older than the file
    bool changed = false;  // the file was not the version before
    uint64_t hash = 0;
};

constexpr const char* kChanged = "the source changed while it was copied";

// Beyond the coarseness of the file systems' clocks: a last write this long before the copy
// began cannot be the copy's own time.
constexpr int64_t kClockSlack = 2'000'000'000;

FileOutcome fail(std::string& reason, std::string text) {
    reason = std::move(text);
    return FileOutcome::Failed;
}

}  // namespace

struct ReadBackOutcome {
    FileOutcome outcome = FileOutcome::Copied;
    std::string reason;
};

struct CopyBatch::Impl {
    const FileCopyContext& ctx;
    CopyFolder& folder;
    AlignedBuffer buffer;
    std::vector<std::unique_ptr<Pending>> pending;
    uint64_t bytes = 0;
    std::vector<std::unique_ptr<AlignedBuffer>> laneBuffers;  // the other read-back lanes'

    FileOutcome open(Pending& file, const FileVersion* known, std::string& reason);
    FileOutcome write(Pending& file, std::string& reason);
    FileOutcome flush(const std::vector<std::unique_ptr<Pending>>& files, std::string& reason,
                      size_t& failedIndex);
    FileOutcome readBack(Pending& file, AlignedBuffer& into, std::string& reason) const;
    std::vector<ReadBackOutcome> readBackAll(const std::vector<std::unique_ptr<Pending>>& files);
    FileOutcome verify(Pending& file, const ReadBackOutcome& read, std::string& reason);
    bool changedBeforeTheCopy(const Pending& file);
    FileOutcome copyAgain(Pending& file, std::string& reason, size_t& failedIndex,
                          const Renamed& renamed);
};

FileOutcome CopyBatch::Impl::open(Pending& file, const FileVersion* known, std::string& reason) {
    if (file.name.empty() || file.name == "." || file.name == "..")
        return fail(reason, "it names no file");
    if (known && !known->regular) return fail(reason, "it is not an ordinary file");
    Fault fault;
    file.in = folder.openSource(file.path, known, fault);
    if (!file.in) return fail(reason, fault);
    file.before = file.in->version();
    if (!file.before.regular) return fail(reason, "it is not an ordinary file");
    if (fault = folder.nameFault(file.name); !fault.empty()) return fail(reason, fault);
    file.temp = folder.createTemporary(file.index, file.before, fault);
    if (!file.temp) return fail(reason, fault);
    return FileOutcome::Copied;
}

// Reads as many bytes as the version has: a source that grew, shrank or was rewritten since
// shows another version under its name when the copy is checked, before any rename.
FileOutcome CopyBatch::Impl::write(Pending& file, std::string& reason) {
    uint64_t done = 0, pushed = 0;
    while (done < file.before.size) {
        if (ctx.cancelRequested()) return FileOutcome::Cancelled;
        const size_t want = size_t(std::min<uint64_t>(buffer.size, file.before.size - done));
        size_t n = 0;
        if (Fault fault = file.in->read(buffer.data, want, n); !fault.empty())
            return fail(reason, fault);
        if (n < want) {
            file.changed = true;
            return fail(reason, kChanged);
        }
        file.hash = hashBytes(file.hash, buffer.data, n);
        if (Fault fault = file.temp->write(buffer.data, n); !fault.empty())
            return fail(reason, fault);
        done += n;
        ctx.addBytes(n);
        if (done - pushed >= ctx.options->flushBytes) {
            if (Fault fault = file.temp->push(done); !fault.empty()) return fail(reason, fault);
            pushed = done;
        }
        if (ctx.options->afterChunk) ctx.options->afterChunk(file.index, done);
    }
    file.in.reset();
    if (Fault fault = file.temp->stamp(file.before); !fault.empty()) return fail(reason, fault);
    return FileOutcome::Copied;
}

// One flush of the destination's file system commits the whole batch at once. Where there is
// none, or it reports a write-back error, each file's own flush tells which file it was.
FileOutcome CopyBatch::Impl::flush(const std::vector<std::unique_ptr<Pending>>& files,
                                   std::string& reason, size_t& failedIndex) {
    const std::string prefix = "the destination cannot be flushed to the device: ";
    failedIndex = files.front()->index;
    const std::optional<Fault> whole = folder.flushFileSystem();
    if (whole && whole->empty()) return FileOutcome::Copied;
    for (const auto& file : files) {
        failedIndex = file->index;
        if (Fault fault = file->temp->flush(); !fault.empty()) return fail(reason, prefix + fault);
    }
    if (!whole) return FileOutcome::Copied;
    failedIndex = files.front()->index;
    return fail(reason, prefix + *whole);
}

// Compares the copy, read back from the device, with what was read from the source. Each read
// asks for a sector past what the copy should hold, so that its short end tells the copy's size.
FileOutcome CopyBatch::Impl::readBack(Pending& file, AlignedBuffer& into,
                                      std::string& reason) const {
    const uint64_t size = file.before.size;
    uint64_t hash = 0, seen = 0;
    while (true) {
        if (ctx.cancelRequested()) return FileOutcome::Cancelled;
        const uint64_t rest = size - std::min(seen, size) + 1;
        const size_t want = size_t(
            std::min<uint64_t>(into.size, (rest + kSectorAlign - 1) & ~uint64_t(kSectorAlign - 1)));
        size_t n = 0;
        if (Fault fault = file.temp->readBack(into.data, want, n); !fault.empty())
            return fail(reason, "the copy cannot be read back: " + fault);
        if (seen + n > size) return fail(reason, "the copy in the destination has the wrong size");
        hash = hashBytes(hash, into.data, n);
        seen += n;
        if (n < want) break;
    }
    if (seen != size) return fail(reason, "the copy in the destination has the wrong size");
    if (hash != file.hash)
        return fail(reason, "the copy in the destination differs from the source");
    return FileOutcome::Copied;
}

// The batch's files read back in as many lanes as the folder's system serves at once, so that
// the device reads several files together; each lane has a buffer of its own.
std::vector<ReadBackOutcome> CopyBatch::Impl::readBackAll(
    const std::vector<std::unique_ptr<Pending>>& files) {
    std::vector<ReadBackOutcome> reads(files.size());
    const size_t lanes = std::max<size_t>(1, std::min(folder.readBackLanes(), files.size()));
    while (laneBuffers.size() + 1 < lanes)
        laneBuffers.push_back(std::make_unique<AlignedBuffer>(ctx.options->chunkBytes));
    std::atomic<size_t> next{0};
    const auto lane = [&](AlignedBuffer& into) {
        for (size_t i; (i = next.fetch_add(1)) < files.size();) {
            try {
                reads[i].outcome = readBack(*files[i], into, reads[i].reason);
            } catch (const std::exception& e) {
                reads[i].outcome = fail(reads[i].reason, e.what());
            }
        }
    };
    std::vector<std::thread> others;
    try {
        for (size_t k = 1; k < lanes; ++k) others.emplace_back(lane, std::ref(*laneBuffers[k - 1]));
    } catch (const std::system_error&) {
        // no thread to spare: the lanes there are read the rest
    }
    lane(buffer);
    for (std::thread& other : others) other.join();
    return reads;
}

// The copy read back whole, and the source's name still holding the version it was read as.
FileOutcome CopyBatch::Impl::verify(Pending& file, const ReadBackOutcome& read,
                                    std::string& reason) {
    FileVersion named;
    if (!folder.versionUnder(file.path, named) || !sameVersion(file.before, named)) {
        file.changed = true;
        return fail(reason, kChanged);
    }
    if (read.outcome != FileOutcome::Copied) reason = read.reason;
    return read.outcome;
}

CopyBatch::CopyBatch(const FileCopyContext& context)
    : m_impl(new Impl{
          context, *context.folder, AlignedBuffer(context.options->chunkBytes), {}, 0, {}}) {}

// Defined here because unique_ptr needs the complete Impl to delete it.
CopyBatch::~CopyBatch() = default;

size_t CopyBatch::size() const {
    return m_impl->pending.size();
}
uint64_t CopyBatch::bytes() const {
    return m_impl->bytes;
}

FileOutcome CopyBatch::add(size_t index, const std::string& source, const FileVersion* known,
                           bool listed, std::string& reason) {
    auto file = std::make_unique<Pending>();
    file->index = index;
    file->source = source;
    file->listed = listed && known;
    file->path = paths::nativePath(source);
    file->name = file->path.substr(file->path.find_last_of('/') + 1);
    FileOutcome outcome = m_impl->open(*file, known, reason);
    if (outcome == FileOutcome::Copied) outcome = m_impl->write(*file, reason);
    if (m_impl->changedBeforeTheCopy(*file)) return add(index, source, nullptr, false, reason);
    if (outcome != FileOutcome::Copied) return outcome;
    m_impl->bytes += file->before.size;
    m_impl->pending.push_back(std::move(file));
    return outcome;
}

// A listed version that is not the file's: the listing's is older than the file, and the file
// as it is now was last written before the copy began (not while it was being copied).
bool CopyBatch::Impl::changedBeforeTheCopy(const Pending& file) {
    FileVersion now;
    return file.listed && file.changed && folder.versionUnder(file.path, now) &&
           now.modified < ctx.began - kClockSlack;
}

// The file alone, as it is now, in its place in the order.
FileOutcome CopyBatch::Impl::copyAgain(Pending& file, std::string& reason, size_t& failedIndex,
                                       const Renamed& renamed) {
    file.temp.reset();
    CopyBatch again(ctx);
    failedIndex = file.index;
    const FileOutcome outcome = again.add(file.index, file.source, nullptr, false, reason);
    return outcome == FileOutcome::Copied ? again.finish(reason, failedIndex, renamed) : outcome;
}

FileOutcome CopyBatch::finish(std::string& reason, size_t& failedIndex, const Renamed& renamed) {
    std::vector<std::unique_ptr<Pending>> files = std::move(m_impl->pending);
    m_impl->pending.clear();
    m_impl->bytes = 0;
    if (files.empty()) return FileOutcome::Copied;
    if (const FileOutcome o = m_impl->flush(files, reason, failedIndex); o != FileOutcome::Copied)
        return o;
    for (const auto& file : files) file->temp->dropCache();
    const std::vector<ReadBackOutcome> reads = m_impl->readBackAll(files);
    for (size_t i = 0; i < files.size(); ++i) {
        const std::unique_ptr<Pending>& file = files[i];
        failedIndex = file->index;
        if (m_impl->ctx.cancelRequested()) return FileOutcome::Cancelled;
        FileOutcome o = m_impl->verify(*file, reads[i], reason);
        if (o != FileOutcome::Copied && m_impl->changedBeforeTheCopy(*file)) {
            if (o = m_impl->copyAgain(*file, reason, failedIndex, renamed);
                o != FileOutcome::Copied)
                return o;
            continue;
        }
        if (o == FileOutcome::Copied) {
            if (Fault fault = file->temp->renameTo(file->name); !fault.empty())
                o = fail(reason, m_impl->folder.holdsFolder(file->name)
                                     ? "a folder of that name is in the destination"
                                     : fault);
        }
        if (o != FileOutcome::Copied) return o;
        renamed(file->index, file->before);
    }
    return FileOutcome::Copied;
}

}  // namespace kvd::extract::detail
