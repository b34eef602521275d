// Our locks sit where other FoxPro-compatible programs put theirs, so a lock another process
// holds stops us and ours stops it: the new scheme for tables with a structural index; both
// schemes for tables without one (programs disagree on which applies to those).
#include <gtest/gtest.h>

#include "ForeignLock.h"
#include "Table.h"
#include "TableError.h"
#include "TableFiles.h"
#include "TempDir.h"

using kvd::tables::RecordState;
using kvd::tables::Table;
using kvd::tables::TableError;
using namespace kvd::testing;

namespace {

// Sets the byte positions at which a second lock holder and our Table must collide, then runs
// edit, append and file-lock clashes at them for each scheme. The new file lock ends at 0x77FFFFFF
// + 0x07FFFFFF = 0x7FFFFFFE, not included, so it covers the first record's lock at 0x7FFFFFFD and
// stops just short of the header lock. The old one starts one byte above its header lock at
// 0x40000000 and ends at the same place.
constexpr uint64_t kNewFileLockStart = 0x77FFFFFF;
constexpr uint64_t kNewFileLockLength = 0x07FFFFFF;
constexpr uint64_t kOldFileLockStart = 0x40000001;
constexpr uint64_t kOldFileLockLength = 0x3FFFFFFD;

struct Scheme {
    const char* name;
    const char* variant;
    const char* table;
    uint64_t headerLock;
    uint64_t firstRecordLock;
    uint64_t fileLockStart;
    uint64_t fileLockLength;
};

void PrintTo(const Scheme& s, std::ostream* os) {
    *os << s.name;
}

class ForeignLockOn : public ::testing::TestWithParam<Scheme> {
protected:
    void SetUp() override {
        // Only the DBF is copied, so the FILELOG case has to choose the new scheme without an
        // index file beside it.
        copyFixtureFiles(GetParam().variant, m_dir.path(), {GetParam().table});
        m_table.setDatabaseName(m_dir.path().string());
        m_table.setTableName(GetParam().table);
        m_table.open();
    }
    std::string errorOf(const std::function<void()>& action) {
        try {
            action();
        } catch (const TableError& e) {
            return e.what();
        }
        // A text that matches none of the expected fragments, so an action that wrongly succeeds
        // fails the test and shows up plainly.
        return "(no error)";
    }
    std::string file() const { return m_dir.file(GetParam().table); }
    TempDir m_dir;
    // Declared after m_dir and so destroyed before it: the table goes while its directory object
    // still exists.
    Table m_table{"T"};
};

TEST_P(ForeignLockOn, ARecordLockedByAnotherProgramCannotBeEditedAndOursStopsIt) {
    {
        ForeignLock other(file(), Foreign::RangeWrite, GetParam().firstRecordLock);
        EXPECT_NE(errorOf([&] { m_table.edit(); }).find("record 1 of"), std::string::npos);
    }
    // The same table object edits again once the other lock is gone, so the refusal must have left
    // it usable.
    m_table.edit();
    // The record lock is taken by edit, not by post, and cancel must give it back.
    EXPECT_FALSE(foreignCanLock(file(), Foreign::RangeWrite, GetParam().firstRecordLock))
        << "our edit holds the same byte";
    m_table.cancel();
    EXPECT_TRUE(foreignCanLock(file(), Foreign::RangeWrite, GetParam().firstRecordLock));
}

TEST_P(ForeignLockOn, AppendWaitsForTheHeaderLockThenGivesUp) {
    const uint32_t before = m_table.recordCount();
    {
        ForeignLock other(file(), Foreign::RangeWrite, GetParam().headerLock);
        // Appending only starts a record in memory; the header lock is needed when post writes it.
        // The refused record stays pending, so the second post below needs no new append.
        m_table.append();
        EXPECT_NE(errorOf([&] { m_table.post(); }).find("is locked by another user"),
                  std::string::npos);
        EXPECT_EQ(m_table.recordCount(), before);
    }
    m_table.post();
    EXPECT_EQ(m_table.recordCount(), before + 1);
}

TEST_P(ForeignLockOn, AppendUnderAnotherProgramsFileLockWritesNothing) {
    const std::string bytes = readWholeFile(file());
    {
        ForeignLock other(file(), Foreign::RangeWrite, GetParam().fileLockStart,
                          GetParam().fileLockLength);
        m_table.append();
        EXPECT_NE(errorOf([&] { m_table.post(); }).find(" is locked by another user"),
                  std::string::npos);
        EXPECT_EQ(m_table.state(), RecordState::Insert) << "left for the caller to cancel";
        // The whole file is compared, so a changed count or date in the header would show too.
        EXPECT_EQ(readWholeFile(file()), bytes);
    }
    m_table.post();
    EXPECT_EQ(m_table.state(), RecordState::Browse);
}

// Each RNQSYS.DBF runs under both schemes, since a lock of either kind must stop us and ours must
// stop either. In the old scheme the first record's lock lies 456 or 194 bytes above the header
// lock, depending on the file.
INSTANTIATE_TEST_SUITE_P(
    Schemes, ForeignLockOn,
    ::testing::Values(Scheme{"FoxFileLogIndexFlag", "fox-small", "FILELOG.DBF", 0x7FFFFFFE,
                             0x7FFFFFFD, kNewFileLockStart, kNewFileLockLength},
                      Scheme{"VfpSettingsNewScheme", "vfp-small", "RNQSYS.DBF", 0x7FFFFFFE,
                             0x7FFFFFFD, kNewFileLockStart, kNewFileLockLength},
                      Scheme{"VfpSettingsOldScheme", "vfp-small", "RNQSYS.DBF", 0x40000000,
                             0x40000000 + 456, kOldFileLockStart, kOldFileLockLength},
                      Scheme{"FoxSettingsOldScheme", "fox-small", "RNQSYS.DBF", 0x40000000,
                             0x40000000 + 194, kOldFileLockStart, kOldFileLockLength},
                      Scheme{"FoxSettingsNewScheme", "fox-small", "RNQSYS.DBF", 0x7FFFFFFE,
                             0x7FFFFFFD, kNewFileLockStart, kNewFileLockLength}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
