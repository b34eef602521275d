/*
 * Takes locks from a forked child that opens the file for itself, since fcntl locks belong to a
 * process and flock locks to an open file, so they conflict with the test's own. The child reports
 * one byte through the ready pipe, then waits on the release pipe. Closing the parent's end of
 * that pipe lets the child exit, which drops the lock.
 */
#include "ForeignLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace kvd::testing {
namespace {

// Neither kind waits for a lock held elsewhere. A flock covers the whole file, so offset and
// length count only for the range kinds.
bool take(int fd, Foreign kind, uint64_t offset, uint64_t length) {
    if (kind == Foreign::FlockShared || kind == Foreign::FlockExclusive)
        return ::flock(fd, (kind == Foreign::FlockShared ? LOCK_SH : LOCK_EX) | LOCK_NB) == 0;
    struct flock fl {};
    fl.l_type = kind == Foreign::RangeRead ? F_RDLCK : F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = off_t(offset);
    fl.l_len = off_t(length);
    return ::fcntl(fd, F_SETLK, &fl) == 0;
}

int statusOf(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal gives -1, which no exit status can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int inChildWithFile(const std::string& file, const std::function<int(int fd)>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(file.c_str(), O_RDWR);
        ::_exit(fd < 0 ? 99 : body(fd));
    }
    return statusOf(pid);
}

ForeignLock::ForeignLock(const std::string& file, Foreign kind, uint64_t offset, uint64_t length) {
    int ready[2], release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) throw std::runtime_error("pipe failed");
    m_child = ::fork();
    if (m_child == 0) {
        ::close(ready[0]);
        ::close(release[1]);
        const int fd = ::open(file.c_str(), O_RDWR);
        const char verdict = fd >= 0 && take(fd, kind, offset, length) ? 'y' : 'n';
        if (::write(ready[1], &verdict, 1) != 1) ::_exit(2);
        char end;
        // Read returns 0 only once every write end is closed, hence the child's own close of
        // release[1] above.
        while (::read(release[0], &end, 1) > 0) {
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    m_release = release[1];
    char verdict = 'n';
    // No byte arrives if the child ends before its verdict.
    const bool heard = ::read(ready[0], &verdict, 1) == 1;
    ::close(ready[0]);
    if (!heard || verdict != 'y') {
        ::close(m_release);
        statusOf(m_child);
        throw std::runtime_error("another process could not lock " + file);
    }
}

ForeignLock::~ForeignLock() {
    ::close(m_release);
    // Waiting for the exit makes sure the lock is gone when the destructor returns.
    statusOf(m_child);
}

bool foreignCanLock(const std::string& file, Foreign kind, uint64_t offset, uint64_t length) {
    return inChildWithFile(file, [&](int fd) { return take(fd, kind, offset, length) ? 0 : 1; }) ==
           0;
}

}  // namespace kvd::testing
