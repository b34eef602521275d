/*
 * Copies files in two phases and prepares the folder they go to. CopyBatch::add streams a source
 * into a temporary while hashing it and parks the result; finish flushes the parked files
 * together, reads each one back, compares the hashes and renames it. Both phases share one buffer,
 * whose size decides how the data is cut up for hashing. Destroying a Pending also drops its
 * temporary, which is how failed and cancelled files are cleaned up. The caller needs
 * prepareDestination and openFolder beforehand, and syncFolder after finish.
 */
#include "FileCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "CopyTemporary.h"
#include "PathText.h"

namespace kvd::extract::detail {

namespace {

// Words an error from the destination side; source errors go through sourceReason, because the
// same errno needs a different message there.
std::string reasonFor(int err) {
    switch (err) {
        case ENOSPC:
        case EDQUOT:
            return "the destination is full";
        case EACCES:
        case EPERM:
            return "permission denied";
        case EROFS:
            return "the destination is read-only";
        case EFBIG:
            return "the file is too large for the destination";
        case EBUSY:
            return "the destination is in use by another copy";
        default:
            return std::strerror(err);
    }
}

std::string sourceReason(int err) {
    if (err == ENOENT) return "the source file is missing";
    if (err == EACCES || err == EPERM) return "permission denied reading the source";
    return "the source cannot be read: " + std::string(std::strerror(err));
}

bool isDriveLetterPath(std::string_view path) {
    // isalpha is undefined for negative values, which a plain char can hold for non-ASCII bytes,
    // hence the cast.
    return path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
}

// Expects a path containing a slash: "/media/stick" gives "/media", and "/stick" gives "/" rather
// than an empty text.
std::string parentOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A new folder's entry is stored in its parent, so flushing the parent lets the entry survive a
// power loss. This is best effort: a failure does not stop the copy.
void syncDirectory(const std::string& path) {
    Fd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) ::fsync(dir.get());
}

// Continues the hash h over one chunk, eight bytes at a time and then the tail singly. The chunk's
// length is mixed in at the end, so the result depends on where the data was cut: two hashes
// compare equal only if both sides used the same chunk sizes. The words are read in the machine's
// byte order, so the value is meant for comparison within one run.
uint64_t hashBytes(uint64_t h, const unsigned char* data, size_t n) {
    constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        std::memcpy(&word, data + i, 8);
        h = ((h ^ word) * kMul) ^ (h >> 29);
    }
    for (; i < n; ++i) h = ((h ^ data[i]) * kMul) ^ (h >> 29);
    return h ^ n;
}

// Reads until the buffer is full or the file ends; -1 with errno on an error.
ssize_t readFull(int fd, unsigned char* buffer, size_t size, off_t* offset) {
    // Gathers short reads, so a result below size means the end of the file. This keeps the chunk
    // boundaries equal in write and verify, which hashBytes depends on. With an offset, the
    // descriptor's own position is neither used nor moved.
    size_t got = 0;
    while (got < size) {
        const ssize_t n = offset ? ::pread(fd, buffer + got, size - got, *offset + off_t(got))
                                 : ::read(fd, buffer + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += size_t(n);
    }
    if (offset) *offset += off_t(got);
    return ssize_t(got);
}

int writeAll(int fd, const unsigned char* data, size_t n) {
    // A write may accept only part of the data; the loop goes on with the rest.
    while (n > 0) {
        const ssize_t written = ::write(fd, data, n);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return errno;
        data += written;
        n -= size_t(written);
    }
    return 0;
}

// Hands written data to the device as the file grows, so the last flush and a cancel never wait
// behind a whole file's worth of dirty pages. Linux starts the newest window and waits for the
// one before it; elsewhere each window is flushed in full.
class DevicePusher {
public:
    explicit DevicePusher(int fd) : m_fd(fd) {}
    int push(uint64_t end) {
#ifdef __linux__
        if (::sync_file_range(m_fd, off_t(m_started), off_t(end - m_started),
                              SYNC_FILE_RANGE_WRITE) != 0)
            return errno;
        // With windows of 8 MB, push(8 MB) only starts the first window. Then push(16 MB) starts
        // the second and waits for the first, so no more than two windows are in flight. File
        // metadata is not covered here, which leaves CopyBatch's final flush necessary.
        if (m_started > m_waited &&
            ::sync_file_range(m_fd, off_t(m_waited), off_t(m_started - m_waited),
                              SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                  SYNC_FILE_RANGE_WAIT_AFTER) != 0)
            return errno;
        m_waited = m_started;
#else
        if (::fdatasync(m_fd) != 0) return errno;
#endif
        m_started = end;
        return 0;
    }
    uint64_t pushedUpTo() const {
        return m_started;
    }

private:
    int m_fd;
    uint64_t m_started = 0;
    uint64_t m_waited = 0;
};

// The inode number catches a source replaced by another file that has the same size and time
// stamp.
bool sameVersion(const struct stat& a, const struct stat& b) {
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ino == b.st_ino;
}

// One file on its way through the batch. The snapshot in before is taken ahead of the first read
// and is what later checks compare against; hash covers the bytes read from the source. The
// temporary's descriptor stays open until the rename, so each parked file costs one descriptor.
struct Pending {
    size_t index = 0;
    std::string path;  // the source, native
    std::string name;
    Fd in;  // open while the file is written
    std::unique_ptr<Temporary> temp;
    struct stat before {};
    uint64_t hash = 0;
};

FileOutcome fail(std::string& reason, std::string text) {
    reason = std::move(text);
    return FileOutcome::Failed;
}

}  // namespace

