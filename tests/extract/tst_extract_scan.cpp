// The listing step of the scan against a real file log: "No" rows for unknown files, "Yes" rows
// for logged files stamped on or after the last copy day, and the date check per file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <fstream>

#include "ExtractScan.h"
#include "Table.h"
#include "TableError.h"
#include "TempDir.h"

namespace kvd::extract {
namespace {

namespace fs = std::filesystem;
using tables::Date;

// Runs scanExtracts on a temporary folder of extracts and a real FILELOG.DBF, and checks which
// files become rows and with which dates. A test fills the log through openFileLog, writes files
// with chosen local time stamps, then calls scan, which gathers the sink's callbacks into a list
// sorted by name. The log has to be opened before the scan; one test leaves it closed to provoke
// the error.
time_t localTime(Date d, int hour, int minute) {
    std::tm tm{};
    tm.tm_year = d.year - 1900;
    tm.tm_mon = d.month - 1;
    tm.tm_mday = d.day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

void writeExtract(const fs::path& path, time_t stamp) {
    std::ofstream(path, std::ios::binary) << "<x/>";
    // Stamped after the temporary stream has closed, as a later write would replace the chosen
    // time.
    const timespec times[2] = {{stamp, 0}, {stamp, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

class ExtractScanTest : public ::testing::Test {
protected:
    // The file log with its tag FILENAME, open shared on it, as the window holds it.
    void openFileLog(const std::string& tsvRows) {
        const std::string table = data.file("FILELOG.DBF");
        ASSERT_EQ(testing::runKvdtables("create '" + table +
                                        "' 'DATE D, FILENAME C(25), FILCREATED C(8), COPIED C(3)'"),
                  0);
        // Each row is tab-separated in the column order of the create command: DATE, FILENAME,
        // FILCREATED, COPIED.
        ASSERT_EQ(testing::runKvdtables("append '" + table + "'", nullptr, tsvRows), 0);
        log.setDatabaseName(data.path().string());
        log.setTableName("FILELOG.DBF");
        // The index is built under an exclusive open. The log is then closed before the mode and
        // index name change, and reopened shared for the scan.
        log.setExclusive(true);
        log.open();
        log.addIndex("FILENAME", "FILENAME");
        log.close();
        log.setExclusive(false);
        log.setIndexName("FILENAME");
        log.open();
    }

    std::vector<ScanRow> scan(const ScanRules& rules, std::vector<std::string>* invalid = nullptr) {
        std::vector<ScanRow> rows;
        ScanSink sink;
        sink.row = [&](const ScanRow& row) { rows.push_back(row); };
        // Invalid names are dropped when the caller passes no list, so tests that don't check them
        // can leave it out.
        sink.invalidDate = [&](const DirEntry& e) {
            if (invalid) invalid->push_back(e.name);
        };
        scanExtracts(src.path().string(), log, rules, sink);
        // The folder is read in no fixed order, so rows are sorted to let tests address them by
        // position.
        std::sort(rows.begin(), rows.end(),
                  [](const ScanRow& a, const ScanRow& b) { return a.fileName < b.fileName; });
        return rows;
    }

    testing::TempDir data, src;
    // Declared after data, so it is destroyed first, while the folder holding its table still
    // exists.
    tables::Table log{"AdsFileLog"};
    const Date lastCopy{2026, 3, 5};
    const Date today{2026, 3, 7};
};

TEST_F(ExtractScanTest, ListsUnknownFilesAsNoAndLoggedOnesFromTheLastCopyDay) {
    openFileLog(
        "20260301\tA030105.xml\t03/01/26\tYES\n"
        "20260302\tB030205.xml\t03/02/26\tYES\n");
    // Midnight at the start of the last copy day is still included; the B file, stamped one minute
    // earlier, is left out although it is logged too.
    writeExtract(src.path() / "A030105.xml", localTime(lastCopy, 0, 0));        // first minute
    writeExtract(src.path() / "B030205.xml", localTime({2026, 3, 4}, 23, 59));  // day before
    writeExtract(src.path() / "N030605.xml", localTime({2026, 3, 6}, 12, 0));

    const auto rows = scan({true, lastCopy, today});

    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].fileName, "A030105.xml");
    EXPECT_TRUE(rows[0].logged);
    EXPECT_EQ(rows[0].date, (Date{2026, 3, 1}));  // the log's DATE
    EXPECT_EQ(rows[0].filCreated, (LocalDateTime{lastCopy, 0, 0, 0}));
    EXPECT_EQ(rows[1].fileName, "N030605.xml");
    EXPECT_FALSE(rows[1].logged);
    // An unknown file has no log row to take a date from, so it gets today's, while filCreated
    // still shows its own stamp of 6 March.
    EXPECT_EQ(rows[1].date, today);
    EXPECT_EQ(rows[1].filCreated, (LocalDateTime{{2026, 3, 6}, 12, 0, 0}));
}

TEST_F(ExtractScanTest, AnEmptyLastCopyListsEveryLoggedFileAndOnlyModeOneListsLoggedOnes) {
    openFileLog("20260301\tA030105.xml\t03/01/26\tYES\n");
    writeExtract(src.path() / "A030105.xml", localTime({2001, 1, 1}, 8, 0));

    // An empty last copy date sets no lower bound, so even a stamp from 2001 is listed. With the
    // first rule false, the same logged file is left out.
    EXPECT_EQ(scan({true, Date{}, today}).size(), 1u);
    EXPECT_TRUE(scan({false, Date{}, today}).empty());
}

TEST_F(ExtractScanTest, AnInvalidDateIsReportedForThatFileWhichIsListedAllTheSame) {
    // With no rows in the log all three files are unknown, so the date check alone decides what is
    // reported.
    openFileLog("");
    for (const char* name : {"GS030105.xml", "GS131505.xml", "GS030205.xml"})
        writeExtract(src.path() / name, localTime(today, 9, 0));
    std::vector<std::string> invalid;

    const auto rows = scan({true, lastCopy, today}, &invalid);

    EXPECT_EQ(invalid, std::vector<std::string>{"GS131505.xml"});
    EXPECT_EQ(rows.size(), 3u);
}

TEST_F(ExtractScanTest, AClosedFileLogFailsWithTheEnginesError) {
    // openFileLog is not called, so the log stays closed; the file gives the scan a name to look
    // up.
    writeExtract(src.path() / "GS030105.xml", localTime(today, 9, 0));
    EXPECT_THROW(scan({true, lastCopy, today}), tables::TableError);
}

}  // namespace
}  // namespace kvd::extract
