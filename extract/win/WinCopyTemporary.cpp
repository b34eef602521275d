// The copy's temporaries on Windows. Instead of a lock, a temporary is held open without
// FILE_SHARE_DELETE for as long as its writer lives: a sweep's DeleteFileW then fails with a
// sharing violation on a live one and succeeds on one whose writer has ended. The folder's "fd"
// is a C library descriptor over a directory handle (openFolder in WinFileCopy.cpp); err
// carries Windows error codes (ERROR_BUSY when every name tried was taken).
#include <io.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string_view>
#include <vector>

#include "CopyTemporary.h"
#include "WinFolder.h"

namespace kvd::extract::detail {

namespace {

constexpr std::wstring_view kPrefix = L".kvd-";
constexpr std::wstring_view kSuffix = L".kvdpart";
constexpr int kCreateAttempts = 8;

}  // namespace

TemporaryNames::TemporaryNames() {
    renew();
}

void TemporaryNames::renew() {
    std::random_device random;
    const unsigned long long token = (uint64_t(random()) << 32) ^ random();
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", token);
    m_token = text;
}

std::string TemporaryNames::nameFor(size_t index) const {
    return ".kvd-" + m_token + "-" + std::to_string(index) + ".kvdpart";
}

std::unique_ptr<Temporary> Temporary::create(int dirFd, TemporaryNames& names, size_t index,
                                             int& err) {
    const std::wstring folder = folderPath(dirFd);
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        const std::string name = names.nameFor(index);
        const std::wstring path = folder + L"\\" + std::wstring(name.begin(), name.end());
        HANDLE handle =
            ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ,
                          nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            const int fd = ::_open_osfhandle(intptr_t(handle), 0);
            if (fd >= 0) return std::unique_ptr<Temporary>(new Temporary(dirFd, fd, name));
            ::CloseHandle(handle);
            err = ERROR_TOO_MANY_OPEN_FILES;
            return nullptr;
        }
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            err = int(error);
            return nullptr;
        }
        names.renew();
    }
    err = ERROR_BUSY;
    return nullptr;
}

Temporary::Temporary(int dirFd, int fd, std::string name)
    : m_dirFd(dirFd), m_fd(fd), m_name(std::move(name)) {}

Temporary::~Temporary() {
    if (m_fd < 0) return;
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;  // gone at the close; no sweep could open it meanwhile
    ::SetFileInformationByHandle(HANDLE(::_get_osfhandle(m_fd)), FileDispositionInfo, &disposition,
                                 sizeof disposition);
    ::_close(m_fd);
}

// The handle is closed first (MoveFileExW opens the file itself), then the rename replaces the
// target and, with WRITE_THROUGH, reaches the device before it returns.
int Temporary::renameTo(const std::string& target) {
    const std::wstring folder = folderPath(m_dirFd);
    const std::wstring from = folder + L"\\" + std::wstring(m_name.begin(), m_name.end());
    const auto to = folderChild(folder, target);
    ::_close(m_fd);
    m_fd = -1;
    if (!to) {
        ::DeleteFileW(from.c_str());
        return ERROR_FILENAME_EXCED_RANGE;
    }
    if (::MoveFileExW(from.c_str(), to->c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return 0;
    const DWORD error = ::GetLastError();
    ::DeleteFileW(from.c_str());
    return int(error);
}

void removeStaleTemporaries(int dirFd) {
    const std::wstring folder = folderPath(dirFd);
    const std::wstring pattern =
        folder + L"\\" + std::wstring(kPrefix) + L"*" + std::wstring(kSuffix);
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        names.emplace_back(found.cFileName);
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    // A live writer's handle refuses the delete; an ended one's file goes.
    for (const std::wstring& name : names) ::DeleteFileW((folder + L"\\" + name).c_str());
}

}  // namespace kvd::extract::detail
