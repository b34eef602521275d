// POSIX implementation of File: pread/pwrite, open-file-description (OFD) locks and BSD flock
// share modes, both of which conflict between two opens of one process as between processes.
#include "io/File.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "TableError.h"

namespace kvd::tables::io {
namespace {

// Takes the error as an argument, so a caller can save errno before a cleanup call overwrites it.
// ENOENT becomes NotFoundError, which Journal::openIfPresent catches to tell a journal not yet
// made from one it cannot open.
[[noreturn]] void fail(const std::string& path, const std::string& what, int error) {
    const std::string message = path + ": " + what + ": " + std::strerror(error);
    if (error == ENOENT) throw NotFoundError(message);
    throw TableError(message);
}

// Owns one descriptor from construction to destruction. Both kinds of lock belong to the open file
// behind it, so closing it gives up whatever is still held.
class OsFile final : public File {
public:
    OsFile(std::string path, int fd) : m_path(std::move(path)), m_fd(fd) {}
    ~OsFile() override { ::close(m_fd); }
    // A copy would close the same descriptor twice, and its locks with it.
    OsFile(const OsFile&) = delete;
    OsFile& operator=(const OsFile&) = delete;

    const std::string& path() const override { return m_path; }

    uint64_t size() const override {
        struct stat st {};
        if (::fstat(m_fd, &st) != 0) fail(m_path, "cannot read the file size", errno);
        return static_cast<uint64_t>(st.st_size);
    }

    void readAt(uint64_t offset, void* buffer, size_t n) const override {
        // The message gives the offset the read started at, not the point where the data ended.
        if (readUpTo(offset, buffer, n) != n)
            throw TableError(m_path + ": unexpected end of file at offset " +
                             std::to_string(offset));
    }

    // A single pread may return less than was asked, so the loop goes on until n bytes are in or
    // the file ends. With 4096 bytes wanted at offset 8192 of a 10000-byte file, the first call
    // gives 1808, the next gives 0, and 1808 is returned; readAt turns that into an error.
    size_t readUpTo(uint64_t offset, void* buffer, size_t n) const override {
        auto* out = static_cast<char*>(buffer);
        size_t done = 0;
        while (done < n) {
            ssize_t got = ::pread(m_fd, out + done, n - done, static_cast<off_t>(offset + done));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0)
                fail(m_path, "read failed at offset " + std::to_string(offset + done), errno);
            if (got == 0) break;
            done += static_cast<size_t>(got);
        }
        return done;
    }

    // A short write moves data, offset and count on by what was taken and goes round again. When a
    // later round fails, the bytes of the earlier ones are already in the file.
    void writeAt(uint64_t offset, const void* data, size_t n) override {
        const auto* in = static_cast<const char*>(data);
        while (n > 0) {
            ssize_t put = ::pwrite(m_fd, in, n, static_cast<off_t>(offset));
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) fail(m_path, "write failed at offset " + std::to_string(offset), errno);
            in += put;
            offset += static_cast<uint64_t>(put);
            n -= static_cast<size_t>(put);
        }
    }

    // Also lengthens: a size past the present end adds zero bytes.
    void truncate(uint64_t newSize) override {
        if (::ftruncate(m_fd, static_cast<off_t>(newSize)) != 0)
            fail(m_path, "cannot set the file size", errno);
    }

    void sync() override {
        // fdatasync writes the data and the metadata needed to read it back, such as a changed
        // size, but may leave out timestamps. The name of a new file needs syncFolderOf.
        if (::fdatasync(m_fd) != 0) fail(m_path, "flush to disk failed", errno);
    }

#ifdef __linux__
    void startWriting(uint64_t offset, uint64_t length) override {
        ::sync_file_range(m_fd, off_t(offset), off_t(length), SYNC_FILE_RANGE_WRITE);
    }
#endif

    bool tryLock(uint64_t offset, uint64_t length, LockKind kind) override {
        // The zero fill matters: the OFD commands refuse a request whose l_pid is not 0.
        struct flock fl {};
        fl.l_type = kind == LockKind::Shared ? F_RDLCK : F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = static_cast<off_t>(offset);
        // A length of 0 means everything from the offset on, however far the file grows.
        fl.l_len = static_cast<off_t>(length);
        while (::fcntl(m_fd, F_OFD_SETLK, &fl) != 0) {
            if (errno == EINTR) continue;
            // Either code may report a conflicting lock, which is an answer and not a failure;
            // other errors throw.
            if (errno == EAGAIN || errno == EACCES) return false;
            fail(m_path, "lock failed", errno);
        }
        return true;
    }

