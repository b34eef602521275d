// Windows only: the UTF-8 paths every layer passes around turned into the UTF-16 paths the
// Windows API takes, and the API's error codes into words.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kvd::paths::win {

// The longest path the plain Windows API takes without the \\?\ prefix, without its final NUL.
constexpr size_t kMaxPathChars = 259;

// path with "/" turned into "\"; empty when it is no valid UTF-8 or is longer than
// kMaxPathChars (tooLongReason() says so to the user).
std::optional<std::wstring> widePath(std::string_view path);
// limit: where the path must leave room for names below it (a folder), the most it may have.
std::string tooLongReason(std::string_view path, size_t limit = kMaxPathChars);

std::wstring toWide(std::string_view utf8);
std::string toUtf8(std::wstring_view wide);

// The system's text for an error code (GetLastError), without its trailing line break.
std::string systemMessage(uint32_t error);

}  // namespace kvd::paths::win
