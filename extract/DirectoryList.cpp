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

LocalDateTime toLocal(time_t seconds) {
    std::tm tm{};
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

int64_t nanoseconds(const timespec& t) {
    return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// The version known of an ordinary file, or null.
const FileVersion* knownVersion(const dirent& entry, const KnownVersions* known) {
    if (!known || entry.d_type != DT_REG) return nullptr;
    const auto found = known->find(std::string_view(entry.d_name));
    return found == known->end() ? nullptr : &found->second;
}

}  // namespace

// Rounds towards the past, so that a time before 1970 keeps a nanosecond part futimens takes.
timespec timespecOf(int64_t ns) {
    int64_t seconds = ns / 1'000'000'000, rest = ns % 1'000'000'000;
    if (rest < 0) {
        rest += 1'000'000'000;
        --seconds;
    }
    return {time_t(seconds), long(rest)};
}

FileVersion versionOf(const struct stat& st) {
    FileVersion v;
    v.size = uint64_t(st.st_size);
    v.regular = S_ISREG(st.st_mode);
    v.identity = uint64_t(st.st_ino);
    v.device = uint64_t(st.st_dev);
    v.modified = nanoseconds(st.st_mtim);
    v.accessed = nanoseconds(st.st_atim);
    v.mode = uint32_t(st.st_mode & 0777);
    return v;
}

void forEachFile(const std::string& dir, std::string_view mask,
                 const std::function<void(const DirEntry&)>& visit, const KnownVersions* known) {
    const Folder d = openListing(dir);
    if (!d) return;
    const int dirFd = ::dirfd(d.get());
    while (const dirent* entry = ::readdir(d.get())) {
        if (!listed(*entry, mask)) continue;
        std::string name(entry->d_name);
        if (const FileVersion* version = knownVersion(*entry, known)) {
            visit({std::move(name), toLocal(timespecOf(version->modified).tv_sec), *version});
            continue;
        }
        struct stat st {};
        if (::fstatat(dirFd, entry->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
        visit({std::move(name), toLocal(st.st_mtim.tv_sec), versionOf(st)});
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
