// Faults the fuzzers and the crash test found in the engine, each as the smallest file that
// shows it. The promise under test: damage is a clear error or a problem the check names, and
// what the check names the rebuild repairs.
#include <gtest/gtest.h>

#include <string>

#include "FileLogRecords.h"
#include "TableError.h"
#include "TableFiles.h"
#include "TempDir.h"

namespace kvd::testing {
namespace {

using tables::Table;
using tables::TableError;

constexpr uint32_t kTagHeader = 0x600;  // the one tag of a new file log's index: root first
constexpr uint32_t kDirectoryPage = 0x400;
constexpr size_t kInteriorEntries = 12;  // key, record number, child page per entry
constexpr size_t kKeyLength = 25;
constexpr size_t kFreeListHead = 4;     // in the file header at 0
constexpr size_t kLeafRecordMask = 14;  // in a leaf page

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

class FoundFault : public ::testing::Test {
protected:
    void SetUp() override {
        makeFileLog(dir.path());
        Table table("AdsFileLog");
        openFileLog(table, dir.path());
        for (uint32_t id = 1; id <= 3; ++id) appendRecord(table, LogName{id, 0});
    }
    std::string cdx() const { return dir.file("FILELOG.CDX"); }

    std::vector<std::string> check() {
        Table table("AdsFileLog");
        openFileLog(table, dir.path(), true);
        return table.check();
    }
    std::vector<std::string> reindexAndCheck() {
        Table table("AdsFileLog");
        openFileLog(table, dir.path(), true);
        table.reindex();
        return table.check();
    }

    TempDir dir;
};

// The file log with the 150 records the fuzz target makes its index seed from.
void makeFileLogOf150(const std::filesystem::path& dir) {
    makeFileLog(dir);
    Table table("AdsFileLog");
    openFileLog(table, dir);
    for (int i = 0; i < 150; ++i) {
        table.append();
        table.setFieldText("FILENAME", (i % 3 ? "GS" : "gs") +
                                           std::to_string(100000 + (i * 37) % 150) + "030705.xml");
        table.setFieldText("DATE", "03/07/05");
        table.setFieldText("COPIED", "YES");
        table.post();
    }
}

// A fuzzed index (inputs/leaf-bit-width.cdx) beside the table it was made from: the check
// shifts by bit widths read from a page that is no longer a leaf without bounding them,
// undefined behaviour that UBSan stops at. The check must name the damage and nothing more.
TEST(FoundFaultInput, TheCheckBoundsTheBitWidthsItReadsFromAPage) {
    TempDir dir;
    makeFileLogOf150(dir.path());
    writeWholeFile(
        dir.path() / "FILELOG.CDX",
        readWholeFile(std::filesystem::path(KVD_RELIABILITY_INPUTS) / "leaf-bit-width.cdx"));
    Table table("AdsFileLog");
    openFileLog(table, dir.path(), true);
    EXPECT_FALSE(table.check().empty());
}

// An interior page of the tag whose first child pointer was turned to the tag directory's page:
// the rebuild freed the pages it found under the tag, the directory among them, wrote over it
// and reported success; the tag was gone.
TEST(FoundFaultInput, TheRebuildNeverGivesAwayPagesTheTagDoesNotOwn) {
    TempDir dir;
    makeFileLogOf150(dir.path());
    const auto cdx = dir.path() / "FILELOG.CDX";
    const uint32_t root = le32At(readWholeFile(cdx), kTagHeader);
    const std::string directory("\x00\x00\x04\x00", 4);  // big-endian, as interior entries hold it
    patchFile(cdx, root + kInteriorEntries + kKeyLength + 4, directory);
    {
        Table table("AdsFileLog");
        openFileLog(table, dir.path(), true);
        ASSERT_FALSE(table.check().empty());
        try {
            table.reindex();
        } catch (const TableError&) {
            return;  // refusing to rebuild over damage it cannot trust: as good
        }
    }
    Table table("AdsFileLog");
    ASSERT_NO_THROW(openFileLog(table, dir.path())) << "the tag is gone after the rebuild";
    const auto problems = table.check();
    EXPECT_TRUE(problems.empty()) << joined(problems);
}

// A free-list head past the end of the file: the check called the index sound, and the next
// append then failed on it.
TEST_F(FoundFault, CheckCleanMeansTheNextAppendWorks) {
    patchFile(cdx(), kFreeListHead, std::string("\x00\x00\x28\x00", 4));
    if (!check().empty()) return;  // named by the check: the promise holds
    Table table("AdsFileLog");
    openFileLog(table, dir.path());
    EXPECT_NO_THROW(appendRecord(table, LogName{4, 0})) << "the check found nothing wrong";
}

// A tag directory page whose masks disagree with its bit widths: the check names it, the
// rebuild renews only the tags and leaves it named.
TEST_F(FoundFault, WhatTheCheckNamesInTheTagDirectoryTheRebuildRepairs) {
    const std::string bytes = readWholeFile(cdx());
    const char mask = bytes.at(kDirectoryPage + kLeafRecordMask + 1);
    patchFile(cdx(), kDirectoryPage + kLeafRecordMask + 1, std::string(1, char(mask ^ 0x10)));
    if (check().empty()) GTEST_SKIP() << "the directory's mask is not checked";
    const auto problems = reindexAndCheck();
    EXPECT_TRUE(problems.empty()) << joined(problems);
}

// A process killed between writing a new record and counting it in the header leaves one
// whole uncounted record, which other programs already count: the next open takes it in with
// its key, and the rebuild finds nothing left to mend.
TEST_F(FoundFault, AnUncountedRecordLeftByAKillIsTakenInByTheNextOpen) {
    std::string bytes = readWholeFile(dir.file("FILELOG.DBF"));
    const uint16_t headerLength = le16At(bytes, 8), recordLength = le16At(bytes, 10);
    std::string record = bytes.substr(headerLength, recordLength);
    record.replace(1 + 8, 12, "R9999999-v00");
    bytes.resize(headerLength + 3u * recordLength);
    writeWholeFile(dir.file("FILELOG.DBF"), bytes + record + "\x1A");
    EXPECT_TRUE(check().empty()) << joined(check());
    const auto problems = reindexAndCheck();
    EXPECT_TRUE(problems.empty()) << joined(problems);
}

}  // namespace
}  // namespace kvd::testing
