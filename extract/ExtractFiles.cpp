/*
 * Decides which names a ";"-separated mask accepts, and gathers a folder's matching files by
 * having forEachFile hand over its entries one by one.
 */
#include "ExtractFiles.h"

namespace kvd::extract {

namespace {

char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// Iterative wildcard match with one backtrack point, linear in practice.
bool matchesPattern(std::string_view name, std::string_view pattern) {
    size_t n = 0, p = 0, starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() &&
                   (pattern[p] == '?' || lowerAscii(pattern[p]) == lowerAscii(name[n]))) {
            ++p;
            ++n;
        } else if (starP != std::string_view::npos) {
            // The latest "*" takes one more character and the rest is retried: "*.xml" on
            // "a.b.xml" fails at "b" against "x", so the star grows until the second "." fits.
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace

// Access time and mode are left out, since reading a file or changing its permissions leaves its
// content alone.
bool sameVersion(const FileVersion& a, const FileVersion& b) {
    return a.size == b.size && a.modified == b.modified && a.identity == b.identity &&
           a.device == b.device;
}

bool matchesMask(std::string_view name, std::string_view mask) {
    while (true) {
        const size_t end = mask.find(';');
        const std::string_view pattern = mask.substr(0, end);
        // An empty piece, as after the ";" in "*.cko;", is skipped, so an empty mask matches no
        // name.
        if (!pattern.empty() && matchesPattern(name, pattern)) return true;
        if (end == std::string_view::npos) return false;
        mask.remove_prefix(end + 1);
    }
}

std::vector<DirEntry> enumerateFiles(const std::string& dir, std::string_view mask) {
    std::vector<DirEntry> entries;
    forEachFile(dir, mask, [&](const DirEntry& entry) { entries.push_back(entry); });
    return entries;
}

std::vector<DirEntry> enumerateExtracts(const std::string& dir) {
    return enumerateFiles(dir, "*.xml");
}

}  // namespace kvd::extract
