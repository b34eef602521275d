// utimensat for the window's tests built with MinGW, which has no such call: sets a file's
// access and modification times (100 ns steps) through the Windows API. Flags are ignored.
#pragma once

#ifdef __cplusplus
#include <windows.h>

#include <cstdint>
#include <ctime>
#include <string>

#ifndef AT_FDCWD
#define AT_FDCWD (-100)
#endif

inline int utimensat(int, const char* path, const timespec times[2], int) {
    const auto toFileTime = [](const timespec& t) {
        // 100 ns intervals since 1601-01-01.
        const std::int64_t ticks =
            (std::int64_t(t.tv_sec) + 11644473600LL) * 10000000LL + t.tv_nsec / 100;
        FILETIME ft;
        ft.dwLowDateTime = DWORD(ticks & 0xFFFFFFFF);
        ft.dwHighDateTime = DWORD(std::uint64_t(ticks) >> 32);
        return ft;
    };
    const int n = MultiByteToWideChar(CP_ACP, 0, path, -1, nullptr, 0);
    std::wstring wide(n > 0 ? n : 1, L'\0');
    MultiByteToWideChar(CP_ACP, 0, path, -1, wide.data(), n);
    HANDLE h = CreateFileW(wide.c_str(), FILE_WRITE_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return -1;
    const FILETIME access = toFileTime(times[0]), write = toFileTime(times[1]);
    const BOOL ok = SetFileTime(h, nullptr, &access, &write);
    CloseHandle(h);
    return ok ? 0 : -1;
}
#endif
