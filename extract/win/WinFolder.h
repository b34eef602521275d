// Windows only, private to the copy: the destination folder behind the descriptor the copy
// passes around (a C library descriptor over a directory handle) and the names in it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kvd::extract::detail {

// A Windows error code as the copy's messages say it.
std::string reasonFor(unsigned long error);

// The folder's path as openFolder was given it, with "\" separators.
std::wstring folderPath(int dirFd);
// folder\name; empty when it would be longer than the Windows API takes.
std::optional<std::wstring> folderChild(const std::wstring& folder, std::string_view name);

}  // namespace kvd::extract::detail
