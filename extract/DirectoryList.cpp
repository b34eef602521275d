// The listing of a folder's files with their local time stamps, on POSIX.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <memory>

#include "ExtractFiles.h"
#include "PathText.h"

namespace kvd::extract {

namespace {

// Splits a time stamp into calendar fields in the machine's time zone, so the same file can show
// another hour, or even another day, under a different zone.
LocalDateTime toLocal(const timespec& when) {
    std::tm tm{};
    const time_t seconds = when.tv_sec;
    ::localtime_r(&seconds, &tm);
    // The C library counts years from 1900 and months from 0: tm_year 105 with tm_mon 2 becomes
    // March 2005.
    return {{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday}, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

}  // namespace

void forEachFile(const std::string& dir, std::string_view mask,
                 const std::function<void(const DirEntry&)>& visit) {
    const std::string native = paths::nativePath(dir);
    std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(native.empty() ? "." : native.c_str()),
                                          &::closedir);
    if (!d) return;
    const int dirFd = ::dirfd(d.get());
    while (const dirent* entry = ::readdir(d.get())) {
        const std::string_view name = entry->d_name;
        if (name.empty() || name.front() == '.' || !matchesMask(name, mask)) continue;
        struct stat st {};
        // Flags of 0 follow a symbolic link, so its target decides type and time. A dangling link,
        // or a file removed since readdir, fails here and is skipped.
        if (::fstatat(dirFd, entry->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
        visit({std::string(name), toLocal(st.st_mtim)});
    }
}

}  // namespace kvd::extract
