// The listing of a folder's files with their local time stamps, on Windows. Names starting with
// "." are left out as on Linux, so that both list the same rows for one folder.
#include <windows.h>

#include <ctime>

#include "ExtractFiles.h"
#include "PathText.h"
#include "WinPath.h"

namespace kvd::extract {

namespace {

// Through the C library's local time, as on Linux, so both agree on the zone and its rules.
LocalDateTime toLocal(const FILETIME& when) {
    constexpr uint64_t kTicksPerSecond = 10'000'000, kUnixEpochTicks = 116'444'736'000'000'000;
    const uint64_t ticks = (uint64_t(when.dwHighDateTime) << 32) | when.dwLowDateTime;
    const time_t seconds = time_t((ticks - kUnixEpochTicks) / kTicksPerSecond);
    std::tm tm{};
    ::localtime_r(&seconds, &tm);
    return {{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday}, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

}  // namespace

// The search gives each entry's time with its name: a known version spares nothing.
void forEachFile(const std::string& dir, std::string_view mask,
                 const std::function<void(const DirEntry&)>& visit, const KnownVersions*) {
    const auto pattern = paths::win::widePath(paths::joinPath(dir.empty() ? "." : dir, "*"));
    if (!pattern) return;
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileExW(pattern->c_str(), FindExInfoBasic, &found,
                                       FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) continue;
        const std::string name = paths::win::toUtf8(found.cFileName);
        if (name.empty() || name.front() == '.' || !matchesMask(name, mask)) continue;
        visit({name, toLocal(found.ftLastWriteTime), std::nullopt});  // no identity here
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
}

// The search gives each entry's kind and time with its name: nothing to spare by not asking.
size_t countFiles(const std::string& dir, std::string_view mask) {
    size_t count = 0;
    forEachFile(dir, mask, [&](const DirEntry&) { ++count; });
    return count;
}

}  // namespace kvd::extract
