// Our locks sit where other FoxPro-compatible programs put theirs, so a lock they hold stops us:
// the new scheme for tables with a structural index or of Visual FoxPro, the old one otherwise.
#include <gtest/gtest.h>

#include "Table.h"
#include "TableError.h"
#include "TableFiles.h"
#include "TempDir.h"
#include "io/File.h"

using kvd::tables::Table;
using kvd::tables::TableError;
using namespace kvd::testing;

namespace {

struct Scheme {
    const char* variant;
    const char* table;
    uint64_t headerLock;
    uint64_t firstRecordLock;
};

void PrintTo(const Scheme& s, std::ostream* os) {
    *os << s.variant << "/" << s.table;
}

class ForeignLock : public ::testing::TestWithParam<Scheme> {
protected:
    void SetUp() override {
        copyFixtureFiles(GetParam().variant, m_dir.path(), {GetParam().table});
        m_other = kvd::tables::io::openFile(m_dir.file(GetParam().table),
                                            kvd::tables::io::OpenMode::ReadWrite);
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
        return "(no error)";
    }
    TempDir m_dir;
    std::unique_ptr<kvd::tables::io::File> m_other;  // another program's open of the file
    Table m_table{"T"};
};

TEST_P(ForeignLock, ARecordLockedByAnotherProgramCannotBeEdited) {
    ASSERT_TRUE(
        m_other->tryLock(GetParam().firstRecordLock, 1, kvd::tables::io::LockKind::Exclusive));
    EXPECT_NE(errorOf([&] { m_table.edit(); }).find("record 1 of"), std::string::npos);
    m_other->unlock(GetParam().firstRecordLock, 1);
    m_table.edit();
    EXPECT_FALSE(
        m_other->tryLock(GetParam().firstRecordLock, 1, kvd::tables::io::LockKind::Exclusive))
        << "our edit holds the same byte";
    m_table.cancel();
}

TEST_P(ForeignLock, AppendWaitsForTheHeaderLockThenGivesUp) {
    ASSERT_TRUE(m_other->tryLock(GetParam().headerLock, 1, kvd::tables::io::LockKind::Exclusive));
    const uint32_t before = m_table.recordCount();
    m_table.append();
    EXPECT_NE(errorOf([&] { m_table.post(); }).find("is locked by another user"),
              std::string::npos);
    EXPECT_EQ(m_table.recordCount(), before);
    m_other->unlock(GetParam().headerLock, 1);
    m_table.post();
    EXPECT_EQ(m_table.recordCount(), before + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Schemes, ForeignLock,
    ::testing::Values(Scheme{"fox-small", "FILELOG.DBF", 0x7FFFFFFE, 0x7FFFFFFD},  // index flag
                      Scheme{"vfp-small", "RNQSYS.DBF", 0x7FFFFFFE, 0x7FFFFFFD},   // VFP table
                      Scheme{"fox-small", "RNQSYS.DBF", 0x40000000, 0x40000000 + 194}),
    [](const auto& info) {
        return std::string(info.param.variant[0] == 'f' ? "Fox" : "Vfp") +
               (info.param.table[0] == 'F' ? "FileLog" : "Settings");
    });

}  // namespace
