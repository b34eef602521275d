/*
 * Turns path text into one form with "/" separators and folds letter case for comparing names.
 * Only A to Z are folded, so the bytes of UTF-8 characters pass unchanged.
 */
#include "PathText.h"

#include <algorithm>

namespace kvd::paths {

std::string nativePath(std::string_view text) {
    std::string out(text);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

std::string joinPath(std::string_view dir, std::string_view name) {
    std::string out = nativePath(dir);
    if (out.empty()) return std::string(name);
    // "C:\Data" and "C:\Data\" both give "C:/Data/" before the name is added.
    if (out.back() != '/') out.push_back('/');
    out.append(name);
    return out;
}

namespace {

char lowered(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

}  // namespace

std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lowered(c);
    return out;
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lowered(a[i]) != lowered(b[i])) return false;
    return true;
}

}  // namespace kvd::paths
