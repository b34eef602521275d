// Windows implementation of File: positioned ReadFile/WriteFile, LockFileEx byte-range locks and
// the share modes Windows xBase programs open tables with (deny none for a shared open, deny
// read and write for an exclusive one). Windows decides the share mode when the file is opened,
// but the engine names it only afterwards (tryShareLock), so an open starts in deny-none and an
// exclusive share lock reopens the file denying everyone; an open refused by another program's
// share mode is kept pending, and its share lock answers "in use" until the other one closes.
#include <windows.h>

#include <algorithm>
#include <map>
#include <utility>

#include "PathText.h"
#include "TableError.h"
#include "WinPath.h"
#include "io/File.h"

namespace kvd::tables::io {
namespace {

using paths::win::systemMessage;

[[noreturn]] void fail(const std::string& path, const std::string& what, DWORD error) {
    const std::string message = paths::shownPath(path) + ": " + what + ": " + systemMessage(error);
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        throw NotFoundError(message);
    throw TableError(message);
}

OVERLAPPED at(uint64_t offset) {
    OVERLAPPED o{};
    o.Offset = DWORD(offset);
    o.OffsetHigh = DWORD(offset >> 32);
    return o;
}

constexpr DWORD kShareNone = FILE_SHARE_READ | FILE_SHARE_WRITE;  // what "deny none" lets in

bool refusedByShareMode(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

class WinFile final : public File {
public:
    WinFile(std::string path, std::wstring wide, DWORD access)
        : m_path(std::move(path)), m_wide(std::move(wide)), m_access(access) {}
    ~WinFile() override { closeHandle(); }
    WinFile(const WinFile&) = delete;
    WinFile& operator=(const WinFile&) = delete;

    // Opens with the share mode; false when another open's share mode refuses it.
    bool reopen(DWORD share, DWORD disposition, const char* what) {
        closeHandle();
        m_handle = ::CreateFileW(m_wide.c_str(), m_access, share, nullptr, disposition,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
        if (m_handle != INVALID_HANDLE_VALUE) {
            m_share = share;
            return true;
        }
        const DWORD error = ::GetLastError();
        if (refusedByShareMode(error)) return false;
        fail(m_path, what, error);
    }

    void adopt(HANDLE handle) {
        m_handle = handle;
        m_share = kShareNone;
    }

    const std::string& path() const override { return m_path; }

    uint64_t size() const override {
        LARGE_INTEGER n{};
        if (!::GetFileSizeEx(handle(), &n))
            fail(m_path, "cannot read the file size", ::GetLastError());
        return uint64_t(n.QuadPart);
    }

    void readAt(uint64_t offset, void* buffer, size_t n) const override {
        if (readUpTo(offset, buffer, n) != n)
            throw TableError(paths::shownPath(m_path) + ": unexpected end of file at offset " +
                             std::to_string(offset));
    }

    size_t readUpTo(uint64_t offset, void* buffer, size_t n) const override {
        auto* out = static_cast<char*>(buffer);
        size_t done = 0;
        while (done < n) {
            OVERLAPPED o = at(offset + done);
            DWORD got = 0;
            const DWORD want = DWORD(std::min<size_t>(n - done, 1u << 30));
            if (!::ReadFile(handle(), out + done, want, &got, &o)) {
                const DWORD error = ::GetLastError();
                if (error == ERROR_HANDLE_EOF) break;
                fail(m_path, "read failed at offset " + std::to_string(offset + done), error);
            }
            if (got == 0) break;
            done += got;
        }
        return done;
    }

    void writeAt(uint64_t offset, const void* data, size_t n) override {
        const auto* in = static_cast<const char*>(data);
        while (n > 0) {
            OVERLAPPED o = at(offset);
            DWORD put = 0;
            const DWORD want = DWORD(std::min<size_t>(n, 1u << 30));
            if (!::WriteFile(handle(), in, want, &put, &o))
                fail(m_path, "write failed at offset " + std::to_string(offset), ::GetLastError());
            in += put;
            offset += put;
            n -= put;
        }
    }

    void truncate(uint64_t newSize) override {
        FILE_END_OF_FILE_INFO end{};
        end.EndOfFile.QuadPart = LONGLONG(newSize);
        if (!::SetFileInformationByHandle(handle(), FileEndOfFileInfo, &end, sizeof end))
            fail(m_path, "cannot set the file size", ::GetLastError());
    }

    void sync() override {
        if (!::FlushFileBuffers(handle())) fail(m_path, "flush to disk failed", ::GetLastError());
    }

    // Windows locks do not merge as POSIX ones do: the same byte locked twice by one handle is
    // refused (exclusive) or stacked (shared), and an unlock must name a range locked before.
    // The ranges held are kept here so that locking again, changing the kind and unlocking
    // behave as the engine expects them to on POSIX.
    bool tryLock(uint64_t offset, uint64_t length, LockKind kind) override {
        const auto key = std::make_pair(offset, length);
        const auto held = m_held.find(key);
        if (held != m_held.end()) {
            if (held->second == kind) return true;
            if (kind == LockKind::Shared) {  // down: the shared lock first, then the exclusive off
                if (!lockRange(offset, length, LockKind::Shared)) return false;
                unlockRange(offset, length);
                held->second = kind;
                return true;
            }
            unlockRange(offset, length);  // up: Windows cannot change a lock in place
            m_held.erase(held);
            if (!lockRange(offset, length, kind)) {
                if (lockRange(offset, length, LockKind::Shared)) m_held[key] = LockKind::Shared;
                return false;
            }
            m_held[key] = kind;
            return true;
        }
        if (!lockRange(offset, length, kind)) return false;
        m_held[key] = kind;
        return true;
    }

    void unlock(uint64_t offset, uint64_t length) override {
        const auto held = m_held.find(std::make_pair(offset, length));
        if (held == m_held.end()) return;
        m_held.erase(held);
        unlockRange(offset, length);
    }

    bool tryShareLock(LockKind kind) override {
        const DWORD wanted = kind == LockKind::Exclusive ? 0 : kShareNone;
        if (m_handle != INVALID_HANDLE_VALUE && m_share == wanted) return true;
        if (!m_held.empty())
            throw TableError(paths::shownPath(m_path) + ": share mode changed while locked");
        if (reopen(wanted, OPEN_EXISTING, "cannot open")) return true;
        // Refused: keep a deny-none handle when one can be had, so the file stays usable.
        if (wanted == 0) reopen(kShareNone, OPEN_EXISTING, "cannot open");
        return false;
    }

private:
    HANDLE handle() const {
        if (m_handle == INVALID_HANDLE_VALUE)
            throw TableError(paths::shownPath(m_path) +
                             ": cannot open: " + systemMessage(ERROR_SHARING_VIOLATION));
        return m_handle;
    }

    void closeHandle() {
        if (m_handle != INVALID_HANDLE_VALUE) ::CloseHandle(m_handle);
        m_handle = INVALID_HANDLE_VALUE;
    }

    bool lockRange(uint64_t offset, uint64_t length, LockKind kind) {
        OVERLAPPED o = at(offset);
        const DWORD flags =
            LOCKFILE_FAIL_IMMEDIATELY | (kind == LockKind::Exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
        if (::LockFileEx(handle(), flags, 0, DWORD(length), DWORD(length >> 32), &o)) return true;
        const DWORD error = ::GetLastError();
        if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return false;
        fail(m_path, "lock failed", error);
    }

    void unlockRange(uint64_t offset, uint64_t length) {
        OVERLAPPED o = at(offset);
        if (!::UnlockFileEx(handle(), 0, DWORD(length), DWORD(length >> 32), &o) &&
            ::GetLastError() != ERROR_NOT_LOCKED)
            fail(m_path, "unlock failed", ::GetLastError());
    }

    std::string m_path;
    std::wstring m_wide;
    DWORD m_access;
    HANDLE m_handle = INVALID_HANDLE_VALUE;
    DWORD m_share = kShareNone;
    std::map<std::pair<uint64_t, uint64_t>, LockKind> m_held;
};

std::wstring wideOrThrow(const std::string& path, const char* what) {
    const auto wide = paths::win::widePath(path);
    if (!wide)
        throw TableError(paths::shownPath(path) + ": " + what + ": " +
                         paths::win::tooLongReason(path));
    return *wide;
}

bool isDirectory(const std::wstring& wide) {
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

std::unique_ptr<File> openFile(const std::string& path, OpenMode mode) {
    std::wstring wide = wideOrThrow(path, "cannot open");
    if (isDirectory(wide)) fail(path, "cannot open", ERROR_DIRECTORY);
    const DWORD access = GENERIC_READ | (mode == OpenMode::ReadWrite ? GENERIC_WRITE : 0);
    auto file = std::make_unique<WinFile>(path, std::move(wide), access);
    file->reopen(kShareNone, OPEN_EXISTING, "cannot open");  // refused: pending, see the top
    return file;
}

// likePath is not needed here: a new file takes its access rights from the folder's
// inheritable ones, which the table's other files got the same way.
std::unique_ptr<File> createFile(const std::string& path, const std::string& likePath) {
    (void)likePath;
    std::wstring wide = wideOrThrow(path, "cannot create");
    auto file = std::make_unique<WinFile>(path, std::move(wide), GENERIC_READ | GENERIC_WRITE);
    if (!file->reopen(kShareNone, CREATE_NEW, "cannot create"))
        fail(path, "cannot create", ERROR_SHARING_VIOLATION);
    return file;
}

std::unique_ptr<File> openOrCreateFile(const std::string& path, const std::string& likePath) {
    (void)likePath;
    std::wstring wide = wideOrThrow(path, "cannot open");
    auto file = std::make_unique<WinFile>(path, std::move(wide), GENERIC_READ | GENERIC_WRITE);
    file->reopen(kShareNone, OPEN_ALWAYS, "cannot open");
    return file;
}

// Windows has no file without a name, so the scratch file is named in the user's temporary
// folder (local, and out of the shared table folder where other programs would see it) and
// deleted by the system when its handle closes, also when the program dies. directory is the
// fallback when that folder cannot be used.
// A folder's rights on Windows are known only by trying; the group of writes that makes the
// journal names the folder if it fails.
bool canCreateBeside(const std::string&) {
    return true;
}

// NTFS keeps a new file's name in its own log: there is no folder to flush.
void syncFolderOf(const std::string&) {}

std::unique_ptr<File> createTemporaryFile(const std::string& directory) {
    const std::string dir = directory.empty() ? "." : directory;
    wchar_t temp[MAX_PATH + 1] = {};
    const DWORD tempLength = ::GetTempPathW(MAX_PATH + 1, temp);
    std::wstring folder = tempLength > 0 && tempLength <= MAX_PATH
                              ? std::wstring(temp, tempLength)
                              : wideOrThrow(dir, "cannot create a temporary file");
    wchar_t name[MAX_PATH + 1] = {};
    if (::GetTempFileNameW(folder.c_str(), L"kvd", 0, name) == 0) {
        folder = wideOrThrow(dir, "cannot create a temporary file");
        if (::GetTempFileNameW(folder.c_str(), L"kvd", 0, name) == 0)
            fail(dir, "cannot create a temporary file", ::GetLastError());
    }
    HANDLE handle = ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        ::DeleteFileW(name);
        fail(dir, "cannot create a temporary file", error);
    }
    auto file = std::make_unique<WinFile>(dir + " (temporary file)", name, 0);
    file->adopt(handle);
    return file;
}

}  // namespace kvd::tables::io
