#include "FileCopy.h"

#include <dirent.h>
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

#include "PathText.h"

namespace kvd::extract::detail {

namespace {

constexpr std::string_view kTempSuffix = ".kvdpart";
constexpr size_t kNameMax = 255;

std::string reasonFor(int err) {
    switch (err) {
        case ENOSPC:
        case EDQUOT: return "the destination is full";
        case EACCES:
        case EPERM: return "permission denied";
        case EROFS: return "the destination is read-only";
        case EFBIG: return "the file is too large for the destination";
        default: return std::strerror(err);
    }
}

std::string sourceReason(int err) {
    if (err == ENOENT) return "the source file is missing";
    if (err == EACCES || err == EPERM) return "permission denied reading the source";
    return "the source cannot be read: " + std::string(std::strerror(err));
}

bool isDriveLetterPath(std::string_view path) {
    return path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) &&
           path[1] == ':';
}

std::string parentOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

void syncDirectory(const std::string& path) {
    Fd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) ::fsync(dir.get());
}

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
    uint64_t pushedUpTo() const { return m_started; }

private:
    int m_fd;
    uint64_t m_started = 0;
    uint64_t m_waited = 0;
};

std::string tempNameFor(const std::string& name) {
    std::string temp = "." + name + std::string(kTempSuffix);
    if (temp.size() <= kNameMax) return temp;
    char hashed[32];
    std::snprintf(hashed, sizeof hashed, ".%016llx",
                  static_cast<unsigned long long>(
                      hashBytes(0, reinterpret_cast<const unsigned char*>(name.data()), name.size())));
    return hashed + std::string(kTempSuffix);
}

bool sameVersion(const struct stat& a, const struct stat& b) {
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ino == b.st_ino;
}

// Removes the temporary unless the copy got as far as renaming it.
class TempFile {
public:
    TempFile(int dirFd, std::string name) : m_dirFd(dirFd), m_name(std::move(name)) {}
    ~TempFile() {
        if (!m_kept) ::unlinkat(m_dirFd, m_name.c_str(), 0);
    }
    const std::string& name() const { return m_name; }
    void keep() { m_kept = true; }

private:
    int m_dirFd;
    std::string m_name;
    bool m_kept = false;
};

struct Pending {
    size_t index = 0;
    std::string path;  // the source, native
    std::string name;
    Fd in, out;
    std::unique_ptr<TempFile> temp;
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
    FileOutcome flush(Pending& file, std::string& reason);
    FileOutcome verify(Pending& file, std::string& reason);
    FileOutcome rename(Pending& file, std::string& reason);
};

