/*
 * Judges one settings value before it is stored and answers with the value to store, a refusal or
 * a warning. checkSettingsField picks the rule by field name. The path rules ask the file system
 * what is there now, so the same value can be judged differently on another day. A refusal is for
 * a value that must not be stored; a warning lets it through and tells what will go wrong later.
 */
#include "SettingsRules.h"

#include <cctype>

#include "CopyRun.h"
#include "DateText.h"
#include "PathText.h"
#include "Table.h"

namespace kvd::copytool {

namespace {

// Changes a to z only; other bytes, such as those of accented letters, stay as they are.
std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return text;
}

std::string shown(const std::string& text) {
    return "\"" + text + "\"";
}

bool isDriveLetterPath(const std::string& native) {
    // std::isalpha is undefined for negative values, which a plain char above 127 can be, hence
    // the cast.
    return native.size() >= 2 && std::isalpha(static_cast<unsigned char>(native[0])) &&
           native[1] == ':';
}

// A path a later run finds from whatever folder it starts in, as the copy reads a destination:
// on Windows a drive's "X:\" or a "\\server\share" name, here one from "/".
bool isFullPath(const std::string& native) {
#ifdef _WIN32
    // The slash is required because "C:data" is relative to the current folder of drive C.
    const bool drive = isDriveLetterPath(native) && native.size() >= 3 && native[2] == '/';
    // A server name alone is not enough: "//server" has no slash after position 2,
    // "//server/share" has.
    const bool share = native.size() > 2 && native.compare(0, 2, "//") == 0 &&
                       native.find('/', 2) != std::string::npos;
    return drive || share;
#else
    return !native.empty() && native.front() == '/';
#endif
}

// No Windows path holds a quote: it is what is left of a final \" on the command line.
std::string quoteFault(const std::string& text) {
    if (text.find('"') == std::string::npos) return "";
    return shown(text) +
           " holds a '\"': on the Windows command line a final \\\" is a quote, not the end of "
           "the value; write the folder without its last \\, or without quotes";
}

std::string fullPathFault(const std::string& text) {
    const std::string native = paths::nativePath(text);
    if (isFullPath(native)) return "";
    if (isDriveLetterPath(native))
        return shown(text) + " is a drive-letter path, which this system does not have";
    return shown(text) + " is not a full path; a later run may start in any folder";
}

FieldVerdict checkCopyFrom(const std::string& value) {
    // Asked first, so that a stray quote is explained as such and not reported as a folder that
    // does not exist.
    std::string fault = quoteFault(value);
    if (fault.empty() && !paths::namesExistingDirectory(value))
        fault = shown(value) + " names no existing folder";
    if (fault.empty()) fault = fullPathFault(value);
    if (!fault.empty()) return {value, fault, ""};
    // Closed by "\" as Save closes it; a full field cuts it off again when it is stored.
    return {value.back() == '\\' ? value : value + '\\', "", ""};
}

FieldVerdict checkCopyTo(const std::string& value) {
    if (value.empty()) return {value, "empty: a copy needs a destination folder", ""};
    std::string fault = quoteFault(value);
    if (fault.empty()) fault = fullPathFault(value);
    if (!fault.empty()) return {value, fault, ""};
    if (paths::namesExistingDirectory(value)) return {value, "", ""};
    if (paths::namesExistingFile(value)) return {value, shown(value) + " is not a folder", ""};
    // Trailing slashes go first, or the parent would be the folder itself: "/mnt/kvd/" becomes
    // "/mnt/kvd", whose parent is "/mnt". fullPathFault has passed the value, so there is a slash
    // to find.
    std::string native = paths::nativePath(value);
    while (native.size() > 1 && native.back() == '/') native.pop_back();
    const std::string parent = native.substr(0, native.find_last_of('/'));
    if (paths::namesExistingDirectory(parent))
        return {value, "", shown(value) + " is not there yet; the first copy makes it"};
    return {value, "",
            shown(value) + " is not there, nor its parent folder " + shown(parent) +
                ": every copy fails until that folder is there (a drive to mount?)"};
}

FieldVerdict checkPms(const std::string& value) {
    if (extract::isSystemInterface(value)) return {value, "", ""};
    return {value, "",
            shown(value) +
                " is stored, but it is neither \"OnQ\" nor \"Corvessa\" (letter case "
                "counts): no extract file will be listed or copied until it is"};
}

FieldVerdict checkLastCopy(const std::string& value) {
    // An empty value passes without being parsed, so the date can be cleared.
    const bool date =
        value.empty() || tables::parseDateText(value, tables::currentLocalYear()).has_value();
    return {value, date ? "" : "'" + value + "' is not a valid date (MM/DD/yy)", ""};
}

}  // namespace

FieldVerdict checkSettingsField(const tables::Table& settings, const std::string& field,
                                const std::string& value) {
    FieldVerdict verdict;
    if (field == "LOCCODE") verdict = {upper(value), "", ""};  // its box takes capitals only
    if (field == "PMS") verdict = checkPms(value);
    // Returns at once: a date is judged by checkLastCopy alone and does not go through textFault.
    if (field == "LASTCOPY") return checkLastCopy(value);
    if (field == "COPYFROM") verdict = checkCopyFrom(value);
    if (field == "COPYTO") verdict = checkCopyTo(value);
    // Tests the value as given, not verdict.value: the "\" added to COPYFROM does not count, so a
    // folder that just fills the field is still accepted. A refusal found earlier is kept.
    if (verdict.refusal.empty()) verdict.refusal = settings.textFault(field, value);
    return verdict;
}

}  // namespace kvd::copytool
