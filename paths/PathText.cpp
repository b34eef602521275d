#include "PathText.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

namespace kvd::paths {

std::string nativePath(std::string_view text) {
    std::string out(text);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

std::string joinPath(std::string_view dir, std::string_view name) {
    std::string out = nativePath(dir);
    if (out.empty()) return std::string(name);
    if (out.back() != '/') out.push_back('/');
    out.append(name);
    return out;
}

std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

std::optional<std::string> findIgnoringCase(const std::string& dir, std::string_view name) {
    const std::string native = nativePath(dir);
    if (namesExistingFile(joinPath(native, name))) return std::string(name);
    std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(native.empty() ? "." : native.c_str()),
                                          &::closedir);
    if (!d) return std::nullopt;
    const std::string wanted = asciiLower(name);
    while (dirent* entry = ::readdir(d.get())) {
        if (asciiLower(entry->d_name) == wanted) return std::string(entry->d_name);
    }
    return std::nullopt;
}

bool namesExistingDirectory(std::string_view text) {
    if (text.empty()) return false;
    struct stat st {};
    return ::stat(nativePath(text).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool namesExistingFile(std::string_view text) {
    if (text.empty()) return false;
    struct stat st {};
    return ::stat(nativePath(text).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace kvd::paths
