// kvdcopy --set: the settings record written from a shell, for a server without a display, by
// the rules of the Configuration page's Save (COPYFROM an existing folder, closed by "\";
// LASTCOPY a MM/DD/yy date; LOCCODE in capitals) under the record lock the window takes.
#pragma once

#include <string>
#include <vector>

namespace kvd::tables {
class Table;
}

namespace kvd::copytool {

// assignments: FIELD=VALUE, field names in any letter case. Every one is checked before any is
// written; a refusal names each fault on standard error and changes nothing (exit status 2).
// The settings table must be open shared; a table without a record gets one. On success the
// record as stored goes to standard output, one FIELD=VALUE a line.
int setSettings(tables::Table& settings, const std::vector<std::string>& assignments);

}  // namespace kvd::copytool