FileOutcome CopyBatch::Impl::open(Pending& file, std::string& reason) {
    if (file.name.empty() || file.name == "." || file.name == "..") return fail(reason, "it names no file");
    file.in.reset(::open(file.path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.in.valid()) return fail(reason, sourceReason(errno));
    if (::fstat(file.in.get(), &file.before) != 0) return fail(reason, sourceReason(errno));
    if (!S_ISREG(file.before.st_mode)) return fail(reason, "it is not an ordinary file");
    struct stat target {};
    if (::fstatat(ctx.dirFd, file.name.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(target.st_mode))
        return fail(reason, "a folder of that name is in the destination");
    file.temp = std::make_unique<TempFile>(ctx.dirFd, tempNameFor(file.name));
    file.out.reset(::openat(ctx.dirFd, file.temp->name().c_str(),
                           O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!file.out.valid()) return fail(reason, reasonFor(errno));
    return FileOutcome::Copied;
}

FileOutcome CopyBatch::Impl::write(Pending& file, std::string& reason) {
    DevicePusher pusher(file.out.get());
    uint64_t done = 0;
    while (true) {
        if (ctx.cancelRequested()) return FileOutcome::Cancelled;
        const ssize_t n = readFull(file.in.get(), buffer.data(), buffer.size(), nullptr);
        if (n < 0) return fail(reason, sourceReason(errno));
        if (n == 0) break;
        file.hash = hashBytes(file.hash, buffer.data(), size_t(n));
        if (const int err = writeAll(file.out.get(), buffer.data(), size_t(n)))
            return fail(reason, reasonFor(err));
        done += uint64_t(n);
        ctx.addBytes(uint64_t(n));
        if (done - pusher.pushedUpTo() >= ctx.options->flushBytes)
            if (const int err = pusher.push(done))
                return fail(reason, reasonFor(err));
        if (ctx.options->afterChunk) ctx.options->afterChunk(file.index, done);
        if (size_t(n) < buffer.size()) break;
    }
    ::fchmod(file.out.get(), file.before.st_mode & 0777);
    const timespec times[2] = {file.before.st_atim, file.before.st_mtim};
    if (::futimens(file.out.get(), times) != 0)
        return fail(reason, reasonFor(errno));
    return FileOutcome::Copied;
}

FileOutcome CopyBatch::Impl::flush(Pending& file, std::string& reason) {
    if (::fsync(file.out.get()) != 0) return fail(reason, reasonFor(errno));
    return FileOutcome::Copied;
}

// Reads the copy back from the device (its cached pages dropped first) and compares it with
// what was read from the source, which must still be the version that was opened.
FileOutcome CopyBatch::Impl::verify(Pending& file, std::string& reason) {
    struct stat after {}, named {}, copy {};
    if (::fstat(file.in.get(), &after) != 0 || ::stat(file.path.c_str(), &named) != 0 ||
        !sameVersion(file.before, after) || !sameVersion(file.before, named))
        return fail(reason, "the source changed while it was copied");
    if (::fstat(file.out.get(), &copy) != 0) return fail(reason, reasonFor(errno));
    if (copy.st_size != file.before.st_size)
        return fail(reason, "the copy in the destination has the wrong size");
    ::posix_fadvise(file.out.get(), 0, 0, POSIX_FADV_DONTNEED);
    uint64_t hash = 0;
    off_t offset = 0;
    while (true) {
        if (ctx.cancelRequested()) return FileOutcome::Cancelled;
        const ssize_t n = readFull(file.out.get(), buffer.data(), buffer.size(), &offset);
        if (n < 0)
            return fail(reason, "the copy cannot be read back: " + reasonFor(errno));
        if (n == 0) break;
        hash = hashBytes(hash, buffer.data(), size_t(n));
        if (size_t(n) < buffer.size()) break;
    }
    if (hash != file.hash)
        return fail(reason, "the copy in the destination differs from the source");
    return FileOutcome::Copied;
}

FileOutcome CopyBatch::Impl::rename(Pending& file, std::string& reason) {
    if (::close(file.out.release()) != 0) return fail(reason, reasonFor(errno));
    if (::renameat(ctx.dirFd, file.temp->name().c_str(), ctx.dirFd, file.name.c_str()) != 0)
        return fail(reason, reasonFor(errno));
    file.temp->keep();
    return FileOutcome::Copied;
}

CopyBatch::CopyBatch(const FileCopyContext& context) : m_impl(new Impl{context, {}, {}, 0}) {
    m_impl->buffer.resize(std::max<size_t>(context.options->chunkBytes, 4096));
}

CopyBatch::~CopyBatch() = default;

size_t CopyBatch::size() const { return m_impl->pending.size(); }
uint64_t CopyBatch::bytes() const { return m_impl->bytes; }

FileOutcome CopyBatch::add(size_t index, const std::string& source, std::string& reason) {
    auto file = std::make_unique<Pending>();
    file->index = index;
    file->path = paths::nativePath(source);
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
    std::vector<std::unique_ptr<Pending>> files = std::move(m_impl->pending);
    m_impl->pending.clear();
    m_impl->bytes = 0;
    // Flushing first lets the file system commit the whole batch at once.
    for (auto& file : files) {
        failedIndex = file->index;
        if (const FileOutcome o = m_impl->flush(*file, reason); o != FileOutcome::Copied) return o;
    }
    for (auto& file : files) {
        failedIndex = file->index;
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

void Fd::reset(int fd) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
}

int Fd::release() {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

Destination prepareDestination(const std::string& text) {
    if (text.empty()) return {{}, "no destination folder is set"};
    std::string path = paths::nativePath(text);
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
    const std::string parent = parentOf(path);
    if (!paths::namesExistingDirectory(parent))
        return {{}, "its parent folder \"" + parent + "\" does not exist"};
    if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST)
        return {{}, "the folder \"" + path + "\" cannot be made: " + reasonFor(errno)};
    syncDirectory(parent);
    return {path, {}};
}

void removeStaleTemporaries(int dirFd) {
    Fd own(::dup(dirFd));
    if (!own.valid()) return;
    DIR* dir = ::fdopendir(own.get());
    if (!dir) return;
    own.release();
    ::rewinddir(dir);
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name.size() > kTempSuffix.size() + 1 && name.front() == '.' &&
            name.ends_with(kTempSuffix))
            stale.emplace_back(name);
    }
    ::closedir(dir);
    for (const std::string& name : stale) ::unlinkat(dirFd, name.c_str(), 0);
}

uint64_t sourceSize(const std::string& source) {
    struct stat st {};
    if (::stat(paths::nativePath(source).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return uint64_t(st.st_size);
}

}  // namespace kvd::extract::detail
