// The listing step of the extract scan: every extract file of a folder checked for its date and
// looked up in the file log, giving the rows the grid shows. The caller owns the grid, the
// messages and the steps around this one.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "Date.h"
#include "ExtractFiles.h"

namespace kvd::tables {
class Table;
}

namespace kvd::extract {

struct ScanRow {
    tables::Date date;     // today for an unlogged file, else the log's DATE
    std::string fileName;  // the file's name, or the log's FILENAME for a logged file
    LocalDateTime filCreated;
    bool logged = false;                 // "Yes" when true, "No" when false
    std::optional<FileVersion> version;  // the file's, as the listing found it
};

struct ScanRules {
    bool listLogged = true;  // logged files stamped on or after lastCopy are listed
    tables::Date lastCopy;   // the zero date lists every logged file
    tables::Date today;      // DATE of unlogged rows; its year places the names' two-digit years
    // Versions found under some of the names a moment ago (the copy's, of the files it copied),
    // taken instead of looking at those files again.
    const KnownVersions* known = nullptr;
};

struct ScanSink {
    std::function<void(const DirEntry&)> invalidDate;  // the name's date text is no real day
    std::function<void(const ScanRow&)> row;
    // The file-log lookup; when empty, the log's seek of the name's first 256 characters. Found
    // must leave the file's record current in the log.
    std::function<bool(const std::string& name)> lookup;
};

// Enumerates dir with "*.xml" and, for each file in file-system order: reports an invalid date
// (and goes on with the file), seeks its name in fileLog (open on its FILENAME tag) and hands
// the resulting row, if any, to the sink. The sink runs before the next file is enumerated on.
// Errors of the table engine (TableError) pass through; rows already handed over stay handed.
void scanExtracts(const std::string& dir, tables::Table& fileLog, const ScanRules& rules,
                  const ScanSink& sink);

}  // namespace kvd::extract
