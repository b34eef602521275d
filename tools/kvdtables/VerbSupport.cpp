/*
 * Turns a command-line path into a directory and a file name, hands both to a table and opens it,
 * and prints the verbs' messages on stderr. The two message functions return the exit status, so a
 * verb can report and return in one statement. pointAt has to come before openAndSay.
 */
#include "VerbSupport.h"

#include <cstdio>

#include "PathText.h"

namespace kvd::tool {

int failWith(const std::string& message) {
    std::fprintf(stderr, "kvdtables: %s\n", message.c_str());
    return 1;
}

int usageError(const char* verb, const char* usage) {
    std::fprintf(stderr, "usage: kvdtables %s %s\n", verb, usage);
    return 2;
}

namespace {

struct Place {
    std::string directory;
    std::string name;
};

Place placeOf(const std::string& file) {
    const std::string native = paths::nativePath(file);
    const auto slash = native.find_last_of('/');
    if (slash == std::string::npos) return {".", native};
    // The slash stays with the directory, so "/A.DBF" gives "/" and "A.DBF", not an empty
    // directory.
    return {native.substr(0, slash + 1), native.substr(slash + 1)};
}

}  // namespace

void pointAt(tables::Table& table, const std::string& file) {
    const Place place = placeOf(file);
    table.setDatabaseName(place.directory);
    table.setTableName(place.name);
}

void openAndSay(tables::Table& table) {
    table.open();
    for (const auto& line : table.settled()) std::fprintf(stderr, "kvdtables: %s\n", line.c_str());
}

std::string resolvedPath(const std::string& file) {
    const Place place = placeOf(file);
    const auto found = paths::findIgnoringCase(place.directory, place.name);
    // With no match on disk the name is kept as typed.
    return paths::joinPath(place.directory, found ? *found : place.name);
}

}  // namespace kvd::tool
