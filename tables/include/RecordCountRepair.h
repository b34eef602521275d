// Mends a table whose header counts more records than the file holds (a writer that lost its
// file to another program's rewrite, a copy cut short), which every open refuses as damage.
#pragma once

#include <string>
#include <vector>

namespace kvd::tables {

// Opens the table exclusively (InUseError while anyone else has it open) and sets the count to
// the whole records on disk, or cuts whole records past the count. One line for each thing
// mended; empty when the count and the file agreed.
std::vector<std::string> mendRecordCount(const std::string& path);

}  // namespace kvd::tables
