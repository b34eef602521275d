// The copy's folder and files on Windows: sources read while other programs keep them open,
// temporaries flushed with FlushFileBuffers (Windows has no flush of a whole file system a
// program may call, so each file is flushed), read back through a second, unbuffered handle
// (from the device, not the cache) and renamed through their own handle, then flushed, so that
// the rename is on the device when it returns and the folder needs no flush of its own.
#include <io.h>
#include <windows.h>

#include "CopyFolder.h"
#include "CopyTemporary.h"
#include "DestinationFolder.h"
#include "WinFolder.h"
#include "WinPath.h"

namespace kvd::extract::detail {

std::string reasonFor(unsigned long error) {
    switch (error) {
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return "the destination is full";
        case ERROR_ACCESS_DENIED:
            return "permission denied";
        case ERROR_WRITE_PROTECT:
            return "the destination is read-only";
        case ERROR_FILE_TOO_LARGE:
            return "the file is too large for the destination";
        case ERROR_BUSY:
            return "the destination is in use by another copy";
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return "the file in the destination is in use by another program";
        case ERROR_FILENAME_EXCED_RANGE:
            return paths::win::tooLongReason({});
        default:
            return paths::win::systemMessage(error);
    }
}

namespace {

std::string sourceReason(DWORD error) {
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        return "the source file is missing";
    if (error == ERROR_ACCESS_DENIED) return "permission denied reading the source";
    if (error == ERROR_SHARING_VIOLATION) return "another program keeps the source locked";
    return "the source cannot be read: " + paths::win::systemMessage(error);
}

int64_t ticks(const FILETIME& t) {
    return int64_t((uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}

FILETIME filetime(int64_t ticks) {
    return {DWORD(uint64_t(ticks)), DWORD(uint64_t(ticks) >> 32)};
}

bool versionOf(HANDLE file, FileVersion& v) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file, &info)) return false;
    v.size = (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    v.regular = !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    v.identity = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    v.device = info.dwVolumeSerialNumber;
    v.modified = ticks(info.ftLastWriteTime);
    v.accessed = ticks(info.ftLastAccessTime);
    return true;
}

// Reads until the buffer is full or the file ends; the error code on a failure.
DWORD readFull(HANDLE file, unsigned char* buffer, size_t size, size_t& got) {
    got = 0;
    while (got < size) {
        DWORD n = 0;
        if (!::ReadFile(file, buffer + got, DWORD(size - got), &n, nullptr)) {
            const DWORD error = ::GetLastError();
            return error == ERROR_HANDLE_EOF ? 0 : error;
        }
        if (n == 0) break;
        got += n;
    }
    return 0;
}

class Handle {
public:
    explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : m_h(h) {}
    ~Handle() {
        if (valid()) ::CloseHandle(m_h);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return m_h; }
    bool valid() const { return m_h != INVALID_HANDLE_VALUE; }

private:
    HANDLE m_h;
};

// Other programs (the property-management system itself) may hold the source open for writing.
HANDLE openShared(const std::wstring& path) {
    return ::CreateFileW(path.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

class WinSource final : public SourceFile {
public:
    WinSource(HANDLE handle, const FileVersion& version) : m_handle(handle), m_version(version) {}
    const FileVersion& version() const override { return m_version; }
    Fault read(unsigned char* buffer, size_t size, size_t& got) override {
        const DWORD error = readFull(m_handle.get(), buffer, size, got);
        return error == 0 ? Fault() : sourceReason(error);
    }

private:
    Handle m_handle;
    FileVersion m_version;
};

class WinTemporary final : public TemporaryFile {
public:
    WinTemporary(std::unique_ptr<Temporary> temp, std::wstring path)
        : m_temp(std::move(temp)), m_path(std::move(path)) {}
    Fault write(const unsigned char* data, size_t n) override {
        while (n > 0) {
            DWORD written = 0;
            if (!::WriteFile(handle(), data, DWORD(n), &written, nullptr))
                return reasonFor(::GetLastError());
            data += written;
            n -= written;
        }
        return {};
    }
    // Each window is flushed in full as the file grows.
    Fault push(uint64_t) override { return flush(); }
    Fault stamp(const FileVersion& source) override {
        const FILETIME accessed = filetime(source.accessed), modified = filetime(source.modified);
        return ::SetFileTime(handle(), nullptr, &accessed, &modified) ? Fault()
                                                                      : reasonFor(::GetLastError());
    }
    Fault flush() override {
        return ::FlushFileBuffers(handle()) ? Fault() : reasonFor(::GetLastError());
    }
    void dropCache() override {}
    // The unbuffered handle is opened at the first read; where it cannot be, the temporary's
    // own handle reads from the start. One read a call: after a short one the unbuffered
    // handle's position is off the sector boundary a further read would need.
    Fault readBack(unsigned char* buffer, size_t size, size_t& got) override {
        if (!m_readingBack) {
            m_readingBack = true;
            const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
            m_back = std::make_unique<Handle>(
                ::CreateFileW(m_path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                              FILE_FLAG_NO_BUFFERING | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
            LARGE_INTEGER start{};
            if (!m_back->valid()) ::SetFilePointerEx(handle(), start, nullptr, FILE_BEGIN);
        }
        DWORD n = 0;
        got = 0;
        if (!::ReadFile(m_back->valid() ? m_back->get() : handle(), buffer, DWORD(size), &n,
                        nullptr) &&
            ::GetLastError() != ERROR_HANDLE_EOF)
            return reasonFor(::GetLastError());
        got = n;
        return {};
    }
    Fault renameTo(const std::string& target) override {
        m_back.reset();
        const int err = m_temp->renameTo(target);
        return err == 0 ? Fault() : reasonFor(DWORD(err));
    }

private:
    HANDLE handle() const { return HANDLE(::_get_osfhandle(m_temp->fd())); }
    std::unique_ptr<Temporary> m_temp;
    std::wstring m_path;
    bool m_readingBack = false;
    std::unique_ptr<Handle> m_back;
};

class WinCopyFolder final : public CopyFolder {
public:
    explicit WinCopyFolder(int dirFd) : m_dir(dirFd), m_path(folderPath(dirFd)) {}
    // The version is read from the open handle, whatever was known before.
    std::unique_ptr<SourceFile> openSource(const std::string& path, const FileVersion*,
                                           Fault& fault) override {
        const auto wide = paths::win::widePath(path);
        if (!wide) {
            fault = paths::win::tooLongReason(path);
            return nullptr;
        }
        HANDLE handle = openShared(*wide);
        FileVersion version;
        if (handle == INVALID_HANDLE_VALUE || !versionOf(handle, version)) {
            fault = sourceReason(::GetLastError());
            if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
            return nullptr;
        }
        return std::make_unique<WinSource>(handle, version);
    }
    bool versionUnder(const std::string& path, FileVersion& version) override {
        const auto wide = paths::win::widePath(path);
        if (!wide) return false;
        Handle source(openShared(*wide));
        return source.valid() && versionOf(source.get(), version);
    }
    Fault nameFault(const std::string& name) override {
        return folderChild(m_path, name) ? Fault() : reasonFor(ERROR_FILENAME_EXCED_RANGE);
    }
    bool holdsFolder(const std::string& name) override {
        const auto path = folderChild(m_path, name);
        const DWORD attributes =
            path ? ::GetFileAttributesW(path->c_str()) : INVALID_FILE_ATTRIBUTES;
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    }
    std::unique_ptr<TemporaryFile> createTemporary(size_t index, const FileVersion&,
                                                   Fault& fault) override {
        int err = 0;
        auto temp = Temporary::create(m_dir.get(), m_names, index, err);
        if (!temp) {
            fault = reasonFor(DWORD(err));
            return nullptr;
        }
        std::wstring path = *folderChild(m_path, temp->name());
        return std::make_unique<WinTemporary>(std::move(temp), std::move(path));
    }
    std::optional<Fault> flushFileSystem() override { return std::nullopt; }
    Fault syncRenames() override { return syncFolder(m_dir.get()); }
    void removeStaleTemporaries() override { detail::removeStaleTemporaries(m_dir.get()); }

private:
    Fd m_dir;
    std::wstring m_path;
    TemporaryNames m_names;
};

}  // namespace

std::unique_ptr<CopyFolder> folderOver(int dirFd) {
    return std::make_unique<WinCopyFolder>(dirFd);
}

}  // namespace kvd::extract::detail
