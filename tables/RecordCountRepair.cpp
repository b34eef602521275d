/*
 * Opens a table and settles its record count while holding the header lock, which is released on
 * success and failure alike.
 */
#include "RecordCountRepair.h"

#include "DbfFile.h"

namespace kvd::tables {

std::vector<std::string> mendRecordCount(const std::string& path) {
    auto table = DbfFile::open(path, true, true);
    table->lockHeader();
    try {
        auto mended = table->settleCount();
        table->unlockHeader();
        return mended;
    } catch (...) {
        table->unlockHeader();
        throw;
    }
}

}  // namespace kvd::tables
