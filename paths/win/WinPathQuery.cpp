// The path questions that ask the file system, and paths as messages show them, on Windows:
// names compare without regard to letter case there already, and a folder may be given with its
// trailing "\" ("A:\").
#include <windows.h>

#include <algorithm>

#include "PathText.h"
#include "WinPath.h"

namespace kvd::paths {

namespace {

DWORD attributesOf(std::string_view text) {
    if (text.empty()) return INVALID_FILE_ATTRIBUTES;
    const auto wide = win::widePath(nativePath(text));
    return wide ? ::GetFileAttributesW(wide->c_str()) : INVALID_FILE_ATTRIBUTES;
}

}  // namespace

std::optional<std::string> findIgnoringCase(const std::string& dir, std::string_view name) {
    if (namesExistingFile(joinPath(dir, name))) return std::string(name);
    const auto pattern = win::widePath(joinPath(dir.empty() ? "." : dir, "*"));
    if (!pattern) return std::nullopt;
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileW(pattern->c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return std::nullopt;
    const std::string wanted = asciiLower(name);
    std::optional<std::string> match;
    do {
        const std::string entry = win::toUtf8(found.cFileName);
        if (asciiLower(entry) == wanted) match = entry;
    } while (!match && ::FindNextFileW(search, &found));
    ::FindClose(search);
    return match;
}

std::string shownPath(std::string_view path) {
    std::string out(path);
    std::replace(out.begin(), out.end(), '/', '\\');
    return out;
}

std::string pathFault(std::string_view path) {
    return win::widePath(nativePath(path)) ? std::string() : win::tooLongReason(path);
}

bool namesExistingDirectory(std::string_view text) {
    const DWORD attributes = attributesOf(text);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool namesExistingFile(std::string_view text) {
    const DWORD attributes = attributesOf(text);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace kvd::paths
