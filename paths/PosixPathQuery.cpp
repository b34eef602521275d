// The path questions that ask the file system, and paths as messages show them, on POSIX.
#include <dirent.h>
#include <sys/stat.h>

#include <memory>

#include "PathText.h"

namespace kvd::paths {

std::optional<std::string> findIgnoringCase(const std::string& dir, std::string_view name) {
    const std::string native = nativePath(dir);
    // An exact name needs no scan of the folder. Only regular files count here; a folder is still
    // found by the loop below.
    if (namesExistingFile(joinPath(native, name))) return std::string(name);
    std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(native.empty() ? "." : native.c_str()),
                                          &::closedir);
    if (!d) return std::nullopt;
    const std::string wanted = asciiLower(name);
    // The order of readdir is not defined, so of two names that differ only in case either may be
    // returned.
    while (dirent* entry = ::readdir(d.get())) {
        if (asciiLower(entry->d_name) == wanted) return std::string(entry->d_name);
    }
    return std::nullopt;
}

std::string shownPath(std::string_view path) {
    return std::string(path);
}

std::string pathFault(std::string_view) {
    return {};
}

bool namesExistingDirectory(std::string_view text) {
    if (text.empty()) return false;
    struct stat st {};
    // stat follows symbolic links, so a link to a directory counts as one.
    return ::stat(nativePath(text).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool namesExistingFile(std::string_view text) {
    if (text.empty()) return false;
    struct stat st {};
    return ::stat(nativePath(text).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace kvd::paths