    bool heldElsewhere(uint64_t offset, uint64_t length) const override {
        struct flock fl {};
        fl.l_type = F_WRLCK;  // conflicts with any lock: the first one held is described
        fl.l_whence = SEEK_SET;
        fl.l_start = static_cast<off_t>(offset);
        fl.l_len = static_cast<off_t>(length);
        while (::fcntl(m_fd, F_OFD_GETLK, &fl) != 0) {
            if (errno == EINTR) continue;
            fail(m_path, "lock query failed", errno);
        }
        // The kernel overwrites the request with the lock that stands in its way, or sets F_UNLCK
        // when there is none. A shared lock of another open file comes back as F_RDLCK, so the
        // answer is true; this file's own locks do not count.
        return fl.l_type != F_UNLCK;
    }

    void unlock(uint64_t offset, uint64_t length) override {
        struct flock fl {};
        fl.l_type = F_UNLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = static_cast<off_t>(offset);
        fl.l_len = static_cast<off_t>(length);
        while (::fcntl(m_fd, F_OFD_SETLK, &fl) != 0) {
            if (errno != EINTR) fail(m_path, "unlock failed", errno);
        }
    }

    bool tryShareLock(LockKind kind) override {
        // LOCK_NB makes a conflict come back as EWOULDBLOCK instead of waiting.
        const int operation = (kind == LockKind::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
        while (::flock(m_fd, operation) != 0) {
            if (errno == EINTR) continue;
            if (errno == EWOULDBLOCK) return false;
            fail(m_path, "share lock failed", errno);
        }
        return true;
    }

    int fd() const {
        return m_fd;
    }

private:
    std::string m_path;
    int m_fd;
};

std::unique_ptr<File> openWithFlags(const std::string& path, int flags, const char* what) {
    // O_CLOEXEC keeps the descriptor out of programs started later, where a copy would keep the
    // locks alive. The mode counts only when the flags create a file, and the umask cuts it.
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0) fail(path, what, errno);
    struct stat st {};
    // A read-only open of a folder succeeds, so it has to be turned away here.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        fail(path, what, EISDIR);
    }
    return std::make_unique<OsFile>(path, fd);
}

// The group first, then the bits: a set-group-id bit survives only a chmod by a member.
void takeOwnershipOf(int fd, const std::string& likePath) {
    struct stat like {};
    if (likePath.empty() || ::stat(likePath.c_str(), &like) != 0) return;
    if (::fchown(fd, uid_t(-1), like.st_gid) != 0) {
        // not a member of that group: the creator's group stays
    }
    // fchmod ignores the umask: beside a table with mode 0664, a file created as 0644 ends as
    // 0664. The mask drops execute and set-id bits.
    if (::fchmod(fd, like.st_mode & 0666) != 0) {
        // the file is ours, so this fails only on file systems without modes
    }
}

std::unique_ptr<File> createWithFlags(const std::string& path, const std::string& likePath,
                                      int flags) {
    auto file = openWithFlags(path, flags, "cannot create");
    // The cast holds because openWithFlags makes nothing but OsFile.
    takeOwnershipOf(static_cast<OsFile&>(*file).fd(), likePath);
    return file;
}

}  // namespace

std::unique_ptr<File> openFile(const std::string& path, OpenMode mode) {
    return openWithFlags(path, mode == OpenMode::ReadOnly ? O_RDONLY : O_RDWR, "cannot open");
}

std::unique_ptr<File> createFile(const std::string& path, const std::string& likePath) {
    return createWithFlags(path, likePath, O_RDWR | O_CREAT | O_EXCL);
}

std::unique_ptr<File> openOrCreateFile(const std::string& path, const std::string& likePath) {
    // Tried without O_CREAT first, so a file already there keeps its group and permission bits.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) return std::make_unique<OsFile>(path, fd);
    if (errno != ENOENT) fail(path, "cannot open", errno);
    return createWithFlags(path, likePath, O_RDWR | O_CREAT);
}

void syncFolderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    // Keeping the slash makes "/a.dbf" give "/" rather than an empty name; a bare "a.dbf" gives
    // ".".
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) fail(folder, "cannot open the folder to flush it", errno);
    const int result = ::fsync(fd);
    // Saved before close, which may change errno.
    const int error = errno;
    ::close(fd);
    if (result != 0) fail(folder, "flush of the folder failed", error);
}

bool canCreateBeside(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    // Adding a name takes both write and search permission on the folder. AT_EACCESS asks for the
    // effective user, the one open goes by; a missing folder also answers false.
    return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

std::unique_ptr<File> createTemporaryFile(const std::string& directory) {
    const std::string dir = directory.empty() ? "." : directory;
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        // File systems without unnamed files: a named one, unlinked at once.
        std::string pattern = dir + "/.kvdsort-XXXXXX";
        // mkostemp puts the real name into pattern, which the unlink then uses.
        fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0) fail(dir, "cannot create a temporary file", errno);
        ::unlink(pattern.c_str());
    }
    return std::make_unique<OsFile>(dir + " (temporary file)", fd);
}

}  // namespace kvd::tables::io
