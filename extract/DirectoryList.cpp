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

LocalDateTime toLocal(const timespec& when) {
    std::tm tm{};
    const time_t seconds = when.tv_sec;
    ::localtime_r(&seconds, &tm);
    return {{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday}, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

using Folder = std::unique_ptr<DIR, int (*)(DIR*)>;

Folder openListing(const std::string& dir) {
    const std::string native = paths::nativePath(dir);
    return Folder(::opendir(native.empty() ? "." : native.c_str()), &::closedir);
}

bool listed(const dirent& entry, std::string_view mask) {
    const std::string_view name = entry.d_name;
    return !name.empty() && name.front() != '.' && matchesMask(name, mask);
}

}  // namespace

void forEachFile(const std::string& dir, std::string_view mask,
                 const std::function<void(const DirEntry&)>& visit) {
    const Folder d = openListing(dir);
    if (!d) return;
    const int dirFd = ::dirfd(d.get());
    while (const dirent* entry = ::readdir(d.get())) {
        if (!listed(*entry, mask)) continue;
        struct stat st {};
        if (::fstatat(dirFd, entry->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
        visit({std::string(entry->d_name), toLocal(st.st_mtim)});
    }
}

// A link, or an entry of a file system that does not say its kind, is looked at; a plain file
// or a folder is known from the listing.
size_t countFiles(const std::string& dir, std::string_view mask) {
    const Folder d = openListing(dir);
    if (!d) return 0;
    const int dirFd = ::dirfd(d.get());
    size_t count = 0;
    while (const dirent* entry = ::readdir(d.get())) {
        if (!listed(*entry, mask) || entry->d_type == DT_DIR) continue;
        struct stat st {};
        if (entry->d_type == DT_REG ||
            (::fstatat(dirFd, entry->d_name, &st, 0) == 0 && S_ISREG(st.st_mode)))
            ++count;
    }
    return count;
}

}  // namespace kvd::extract
