// Path text as the settings store it (Windows form, "\" separators) turned into paths that work
// here, and file names matched without regard to letter case. Shared by every layer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kvd::paths {

// "\" becomes "/": C:\Data\ -> C:/Data/, \\HOST\share -> //HOST/share.
std::string nativePath(std::string_view text);

// dir and name joined by exactly one separator; an empty dir gives name.
std::string joinPath(std::string_view dir, std::string_view name);

// The existing entry of dir whose name equals name ignoring ASCII letter case; an exact match
// wins. Empty when there is none or dir cannot be read.
std::optional<std::string> findIgnoringCase(const std::string& dir, std::string_view name);

// The path as this system's users write it, for messages: "\" separators on Windows.
std::string shownPath(std::string_view path);

// Why this system cannot take the path at all (on Windows: longer than its API takes, or not
// UTF-8), for messages; empty when it can. A path it takes may still be missing.
std::string pathFault(std::string_view path);

// The path exists and is a directory (after nativePath); empty text is not.
bool namesExistingDirectory(std::string_view text);

// A file (not a directory) exists at the path (after nativePath).
bool namesExistingFile(std::string_view text);

// Lower-cased ASCII copy, for comparisons that ignore letter case.
std::string asciiLower(std::string_view text);
// The same text but for the letter case of ASCII letters, compared without a copy.
bool equalIgnoringCase(std::string_view a, std::string_view b);

}  // namespace kvd::paths
