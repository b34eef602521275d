// An open that lands inside another program's append (its count written, its record not yet)
// waits for that append instead of calling the table damaged; a count beyond the file that
// stays is damage, which kvdtables reindex mends, saying so.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ForeignLock.h"
#include "Table.h"
#include "TableError.h"
#include "TableFiles.h"
#include "TempDir.h"

using kvd::tables::Table;
using kvd::tables::TableError;
using namespace kvd::testing;

namespace {

// Builds a table whose header counts one record more than the file holds, then opens it with the
// header lock held and without it. The lock makes the difference: while it is held the open has to
// wait for the missing record, and without it the same bytes are damage.
constexpr uint64_t kHeaderLock = 0x7FFFFFFE;

// Low byte first, so 2 becomes 02 00 00 00. The brace list keeps the zero bytes, which a C string
// would cut off.
std::string le32(uint32_t v) {
    return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}

class OpenDuringAppend : public ::testing::Test {
protected:
    void SetUp() override { makeSmallFileLog(m_dir.path()); }
    void point(Table& t, bool exclusive = false) const {
        t.setDatabaseName(m_dir.path().string());
        t.setTableName("FILELOG.DBF");
        t.setExclusive(exclusive);
    }
    // The header says two records, the file holds one: an append half done.
    void countOneMore() const { patchFile(m_dbf, 4, le32(2)); }
    TempDir m_dir;
    // Initialised from m_dir, so it has to be declared after it.
    std::filesystem::path m_dbf = m_dir.path() / "FILELOG.DBF";
};

TEST_F(OpenDuringAppend, AnOpenWaitsForTheAppendInFlight) {
    // Held through a pointer so that the thread can release it. It is taken before the count is
    // raised; otherwise the file would for a moment look damaged with nobody appending.
    auto appending =
        std::make_unique<ForeignLock>(m_dbf.string(), Foreign::RangeWrite, kHeaderLock);
    countOneMore();
    std::thread finish([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const std::string bytes = readWholeFile(m_dbf);
        // Header length plus one record length is where the old end-of-file byte stands. The new
        // record starts there: 6 characters and 15 blanks make 21 bytes, followed by a new
        // end-of-file byte.
        const size_t end = le16At(bytes, 8) + le16At(bytes, 10);
        patchFile(m_dbf, end, " B.xml" + std::string(15, ' ') + "\x1A");
        // Released only after the record is written, since the waiting open may go on at once.
        appending.reset();
    });
    Table reader("T");
    point(reader);
    // This catches whatever open throws, so the join below is reached; destroying a thread that is
    // still joinable would end the program.
    EXPECT_NO_THROW(reader.open());
    finish.join();
    EXPECT_EQ(reader.recordCount(), 2u);
}

TEST_F(OpenDuringAppend, ACountBeyondTheFileThatStaysIsDamageTheReindexMends) {
    countOneMore();
    Table reader("T");
    point(reader);
    try {
        reader.open();
        FAIL() << "opened";
    } catch (const TableError& e) {
        EXPECT_NE(
            std::string(e.what()).find("the header counts 2 records but the file holds only 1"),
            std::string::npos)
            << e.what();
    }
    std::string out;
    EXPECT_EQ(runKvdtables("reindex " + m_dbf.string(), &out), 0);
    // The mend trusts the file's size over the header, so the count goes down to 1 and no record
    // is invented.
    EXPECT_EQ(out,
              "FILELOG.DBF: the header counted 2 records, the file holds 1; the count is now 1\n" +
                  m_dbf.string() + ": rebuilt tags: FILENAME\n");
    EXPECT_EQ(runKvdtables("check " + m_dbf.string(), &out), 0) << out;
    reader.open();
    EXPECT_EQ(reader.recordCount(), 1u);
}

TEST_F(OpenDuringAppend, ReindexRefusesWhileAnotherProgramHasTheTableOpen) {
    countOneMore();
    const std::string before = readWholeFile(m_dbf);
    ForeignLock other(m_dbf.string(), Foreign::FlockShared);
    std::string err;
    EXPECT_EQ(runKvdtables("reindex " + m_dbf.string(), nullptr, "", &err), 1);
    EXPECT_NE(err.find("cannot be opened exclusively"), std::string::npos) << err;
    // Even the wrong count must stay, because the refusal comes before any mending.
    EXPECT_EQ(readWholeFile(m_dbf), before);
}

}  // namespace