struct CopyBatch::Impl {
    const FileCopyContext& ctx;
    std::vector<unsigned char> buffer;
    std::vector<std::unique_ptr<Pending>> pending;
    uint64_t bytes = 0;

    FileOutcome open(Pending& file, std::string& reason);
    FileOutcome write(Pending& file, std::string& reason);
    FileOutcome flush(const std::vector<std::unique_ptr<Pending>>& files, std::string& reason,
                      size_t& failedIndex);
    FileOutcome verify(Pending& file, std::string& reason);
    FileOutcome rename(Pending& file, std::string& reason);
};

// Makes the checks on the source and target name before creating the temporary, so a refused file
// has put nothing in the folder.
FileOutcome CopyBatch::Impl::open(Pending& file, std::string& reason) {
    if (file.name.empty() || file.name == "." || file.name == "..")
        return fail(reason, "it names no file");
    file.in.reset(::open(file.path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.in.valid()) return fail(reason, sourceReason(errno));
    if (::fstat(file.in.get(), &file.before) != 0) return fail(reason, sourceReason(errno));
    if (!S_ISREG(file.before.st_mode)) return fail(reason, "it is not an ordinary file");
    struct stat target {};
    // Links are not followed: a link to a folder is not itself a folder, and a rename replaces the
    // link. A failing call, as for a target that does not exist yet, is no obstacle.
    if (::fstatat(ctx.dirFd, file.name.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(target.st_mode))
        return fail(reason, "a folder of that name is in the destination");
    int err = 0;
    file.temp = Temporary::create(ctx.dirFd, *ctx.names, file.index, err);
    if (!file.temp) return fail(reason, reasonFor(err));
    return FileOutcome::Copied;
}

FileOutcome CopyBatch::Impl::write(Pending& file, std::string& reason) {
    const int out = file.temp->fd();
    DevicePusher pusher(out);
    uint64_t done = 0;
    while (true) {
        if (ctx.cancelRequested()) return FileOutcome::Cancelled;
        const ssize_t n = readFull(file.in.get(), buffer.data(), buffer.size(), nullptr);
        if (n < 0) return fail(reason, sourceReason(errno));
        if (n == 0) break;
        file.hash = hashBytes(file.hash, buffer.data(), size_t(n));
        if (const int err = writeAll(out, buffer.data(), size_t(n)))
            return fail(reason, reasonFor(err));
        done += uint64_t(n);
        ctx.addBytes(uint64_t(n));
        if (done - pusher.pushedUpTo() >= ctx.options->flushBytes)
            if (const int err = pusher.push(done)) return fail(reason, reasonFor(err));
        if (ctx.options->afterChunk) ctx.options->afterChunk(file.index, done);
        // A short chunk already means the end of the file, which saves one more read. A file that
        // exactly fills its last chunk ends at the n == 0 test instead.
        if (size_t(n) < buffer.size()) break;
    }
    struct stat after {};
    // Looks at the open descriptor, so it notices changes made to this file during the read, but
    // not another file put under its name; verify checks the name.
    if (::fstat(file.in.get(), &after) != 0 || !sameVersion(file.before, after))
        return fail(reason, "the source changed while it was copied");
    // Closed now so that a waiting batch does not hold two descriptors for each file.
    file.in.reset(-1);
    ::fchmod(out, file.before.st_mode & 0777);
    // Set after the last write, because each write would move the modification time again.
    const timespec times[2] = {file.before.st_atim, file.before.st_mtim};
    if (::futimens(out, times) != 0) return fail(reason, reasonFor(errno));
    return FileOutcome::Copied;
}

// One flush of the destination's file system commits the whole batch at once. When it reports a
// write-back error, each file's own flush tells which file it was.
FileOutcome CopyBatch::Impl::flush(const std::vector<std::unique_ptr<Pending>>& files,
                                   std::string& reason, size_t& failedIndex) {
    // Needs at least one file, which finish ensures. The first file is named unless a file's own
    // fsync reports the error.
    failedIndex = files.front()->index;
    if (::syncfs(ctx.dirFd) == 0) return FileOutcome::Copied;
    // Saved because the fsync calls below can overwrite errno.
    const int err = errno;
    for (const auto& file : files) {
        failedIndex = file->index;
        if (::fsync(file->temp->fd()) != 0) return fail(reason, reasonFor(errno));
    }
    failedIndex = files.front()->index;
    return fail(reason, "the destination cannot be flushed to the device: " + reasonFor(err));
}

namespace {

// Drops the batch's cached pages, so that what is compared comes from the device, and asks for
// them all at once so that the device reads them back in parallel.
void readBackFromDevice(const std::vector<std::unique_ptr<Pending>>& files) {
    // Must run after the flush, since pages still waiting to be written are not dropped by
    // DONTNEED.
    for (const auto& file : files) {
        ::posix_fadvise(file->temp->fd(), 0, 0, POSIX_FADV_DONTNEED);
        ::posix_fadvise(file->temp->fd(), 0, 0, POSIX_FADV_WILLNEED);
    }
}

}  // namespace

// Compares the copy, read back from the device, with what was read from the source, which must
// still be the version under the source's name.
FileOutcome CopyBatch::Impl::verify(Pending& file, std::string& reason) {
    struct stat named {
    }, copy{};
    if (::stat(file.path.c_str(), &named) != 0 || !sameVersion(file.before, named))
        return fail(reason, "the source changed while it was copied");
    if (::fstat(file.temp->fd(), &copy) != 0) return fail(reason, reasonFor(errno));
    // A cheap test before the full read; equal sizes also mean that both hashes were built from
    // equal chunks.
    if (copy.st_size != file.before.st_size)
        return fail(reason, "the copy in the destination has the wrong size");
    uint64_t hash = 0;
    // Reading starts from an explicit 0, as the descriptor's own position was left at the end by
    // the writing.
    off_t offset = 0;
    while (true) {
        if (ctx.cancelRequested()) return FileOutcome::Cancelled;
        const ssize_t n = readFull(file.temp->fd(), buffer.data(), buffer.size(), &offset);
        if (n < 0) return fail(reason, "the copy cannot be read back: " + reasonFor(errno));
        if (n == 0) break;
        hash = hashBytes(hash, buffer.data(), size_t(n));
        if (size_t(n) < buffer.size()) break;
    }
    if (hash != file.hash)
        return fail(reason, "the copy in the destination differs from the source");
    return FileOutcome::Copied;
}

FileOutcome CopyBatch::Impl::rename(Pending& file, std::string& reason) {
    if (const int err = file.temp->renameTo(file.name)) return fail(reason, reasonFor(err));
    return FileOutcome::Copied;
}

// The batch keeps a reference to the context, not a copy, so the context must outlive it.
CopyBatch::CopyBatch(const FileCopyContext& context) : m_impl(new Impl{context, {}, {}, 0}) {
    // The lower limit matters: with a chunkBytes of 0 the buffer would be empty, and readFull
    // would return 0 as if each source had ended.
    m_impl->buffer.resize(std::max<size_t>(context.options->chunkBytes, 4096));
}

// Defined here because unique_ptr needs the complete Impl to delete it.
CopyBatch::~CopyBatch() = default;

size_t CopyBatch::size() const {
    return m_impl->pending.size();
}
uint64_t CopyBatch::bytes() const {
    return m_impl->bytes;
}

// Copied here means written to the temporary, not yet visible under the target name. On any other
// outcome the local Pending is destroyed and its temporary goes with it.
FileOutcome CopyBatch::add(size_t index, const std::string& source, std::string& reason) {
    auto file = std::make_unique<Pending>();
    file->index = index;
    file->path = paths::nativePath(source);
    // "/media/a.xml" gives "a.xml". A path ending in "/" gives an empty name, which open refuses.
    file->name = file->path.substr(file->path.find_last_of('/') + 1);
    FileOutcome outcome = m_impl->open(*file, reason);
    if (outcome == FileOutcome::Copied) outcome = m_impl->write(*file, reason);
    if (outcome != FileOutcome::Copied) return outcome;
    m_impl->bytes += uint64_t(file->before.st_size);
    m_impl->pending.push_back(std::move(file));
    return outcome;
}

FileOutcome CopyBatch::finish(std::string& reason, size_t& failedIndex,
                              const std::function<void(size_t)>& renamed) {
    // The files move to a local list, so the batch is empty and can be filled again whatever
    // happens next, and an early return drops the temporaries not yet renamed.
    std::vector<std::unique_ptr<Pending>> files = std::move(m_impl->pending);
    m_impl->pending.clear();
    m_impl->bytes = 0;
    if (files.empty()) return FileOutcome::Copied;
    if (const FileOutcome o = m_impl->flush(files, reason, failedIndex); o != FileOutcome::Copied)
        return o;
    readBackFromDevice(files);
    for (auto& file : files) {
        failedIndex = file->index;
        // Each file is checked just before its own rename, so if the third of five fails, the
        // first two are in place and the last two are not.
        FileOutcome o = m_impl->verify(*file, reason);
        if (o == FileOutcome::Copied) o = m_impl->rename(*file, reason);
        if (o != FileOutcome::Copied) return o;
        renamed(file->index);
    }
    return FileOutcome::Copied;
}

Fd::~Fd() {
    if (m_fd >= 0) ::close(m_fd);
}

// Closes the held descriptor before taking the new one, so it must not be given the descriptor it
// already holds; -1 just closes.
void Fd::reset(int fd) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
}

// The caller takes over the duty to close the descriptor.
int Fd::release() {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

Destination prepareDestination(const std::string& text) {
    if (text.empty()) return {{}, "no destination folder is set"};
    std::string path = paths::nativePath(text);
    // Tested before the full-path rule, which would also refuse "E:/out" but with a less helpful
    // message.
    if (isDriveLetterPath(path))
        return {{}, "\"" + text + "\" is a drive-letter path, which this system does not have"};
    if (path.front() != '/') return {{}, "\"" + text + "\" is not a full path"};
    while (path.size() > 1 && path.back() == '/') path.pop_back();

    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {path, {}};
        return {{}, "\"" + path + "\" is not a folder"};
    }
    if (errno != ENOENT) return {{}, "\"" + path + "\": " + reasonFor(errno)};
    // Only the last level is ever created: for "/media/stick/out", "/media/stick" must already
    // exist, so an absent stick is reported rather than replaced by a new folder.
    const std::string parent = parentOf(path);
    if (!paths::namesExistingDirectory(parent))
        return {{}, "its parent folder \"" + parent + "\" does not exist"};
    // EEXIST is accepted because another process may have made the folder since the stat above.
    if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST)
        return {{}, "the folder \"" + path + "\" cannot be made: " + reasonFor(errno)};
    syncDirectory(parent);
    return {path, {}};
}

int openFolder(const std::string& path) {
    return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

std::string syncFolder(int dirFd) {
    return ::fsync(dirFd) == 0 ? std::string() : std::strerror(errno);
}

// An empty file also gives 0, so 0 alone does not signal an error.
uint64_t sourceSize(const std::string& source) {
    struct stat st {};
    if (::stat(paths::nativePath(source).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return uint64_t(st.st_size);
}

}  // namespace kvd::extract::detail
