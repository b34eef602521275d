// Tables written by an independent xBase implementation read as their manifest says, and stay
// in their own format when we append to them.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "DateText.h"
#include "Table.h"
#include "TableError.h"
#include "TableFiles.h"
#include "TempDir.h"

using kvd::tables::Date;
using kvd::tables::Table;
using namespace kvd::testing;

namespace {

// Describes one fixture directory and what its two tables hold, so that a single test body can
// branch on these values for the whole list of variants. ForeignTable copies a lone DBF and reads
// or appends to it in record order, while ForeignIndexedLog copies the variant and goes through
// the FILENAME tag. Both compare the results with literals or with the CSV files under "expected".
// The count in logRecords is the physical one: the blankloc-deleted variants say 3 although a walk
// visits only two records.
struct Variant {
    const char* name;
    bool vfp;
    bool settingsEmpty;
    bool blankLocation;  // the -blankloc-deleted variants
    uint32_t logRecords;
};

// Without this overload googletest would print a failing parameter as raw bytes.
void PrintTo(const Variant& v, std::ostream* os) {
    *os << v.name;
}

const Variant kVariants[] = {
    {"fox-empty", false, true, false, 0},
    {"fox-small", false, false, false, 3},
    {"fox-blankloc-deleted", false, false, true, 3},
    {"fox-5000", false, false, false, 5000},
    {"fox-5000-bulk", false, false, false, 5000},
    {"vfp-empty", true, true, false, 0},
    {"vfp-small", true, false, false, 3},
    {"vfp-blankloc-deleted", true, false, true, 3},
    {"vfp-5000", true, false, false, 5000},
};

// A table of the fixture, its index file left behind so only the DBF is read.
class ForeignTable : public ::testing::TestWithParam<Variant> {
protected:
    // Leaves the table open for the test. The directory name ends in a slash here and has none in
    // pointAtCopy, so the table has to accept both forms.
    void openDbfOnly(Table& table, const std::string& file) {
        copyFixtureFiles(GetParam().name, m_dir.path(), {file});
        table.setDatabaseName(m_dir.path().string() + "/");
        table.setTableName(file);
        table.open();
    }
    TempDir m_dir;
};

TEST_P(ForeignTable, SettingsRecordReadsAsWritten) {
    Table settings("AdsRNQSys");
    openDbfOnly(settings, "RNQSYS.DBF");
    // An empty table opens at end of file with record number 0, and reading a field there gives an
    // empty text instead of throwing.
    if (GetParam().settingsEmpty) {
        EXPECT_TRUE(settings.eof());
        EXPECT_EQ(settings.recordNumber(), 0u);
        EXPECT_EQ(settings.fieldText("loccode"), "");
        return;
    }
    ASSERT_FALSE(settings.eof());
    // Field names are found in any letter case, hence the mixed spellings here and below.
    EXPECT_EQ(settings.fieldText("Loccode"), GetParam().blankLocation ? "" : "ABC");
    EXPECT_EQ(settings.fieldText("PMS"), "OnQ");
    EXPECT_EQ(settings.fieldText("copyfrom"), "C:\\Data\\");
    EXPECT_EQ(settings.fieldText("COPYTO"), "A:\\");
    if (GetParam().blankLocation) {
        EXPECT_EQ(settings.fieldText("LASTCOPY"), "");
        EXPECT_TRUE(settings.fieldDate("LASTCOPY").isNull());
    } else {
        EXPECT_EQ(settings.fieldText("LASTCOPY"), "03/07/05");
        // The text reads month first and its two-digit year 05 means 2005, so 03/07/05 is 7 March.
        EXPECT_EQ(settings.fieldDate("LASTCOPY"), (Date{2005, 3, 7}));
    }
    settings.next();
    EXPECT_TRUE(settings.eof());
}

// A file that cannot be opened gives an empty list, which then differs from the rows of any table
// that has records.
std::vector<std::string> readLines(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// recno,deleted,DATE,FILENAME,FILCREATED,COPIED, as the manifest's CSV writes them.
std::string csvLine(const Table& log) {
    // The date is padded to eight digits, so 7 March 2005 becomes 20050307. The deleted column is
    // the fixed text 0, because the walk that calls this skips deleted records.
    const Date d = log.fieldDate("DATE");
    char date[16];
    std::snprintf(date, sizeof date, "%04d%02d%02d", d.year, d.month, d.day);
    return std::to_string(log.recordNumber()) + ",0," + date + "," + log.fieldText("FILENAME") +
           "," + log.fieldText("FILCREATED") + "," + log.fieldText("COPIED");
}

TEST_P(ForeignTable, FileLogRecordsReadInPhysicalOrder) {
    Table log("AdsFileLog");
    openDbfOnly(log, "FILELOG.DBF");
    // The count includes deleted records, so it stays 3 even where the walk below yields two rows.
    EXPECT_EQ(log.recordCount(), GetParam().logRecords);
    std::vector<std::string> seen;
    for (log.first(); !log.eof(); log.next()) seen.push_back(csvLine(log));

    std::vector<std::string> expected;
    // The fox, bulk and vfp tables of this size share one expected file, so they must read alike
    // whatever wrote them.
    if (GetParam().logRecords == 5000) {
        expected = readLines(fixtureDir("expected") / "filelog-5000-records.csv");
    } else if (GetParam().logRecords == 3) {
        expected = {"1,0,20050307,GS000123030705.xml,03/07/05,YES",
                    "2,0,20050306,GS000122030605.xml,03/06/05,YES",
                    "3,0,20050307,gs000001030705.xml,03/07/05,YES"};
        if (GetParam().blankLocation) expected.erase(expected.begin() + 1);  // deleted
    }
    EXPECT_EQ(seen, expected);
}

TEST_P(ForeignTable, AppendKeepsTheFormatOfTheFile) {
    Table log("AdsFileLog");
    openDbfOnly(log, "FILELOG.DBF");
    // Taken after the open but before append, so the comparisons below show what the append itself
    // changed.
    const std::string before = readWholeFile(m_dir.path() / "FILELOG.DBF");
    log.append();
    log.setFieldDate("DATE", Date{2024, 2, 29});
    log.setFieldText("FILENAME", "GS999999022924.xml");
    log.setFieldText("FILCREATED", "02/29/24");
    log.setFieldText("COPIED", "YES");
    log.post();
    log.close();

    const std::string after = readWholeFile(m_dir.path() / "FILELOG.DBF");
    // The header length comes from the file, as bytes 8 and 9, low byte first, so the same checks
    // serve headers of different sizes.
    const uint16_t headerLength = le16At(before, 8);
    const uint32_t n = GetParam().logRecords;
    // A record is 1 flag byte + 8 + 25 + 8 + 3 = 45 bytes, and one end-of-file byte follows the
    // last. With n = 3 the file is the header plus 4 * 45 + 1 = 181 bytes.
    ASSERT_EQ(after.size(), headerLength + (n + 1) * 45u + 1);
    EXPECT_EQ(after.substr(0, 1), before.substr(0, 1)) << "version byte";
    // Bytes 1 to 7 hold the update date and the record count, which an append has to change. The
    // rest of the header, field descriptors included, must stay byte for byte.
    EXPECT_EQ(after.substr(8, headerLength - 8), before.substr(8, headerLength - 8));
    EXPECT_EQ(le32At(after, 4), n + 1);
    EXPECT_EQ(after.substr(headerLength, n * 45), before.substr(headerLength, n * 45));
    // The new record overwrites the old end-of-file byte and puts a new one after itself. The
    // leading blank marks it as not deleted, and the 18-character name is padded to 25.
    EXPECT_EQ(after.substr(headerLength + n * 45),
              " 20240229GS999999022924.xml       02/29/24YES\x1A");
    const Date today = kvd::tables::todayLocal();
    // The two formats store the year differently: 2024 is 24 in a vfp table and 124 in a fox one.
    const int yy = GetParam().vfp ? today.year % 100 : today.year - 1900;
    // The cast matters from 2028 on, when year - 1900 reaches 128 and a signed char would read as
    // negative.
    EXPECT_EQ(uint8_t(after[1]), yy);
    EXPECT_EQ(uint8_t(after[2]), today.month);
    EXPECT_EQ(uint8_t(after[3]), today.day);
}

INSTANTIATE_TEST_SUITE_P(Manifest, ForeignTable, ::testing::ValuesIn(kVariants),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             // Googletest allows only letters, digits and underscores in a test
                             // name, so fox-5000-bulk becomes fox_5000_bulk.
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

// With the index file present: the tag's order and seeks (needs the compound index).
class ForeignIndexedLog : public ::testing::TestWithParam<Variant> {
protected:
    // Points the closed table at a writable copy of the variant, with the tag selected.
    void pointAtCopy(Table& log, const TempDir& dir, const std::string& tableName,
                     const std::string& tag) {
        // The table is left closed because MissingTagFailsToOpen needs to catch what open throws.
        copyFixture(GetParam().name, dir.path());
        log.setDatabaseName(dir.path().string());
        log.setTableName(tableName);
        log.setIndexName(tag);
    }
};

TEST_P(ForeignIndexedLog, WalksTheTagInItsOrderAndSeeks) {
    TempDir dir;
    Table log("AdsFileLog");
    pointAtCopy(log, dir, "filelog.dbf", "FILENAME");
    log.open();
    std::vector<uint32_t> order;
    for (log.first(); !log.eof(); log.next()) order.push_back(log.recordNumber());
    if (GetParam().logRecords == 5000) {
        std::vector<uint32_t> expected;
        // The record number follows the first comma; stoul stops at the first character that is
        // not a digit.
        for (const auto& line : readLines(fixtureDir("expected") / "filelog-5000-index.csv"))
            expected.push_back(uint32_t(std::stoul(line.substr(line.find(',') + 1))));
        EXPECT_EQ(order, expected);
        EXPECT_TRUE(log.seek("GS000001010205.xml"));
        EXPECT_EQ(log.recordNumber(), 4045u);
        // A key held twice: the first of the two in index order.
        EXPECT_TRUE(log.seek("GS004900060505.xml"));
        EXPECT_EQ(log.recordNumber(), 2411u);
        log.next();
        EXPECT_EQ(log.recordNumber(), 2958u);
    } else if (GetParam().logRecords == 3) {
        // Keys sort by byte value: GS000122 comes before GS000123, and lower-case gs after both,
        // which gives records 2, 1, 3. Where record 2 is deleted the walk passes over it, and the
        // seek for its key below must fail as well.
        const std::vector<uint32_t> expected =
            GetParam().blankLocation ? std::vector<uint32_t>{1, 3} : std::vector<uint32_t>{2, 1, 3};
        EXPECT_EQ(order, expected);
        EXPECT_EQ(log.seek("GS000122030605.xml"), !GetParam().blankLocation);
        EXPECT_TRUE(log.seek("gs000001030705.xml"));
        EXPECT_EQ(log.recordNumber(), 3u);
        EXPECT_FALSE(log.seek("GS000001030705.xml")) << "letter case counts in the key";
    } else {
        EXPECT_TRUE(order.empty());
        // A seek in an empty index answers false and does not throw.
        EXPECT_FALSE(log.seek("GS000123030705.xml"));
    }
    EXPECT_TRUE(log.check().empty());
}

TEST_P(ForeignIndexedLog, MissingTagFailsToOpen) {
    TempDir dir;
    Table log("AdsFileLog");
    pointAtCopy(log, dir, "FILELOG.DBF", "NOSUCHTAG");
    try {
        log.open();
        FAIL() << "opened";
    } catch (const kvd::tables::TableError& e) {
        // The message starts with the name given to the Table constructor, not with the file name.
        EXPECT_NE(std::string(e.what()).find("AdsFileLog: index tag 'NOSUCHTAG' not found"),
                  std::string::npos)
            << e.what();
    }
    // A failed open must not leave the table half open.
    EXPECT_FALSE(log.active());
}

// The variants are picked by position, so inserting one into kVariants shifts this selection.
// Position 5, vfp-empty, is not in it.
INSTANTIATE_TEST_SUITE_P(Manifest, ForeignIndexedLog,
                         ::testing::Values(kVariants[0], kVariants[1], kVariants[2], kVariants[3],
                                           kVariants[4], kVariants[6], kVariants[7], kVariants[8]),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

}  // namespace
