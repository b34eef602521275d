// The destination folder on Windows: its check (full paths as Windows users write them: a drive
// letter, \\SERVER\share, A:\; paths too long for the API refused), the descriptor the copy
// holds it by, and the sizes of the sources.
#include <io.h>
#include <windows.h>

#include <cctype>
#include <map>
#include <mutex>

#include "CopyFolder.h"
#include "CopyTemporary.h"
#include "DestinationFolder.h"
#include "PathText.h"
#include "WinFolder.h"
#include "WinPath.h"

namespace kvd::extract::detail {

namespace {

// A destination leaves room for "\" and its first file's temporary name; each file's own path
// and its temporary's are held to the limit as the file is written.
constexpr size_t kLongestDestination =
    paths::win::kMaxPathChars - 1 - TemporaryNames::kShortestName;

// Guards gFolders, which openFolder, folderPath and Fd::reset may use from different threads.
std::mutex gFoldersMutex;
std::map<int, std::wstring> gFolders;  // the open destination folders by descriptor

}  // namespace

Fd::~Fd() {
    reset(-1);
}

void Fd::reset(int fd) {
    if (m_fd >= 0) {
        {
            // The entry goes before the descriptor is closed. Once closed, its number can be given
            // to a folder another thread opens, and a later erase would remove that folder's
            // entry. For a descriptor that is not in the map, erase does nothing.
            std::lock_guard lock(gFoldersMutex);
            gFolders.erase(m_fd);
        }
        ::_close(m_fd);
    }
    m_fd = fd;
}

// Returns a copy, since the entry may be erased as soon as the lock is released. An unknown
// descriptor gives an empty path.
std::wstring folderPath(int dirFd) {
    std::lock_guard lock(gFoldersMutex);
    const auto found = gFolders.find(dirFd);
    return found == gFolders.end() ? std::wstring() : found->second;
}

// The limit is checked on the joined path: "C:\Data" and "A.DBF" make 7 + 1 + 5 = 13 characters.
std::optional<std::wstring> folderChild(const std::wstring& folder, std::string_view name) {
    std::wstring path = folder;
    if (path.empty() || path.back() != L'\\') path += L'\\';
    path += paths::win::toWide(name);
    if (path.size() > paths::win::kMaxPathChars) return std::nullopt;
    return path;
}

int openFolder(const std::string& path) {
    const auto wide = paths::win::widePath(path);
    if (!wide) return -1;
    // CreateFileW opens a directory only with FILE_FLAG_BACKUP_SEMANTICS. The share flags let
    // other programs go on working in the folder.
    HANDLE dir = ::CreateFileW(wide->c_str(), FILE_LIST_DIRECTORY,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (dir == INVALID_HANDLE_VALUE) return -1;
    // On success the descriptor owns the handle and closes it with itself, so only the failure
    // below closes it directly.
    const int fd = ::_open_osfhandle(intptr_t(dir), 0);
    if (fd < 0) {
        ::CloseHandle(dir);
        return -1;
    }
    // Stored without a trailing "\", because verify adds one itself when it builds the temporary's
    // path.
    std::wstring folder = *wide;
    while (folder.size() > 3 && folder.back() == L'\\') folder.pop_back();
    if (folder.back() == L'\\') folder.pop_back();  // "A:\" -> "A:", joined as "A:\name"
    std::lock_guard lock(gFoldersMutex);
    gFolders[fd] = folder;
    return fd;
}

// Each rename was written through to the device as it was made.
std::string syncFolder(int dirFd) {
    (void)dirFd;
    return {};
}

namespace {

bool isDriveRoot(std::string_view path) {
    return path.size() == 3 && std::isalpha(static_cast<unsigned char>(path[0])) &&
           path[1] == ':' && path[2] == '/';
}

// Expects "/" separators. "C:/Data" and "//HOST/share" pass; "C:Data", which depends on the
// drive's current folder, "/Data" and "//HOST" do not.
bool isFullPath(std::string_view path) {
    const bool drive = path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) &&
                       path[1] == ':' && path[2] == '/';
    const bool share = path.size() > 2 && path[0] == '/' && path[1] == '/' &&
                       path.find('/', 2) != std::string_view::npos;
    return drive || share;
}

// The parent of "A:/x" is cut to "A:", which would mean the drive's current folder, so the "/" is
// put back. The path must contain a "/", as isFullPath has ensured.
std::string parentOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string parent = path.substr(0, slash);
    return parent.size() == 2 && parent[1] == ':' ? parent + "/" : parent;
}

}  // namespace

Destination prepareDestination(const std::string& text) {
    if (text.empty()) return {{}, "no destination folder is set"};
    std::string path = paths::nativePath(text);
    if (!isFullPath(path)) return {{}, "\"" + text + "\" is not a full path"};
    while (path.size() > 1 && path.back() == '/' && !isDriveRoot(path)) path.pop_back();
    const auto wide = paths::win::widePath(path);
    if (!wide) return {{}, "\"" + text + "\": " + paths::win::tooLongReason(text)};
    if (wide->size() > kLongestDestination)
        return {{}, "\"" + text + "\": " + paths::win::tooLongReason(text, kLongestDestination)};

    const DWORD attributes = ::GetFileAttributesW(wide->c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) return {path, {}};
        return {{}, "\"" + paths::shownPath(path) + "\" is not a folder"};
    }
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
        return {{}, "\"" + paths::shownPath(path) + "\": " + reasonFor(error)};
    if (isDriveRoot(path)) return {{}, "the drive \"" + paths::shownPath(path) + "\" is not there"};
    const std::string parent = parentOf(path);
    if (!paths::namesExistingDirectory(parent))
        return {{}, "its parent folder \"" + paths::shownPath(parent) + "\" does not exist"};
    if (!::CreateDirectoryW(wide->c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
        return {{},
                "the folder \"" + paths::shownPath(path) +
                    "\" cannot be made: " + reasonFor(::GetLastError())};
    return {path, {}};
}

}  // namespace kvd::extract::detail
