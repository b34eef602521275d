// The copy's folder and files on POSIX: sources read through a descriptor, temporaries handed
// to the device as they grow (sync_file_range on Linux), the batch flushed by one syncfs of the
// destination's file system, read back after its cached pages are dropped, renamed with
// renameat and made durable by a flush of the folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "CopyFolder.h"
#include "CopyTemporary.h"
#include "DestinationFolder.h"
#include "PathText.h"

namespace kvd::extract::detail {

namespace {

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

// Reads until the buffer is full or the file ends; -1 with errno on an error.
ssize_t readFull(int fd, unsigned char* buffer, size_t size, off_t offset) {
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd, buffer + got, size - got, offset + off_t(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += size_t(n);
    }
    return ssize_t(got);
}

class PosixSource final : public SourceFile {
public:
    PosixSource(int fd, const FileVersion& version) : m_fd(fd), m_version(version) {}
    const FileVersion& version() const override { return m_version; }
    Fault read(unsigned char* buffer, size_t size, size_t& got) override {
        const ssize_t n = readFull(m_fd.get(), buffer, size, m_offset);
        if (n < 0) return sourceReason(errno);
        got = size_t(n);
        m_offset += n;
        return {};
    }

private:
    Fd m_fd;
    FileVersion m_version;
    off_t m_offset = 0;
};

// Hands written data to the device as the file grows, so the last flush and a cancel never wait
// behind a whole file's worth of dirty pages. Linux starts the newest window and waits for the
// one before it; elsewhere each window is flushed in full.
class PosixTemporary final : public TemporaryFile {
public:
    // mode: the permission bits the file was made with, when they are sure.
    PosixTemporary(std::unique_ptr<Temporary> temp, std::optional<uint32_t> mode)
        : m_temp(std::move(temp)), m_mode(mode) {}
    Fault write(const unsigned char* data, size_t n) override {
        while (n > 0) {
            const ssize_t written = ::write(fd(), data, n);
            if (written < 0 && errno == EINTR) continue;
            if (written < 0) return reasonFor(errno);
            data += written;
            n -= size_t(written);
        }
        return {};
    }
    Fault push(uint64_t end) override {
#ifdef __linux__
        if (::sync_file_range(fd(), off_t(m_started), off_t(end - m_started),
                              SYNC_FILE_RANGE_WRITE) != 0)
            return reasonFor(errno);
        if (m_started > m_waited &&
            ::sync_file_range(fd(), off_t(m_waited), off_t(m_started - m_waited),
                              SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                  SYNC_FILE_RANGE_WAIT_AFTER) != 0)
            return reasonFor(errno);
        m_waited = m_started;
#else
        if (::fdatasync(fd()) != 0) return reasonFor(errno);
#endif
        m_started = end;
        return {};
    }
    Fault stamp(const FileVersion& source) override {
        if (m_mode != source.mode) ::fchmod(fd(), source.mode);
        const timespec times[2] = {timespecOf(source.accessed), timespecOf(source.modified)};
        return ::futimens(fd(), times) == 0 ? Fault() : reasonFor(errno);
    }
    Fault flush() override {
        return ::fsync(fd()) == 0 ? Fault() : reasonFor(errno);
    }
    void dropCache() override {
        ::posix_fadvise(fd(), 0, 0, POSIX_FADV_DONTNEED);
    }
    // One read: a regular file reads short only at its end.
    Fault readBack(unsigned char* buffer, size_t size, size_t& got) override {
        ssize_t n;
        while ((n = ::pread(fd(), buffer, size, m_readBack)) < 0 && errno == EINTR) {
        }
        if (n < 0) return reasonFor(errno);
        got = size_t(n);
        m_readBack += n;
        return {};
    }
    Fault renameTo(const std::string& target) override {
        const int err = m_temp->renameTo(target);
        return err == 0 ? Fault() : reasonFor(err);
    }

private:
    int fd() const {
        return m_temp->fd();
    }
    std::unique_ptr<Temporary> m_temp;
    std::optional<uint32_t> m_mode;
    uint64_t m_started = 0;
    uint64_t m_waited = 0;
    off_t m_readBack = 0;
};

// The process's umask, read where the system tells it without changing it (umask() would, for
// every thread at once).
std::optional<uint32_t> processUmask() {
    Fd status(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
    if (!status.valid()) return std::nullopt;
    char text[4096];
    const ssize_t n = ::read(status.get(), text, sizeof text - 1);
    if (n <= 0) return std::nullopt;
    text[n] = '\0';
    const char* line = std::strstr(text, "\nUmask:");
    if (!line) return std::nullopt;
    return uint32_t(std::strtoul(line + 8, nullptr, 8));
}

// A folder with a default ACL gives its new files the ACL's bits, not the umask's.
bool hasDefaultAcl(int dirFd) {
#ifdef __linux__
    return ::fgetxattr(dirFd, "system.posix_acl_default", nullptr, 0) >= 0;
#else
    (void)dirFd;
    return true;
#endif
}

class PosixFolder final : public CopyFolder {
public:
    explicit PosixFolder(int dirFd) : m_dir(dirFd) {
#ifdef __linux__
        m_unnamed = ::access("/proc/self/fd", X_OK) == 0;
#endif
        if (!hasDefaultAcl(dirFd)) m_umask = processUmask();
    }
    std::unique_ptr<SourceFile> openSource(const std::string& path, const FileVersion* known,
                                           Fault& fault) override {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0 && known) return std::make_unique<PosixSource>(fd, *known);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0) {
            fault = sourceReason(errno);
            if (fd >= 0) ::close(fd);
            return nullptr;
        }
        return std::make_unique<PosixSource>(fd, versionOf(st));
    }
    bool versionUnder(const std::string& path, FileVersion& version) override {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return false;
        version = versionOf(st);
        return true;
    }
    // Enough reads at once for the device to read small files back together.
    size_t readBackLanes() const override {
        return 4;
    }
    Fault nameFault(const std::string&) override {
        return {};
    }
    bool holdsFolder(const std::string& name) override {
        struct stat st {};
        return ::fstatat(m_dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
               S_ISDIR(st.st_mode);
    }
    // An unnamed file made with the source's bits where the system can, else a named one.
    std::unique_ptr<TemporaryFile> createTemporary(size_t index, const FileVersion& source,
                                                   Fault& fault) override {
        int err = 0;
#ifdef __linux__
        if (m_unnamed) {
            if (auto temp =
                    UnnamedTemporary::create(m_dir.get(), m_names, index, source.mode, err)) {
                std::optional<uint32_t> mode;
                if (m_umask) mode = source.mode & ~*m_umask;
                return std::make_unique<PosixTemporary>(std::move(temp), mode);
            }
            if (err != 0) {
                fault = reasonFor(err);
                return nullptr;
            }
            m_unnamed = false;
        }
#endif
        auto temp = Temporary::create(m_dir.get(), m_names, index, err);
        if (!temp) {
            fault = reasonFor(err);
            return nullptr;
        }
        return std::make_unique<PosixTemporary>(std::move(temp), std::nullopt);
    }
    std::optional<Fault> flushFileSystem() override {
        return ::syncfs(m_dir.get()) == 0 ? Fault() : reasonFor(errno);
    }
    Fault syncRenames() override {
        return syncFolder(m_dir.get());
    }
    void removeStaleTemporaries() override {
        detail::removeStaleTemporaries(m_dir.get());
    }

private:
    Fd m_dir;
    TemporaryNames m_names;
    bool m_unnamed = false;  // the folder's system makes unnamed files, and they can be linked
    std::optional<uint32_t> m_umask;  // known, and what new files' bits lose
};

bool isDriveLetterPath(std::string_view path) {
    return path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
}

std::string parentOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

void syncDirectory(const std::string& path) {
    Fd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) ::fsync(dir.get());
}

}  // namespace

Fd::~Fd() {
    reset(-1);
}

void Fd::reset(int fd) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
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

int openFolder(const std::string& path) {
    return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

std::string syncFolder(int dirFd) {
    return ::fsync(dirFd) == 0 ? std::string() : std::strerror(errno);
}

std::unique_ptr<CopyFolder> folderOver(int dirFd) {
    return std::make_unique<PosixFolder>(dirFd);
}

}  // namespace kvd::extract::detail
