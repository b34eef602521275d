#include "ExtractScan.h"

#include "ExtractDate.h"
#include "Table.h"

namespace kvd::extract {

void scanExtracts(const std::string& dir, tables::Table& fileLog, const ScanRules& rules,
                  const ScanSink& sink) {
    // The seeks share their index lock in groups; a message waits for the user, so its group
    // ends first.
    tables::ReadGroup group(fileLog);
    forEachFile(
        dir, "*.xml",
        [&](const DirEntry& entry) {
            if (!hasValidExtractDate(entry.name, rules.today.year) && sink.invalidDate) {
                fileLog.endReads();
                sink.invalidDate(entry);
                fileLog.beginReads();
            }
            const bool found = sink.lookup
                                   ? sink.lookup(entry.name)
                                   : fileLog.seek(std::string_view(entry.name).substr(0, 256));
            if (!found) {
                if (sink.row)
                    sink.row({rules.today, entry.name, entry.lastWrite, false, entry.version});
                return;
            }
            // lastCopy is the start of its day: any time stamp on that day or later is listed.
            if (rules.listLogged && !(entry.lastWrite.date < rules.lastCopy) && sink.row)
                sink.row({fileLog.fieldDate("DATE"), fileLog.fieldText("FILENAME"), entry.lastWrite,
                          true, entry.version});
        },
        rules.known);
}

}  // namespace kvd::extract
