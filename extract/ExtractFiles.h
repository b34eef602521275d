// The files of a folder that match a name pattern, as the scan and the file list see them:
// ordinary files only, in the order the file system returns them, each with its last-write time.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Date.h"
#include "FileVersion.h"

namespace kvd::extract {

// A local date and time of day, to the second.
struct LocalDateTime {
    tables::Date date;
    int hour = 0;
    int minute = 0;
    int second = 0;
    auto operator<=>(const LocalDateTime&) const = default;
};

struct DirEntry {
    std::string name;
    LocalDateTime lastWrite;
    std::optional<FileVersion> version;  // where the system told it with the time stamp
};

// Wildcard match ignoring ASCII letter case: "*" any run of characters, "?" exactly one. The
// mask may hold several patterns separated by ";" ("*.cko;*.inh"); any one matching will do.
bool matchesMask(std::string_view name, std::string_view mask);

// The regular files of dir whose names match mask. Left out: names beginning with "." (the
// hidden files of this platform), directories and every other non-regular entry; a symbolic link
// counts as what it points to. File-system order, not sorted. A folder that cannot be read lists
// nothing. The "\" separators of dir are accepted.
std::vector<DirEntry> enumerateFiles(const std::string& dir, std::string_view mask);

// Versions found under some of a folder's names a moment ago, by name.
using KnownVersions = std::map<std::string, FileVersion, std::less<>>;

// The same entries, handed one at a time to visit while the folder is being read. An ordinary
// file that known names is given the version known of it, where the folder tells each entry's
// kind, instead of being looked at again.
void forEachFile(const std::string& dir, std::string_view mask,
                 const std::function<void(const DirEntry&)>& visit,
                 const KnownVersions* known = nullptr);

// How many entries enumerateFiles would give, found without their time stamps where the folder
// tells each entry's kind.
size_t countFiles(const std::string& dir, std::string_view mask);

// The extract files of dir: enumerateFiles with "*.xml".
std::vector<DirEntry> enumerateExtracts(const std::string& dir);

}  // namespace kvd::extract
