// What every verb of kvdtables shares: its error and usage lines, and the table a path names.
#pragma once

#include <string>

#include "Table.h"

namespace kvd::tool {

// One line on stderr; exit status 1.
int failWith(const std::string& message);
// The verb's usage on stderr; exit status 2.
int usageError(const char* verb, const char* usage);
// Points the closed table at the file a command-line path names: its directory and file name
// split at the last separator ("\" counts as one).
void pointAt(tables::Table& table, const std::string& file);
// Opens the table and says on stderr, one line each, what the open settled (records and keys
// a stopped writer left, an index update finished from the journal).
void openAndSay(tables::Table& table);
// The file a command-line path names, found as pointAt finds it (letter case ignored).
std::string resolvedPath(const std::string& file);

}  // namespace kvd::tool
