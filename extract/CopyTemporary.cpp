#include "CopyTemporary.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

namespace kvd::extract::detail {

namespace {

constexpr int kCreateAttempts = 8;

// A whole-file lock on fd; 0 when taken, or when the file system keeps no locks (then nothing
// can tell a live temporary from a stale one, and the sweep leaves them all).
int lockWhole(int fd, short type) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    while (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EACCES) return EAGAIN;
        return errno == EINVAL || errno == ENOLCK || errno == EOPNOTSUPP ? 0 : errno;
    }
    return 0;
}

bool lockTaken(int fd, short type) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    int result;
    while ((result = ::fcntl(fd, F_OFD_SETLK, &fl)) != 0 && errno == EINTR) {
    }
    return result == 0;
}

// The name is still there once fd's file is locked: no sweep removed it between its creation
// and its lock. Only this copy makes names with its token, and it has not made this one again,
// so a file under the name is fd's own.
bool stillNamed(int dirFd, const std::string& name) {
    struct stat named {};
    return ::fstatat(dirFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0;
}

bool isTemporaryName(std::string_view name) {
    return name.size() > TemporaryNames::kSuffix.size() + 1 && name.front() == '.' &&
           name.ends_with(TemporaryNames::kSuffix);
}

std::vector<std::string> temporariesIn(int dirFd) {
    std::vector<std::string> names;
    const int own = ::dup(dirFd);
    if (own < 0) return names;
    DIR* dir = ::fdopendir(own);
    if (!dir) {
        ::close(own);
        return names;
    }
    ::rewinddir(dir);
    while (const dirent* entry = ::readdir(dir))
        if (isTemporaryName(entry->d_name)) names.emplace_back(entry->d_name);
    ::closedir(dir);
    return names;
}

}  // namespace

std::unique_ptr<Temporary> Temporary::create(int dirFd, TemporaryNames& names, size_t index,
                                             int& err) {
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        const std::string name = names.nameFor(index);
        const int fd =
            ::openat(dirFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0 && errno != EEXIST) {
            err = errno;
            return nullptr;
        }
        if (fd >= 0) {
            err = lockWhole(fd, F_WRLCK);
            if (err == 0 && stillNamed(dirFd, name))
                return std::unique_ptr<Temporary>(new Temporary(dirFd, fd, name));
            ::close(fd);  // a sweep holds it and removes it
            if (err != 0 && err != EAGAIN) return nullptr;
        }
        names.renew();
    }
    err = EBUSY;
    return nullptr;
}

Temporary::Temporary(int dirFd, int fd, std::string name)
    : m_dirFd(dirFd), m_fd(fd), m_name(std::move(name)) {}

Temporary::~Temporary() {
    if (m_fd < 0) return;
    if (!m_name.empty()) ::unlinkat(m_dirFd, m_name.c_str(), 0);  // while no sweep can take it
    ::close(m_fd);
}

int Temporary::renameTo(const std::string& target) {
    if (::renameat(m_dirFd, m_name.c_str(), m_dirFd, target.c_str()) != 0) return errno;
    return closeNamed();
}

int Temporary::closeNamed() {
    const int fd = m_fd;
    m_fd = -1;
    return ::close(fd) == 0 ? 0 : errno;
}

#ifdef __linux__
std::unique_ptr<UnnamedTemporary> UnnamedTemporary::create(int dirFd, TemporaryNames& names,
                                                           size_t index, unsigned mode, int& err) {
    const int fd = ::openat(dirFd, ".", O_RDWR | O_TMPFILE | O_CLOEXEC, mode_t(mode));
    if (fd >= 0)
        return std::unique_ptr<UnnamedTemporary>(new UnnamedTemporary(dirFd, fd, names, index));
    err = errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL ? 0 : errno;
    return nullptr;
}

UnnamedTemporary::UnnamedTemporary(int dirFd, int fd, TemporaryNames& names, size_t index)
    : Temporary(dirFd, fd, {}), m_names(names), m_index(index) {}

// Through the descriptor's entry in /proc, which needs no privilege (AT_EMPTY_PATH would).
int UnnamedTemporary::linkAs(const std::string& name) const {
    const std::string self = "/proc/self/fd/" + std::to_string(m_fd);
    return ::linkat(AT_FDCWD, self.c_str(), m_dirFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0
                                                                                           : errno;
}

int UnnamedTemporary::renameTo(const std::string& target) {
    if (m_name.empty()) {
        int err = linkAs(target);
        if (err == 0) return closeNamed();
        if (err != EEXIST) return err;
        if ((err = lockWhole(m_fd, F_WRLCK)) != 0) return err;
        for (int attempt = 0; attempt < kCreateAttempts && m_name.empty(); ++attempt) {
            const std::string name = m_names.nameFor(m_index);
            if ((err = linkAs(name)) == 0)
                m_name = name;
            else if (err != EEXIST)
                return err;
            else
                m_names.renew();
        }
        if (m_name.empty()) return EBUSY;
    }
    return Temporary::renameTo(target);
}
#endif

void removeStaleTemporaries(int dirFd) {
    for (const std::string& name : temporariesIn(dirFd)) {
        const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;
        // Its writer's lock would refuse ours; a writer that finds ours gives the name up.
        if (lockTaken(fd, F_RDLCK)) ::unlinkat(dirFd, name.c_str(), 0);
        ::close(fd);
    }
}

}  // namespace kvd::extract::detail
