#include "WinPath.h"

#include <windows.h>

namespace kvd::paths::win {

std::wstring toWide(std::string_view utf8) {
    if (utf8.empty()) return {};
    // MB_ERR_INVALID_CHARS makes malformed input fail; without it a replaced character could name
    // a different file.
    const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                        int(utf8.size()), nullptr, 0);
    if (n <= 0) return {};
    std::wstring out(size_t(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()), out.data(),
                          n);
    return out;
}

std::string toUtf8(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0,
                                        nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(size_t(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), out.data(), n, nullptr,
                          nullptr);
    return out;
}

std::optional<std::wstring> widePath(std::string_view path) {
    std::wstring out = toWide(path);
    // Empty output from text that was not empty means invalid UTF-8; an empty path stays a valid,
    // empty result.
    if (out.empty() != path.empty() || out.size() > kMaxPathChars) return std::nullopt;
    for (wchar_t& c : out)
        if (c == L'/') c = L'\\';
    return out;
}

std::string tooLongReason(std::string_view path, size_t limit) {
    if (toWide(path).empty() && !path.empty()) return "the path is not valid UTF-8 text";
    std::string text = "the path is longer than Windows allows (" + std::to_string(limit);
    if (limit < kMaxPathChars)
        text += ", as the names in it need room within " + std::to_string(kMaxPathChars);
    return text + " characters)";
}

std::string systemMessage(uint32_t error) {
    wchar_t* text = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
        reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out = n > 0 ? toUtf8({text, n}) : "error " + std::to_string(error);
    // FormatMessageW allocated the text, so it must be freed with LocalFree.
    if (text) ::LocalFree(text);
    // The final period goes too, so that the text fits inside a longer message.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.'))
        out.pop_back();
    return out;
}

}  // namespace kvd::paths::win
