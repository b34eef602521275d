// The copy's temporaries on Windows. A temporary is marked in use two ways for as long as its
// writer lives: it is held open without FILE_SHARE_DELETE, which other Windows programs' opens
// for deleting meet, and it holds an exclusive byte-range lock, which crosses to Linux programs:
// Wine turns it into a POSIX lock that a Linux copy's whole-file lock test meets (as Samba does
// with its clients' locks under "posix locking"). The sweep
// removes a temporary only when it can open it for deleting and take the lock: one made by a
// Linux copy carries only the lock. The lock lies far past any data, so that the writer's own
// second handle reads the copy back unhindered. The folder's "fd" is a C library descriptor
// over a directory handle (openFolder in WinFolder.cpp); err carries Windows error codes
// (ERROR_BUSY when every name tried was taken or was being removed by a sweep).
#include <io.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "CopyTemporary.h"
#include "WinFolder.h"
#include "WinPath.h"

namespace kvd::extract::detail {

namespace {

constexpr int kCreateAttempts = 8;
constexpr uint64_t kInUseLockOffset = 1ull << 62;

OVERLAPPED inUseLockPlace() {
    OVERLAPPED at{};
    at.Offset = DWORD(kInUseLockOffset);
    at.OffsetHigh = DWORD(kInUseLockOffset >> 32);
    return at;
}

bool lockInUse(HANDLE file, DWORD flags) {
    OVERLAPPED at = inUseLockPlace();
    return ::LockFileEx(file, flags | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
}

bool sameFile(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION x{}, y{};
    return ::GetFileInformationByHandle(a, &x) && ::GetFileInformationByHandle(b, &y) &&
           x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
           x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
}

// The name still leads to the file: no sweep removed it between its creation and its lock.
bool stillNamed(const std::wstring& path, HANDLE file) {
    HANDLE named =
        ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (named == INVALID_HANDLE_VALUE) return false;
    const bool same = sameFile(named, file);
    ::CloseHandle(named);
    return same;
}

void markForDeletion(HANDLE file) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
}

}  // namespace

std::unique_ptr<Temporary> Temporary::create(int dirFd, TemporaryNames& names, size_t index,
                                             int& err) {
    const std::wstring folder = folderPath(dirFd);
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        const std::string name = names.nameFor(index);
        const auto path = folderChild(folder, name);
        if (!path) {
            err = ERROR_FILENAME_EXCED_RANGE;
            return nullptr;
        }
        HANDLE handle =
            ::CreateFileW(path->c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ,
                          nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            const DWORD error = ::GetLastError();
            if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
                err = int(error);
                return nullptr;
            }
        } else if (!lockInUse(handle, LOCKFILE_EXCLUSIVE_LOCK) || !stillNamed(*path, handle)) {
            ::CloseHandle(handle);  // a sweep holds it and removes it
        } else {
            const int fd = ::_open_osfhandle(intptr_t(handle), 0);
            if (fd >= 0) return std::unique_ptr<Temporary>(new Temporary(dirFd, fd, name));
            ::CloseHandle(handle);
            err = ERROR_TOO_MANY_OPEN_FILES;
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
    markForDeletion(HANDLE(::_get_osfhandle(m_fd)));  // gone at the close, still marked till then
    ::_close(m_fd);
}

// Renamed through its own handle, so that the share mode and the lock mark it in use until it
// bears the target's name, then flushed with its metadata before the handle closes.
int Temporary::renameTo(const std::string& target) {
    const auto to = folderChild(folderPath(m_dirFd), target);
    if (!to) return ERROR_FILENAME_EXCED_RANGE;
    const size_t nameBytes = to->size() * sizeof(wchar_t);
    std::vector<unsigned char> info(sizeof(FILE_RENAME_INFO) + nameBytes);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(info.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = DWORD(nameBytes);
    std::memcpy(rename->FileName, to->c_str(), nameBytes);
    const HANDLE handle = HANDLE(::_get_osfhandle(m_fd));
    if (!::SetFileInformationByHandle(handle, FileRenameInfo, rename, DWORD(info.size())))
        return int(::GetLastError());
    const DWORD error = ::FlushFileBuffers(handle) ? 0 : ::GetLastError();
    ::_close(m_fd);
    m_fd = -1;
    return int(error);
}

namespace {

std::vector<std::wstring> temporariesIn(const std::wstring& folder) {
    const std::wstring pattern = folder + L"\\" + paths::win::toWide(TemporaryNames::kPrefix) +
                                 L"*" + paths::win::toWide(TemporaryNames::kSuffix);
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        names.emplace_back(found.cFileName);
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return names;
}

}  // namespace

void removeStaleTemporaries(int dirFd) {
    const std::wstring folder = folderPath(dirFd);
    for (const std::wstring& name : temporariesIn(folder)) {
        // A live Windows writer's share mode refuses this open; a live Linux writer's lock
        // refuses ours; a writer that finds ours gives the name up.
        HANDLE file = ::CreateFileW((folder + L"\\" + name).c_str(), GENERIC_READ | DELETE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) continue;
        if (lockInUse(file, 0)) markForDeletion(file);
        ::CloseHandle(file);
    }
}

}  // namespace kvd::extract::detail
