// Share modes that every other program sees, both ways: another program's flock or open-marker
// lock, shared or exclusive, on the table or its index, refuses our open with a message naming
// the file and nothing written; our open refuses theirs in the same way.
#include <gtest/gtest.h>

#include <tuple>

#include "ForeignLock.h"
#include "Table.h"
#include "TableError.h"
#include "TableFiles.h"
#include "TempDir.h"

using kvd::tables::Table;
using kvd::tables::TableError;
using namespace kvd::testing;

namespace {

// Sets another program's lock against our open of a small table and its index, in both orders and
// for each pairing of file, lock kind and mode. Two opens get along only when both are shared; in
// any other pairing the later one is refused. The tool tests then check that kvdtables reports the
// same clashes through its exit code and error text.
constexpr uint64_t kHeaderLock = 0x7FFFFFFE;

// Has no googletest base, so that both the parameterised and the plain test class can add their
// own. The files are therefore made in the constructor and not in SetUp.
class ShareModeFixture {
protected:
    ShareModeFixture() { makeSmallFileLog(m_dir.path()); }
    void point(Table& t, bool exclusive) const {
        t.setDatabaseName(m_dir.path().string());
        t.setTableName("FILELOG.DBF");
        t.setExclusive(exclusive);
    }
    std::string bothFiles() const {
        return readWholeFile(m_dir.path() / "FILELOG.DBF") +
               readWholeFile(m_dir.path() / "FILELOG.CDX");
    }
    TempDir m_dir;
};

bool isShared(Foreign kind) {
    return kind == Foreign::FlockShared || kind == Foreign::RangeRead;
}

// The range locks are called markers because these cases give no offset and so use the lock's
// default place. The default branch stands for RangeWrite.
const char* nameOf(Foreign kind) {
    switch (kind) {
        case Foreign::FlockShared:
            return "FlockShared";
        case Foreign::FlockExclusive:
            return "FlockExclusive";
        case Foreign::RangeRead:
            return "MarkerShared";
        default:
            return "MarkerExclusive";
    }
}

// file, the other program's lock or our open's probe, our open exclusive
using Case = std::tuple<std::string, Foreign, bool>;

// The file name's dot is not allowed in a test name, so the file becomes Table or Index.
// FILELOG.CDX with RangeRead and true gives IndexMarkerSharedOursExclusive.
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    const auto& [file, kind, exclusive] = info.param;
    return std::string(file == "FILELOG.DBF" ? "Table" : "Index") + nameOf(kind) +
           (exclusive ? "OursExclusive" : "OursShared");
}

// 2 files, 4 kinds of lock and 2 modes of ours make 16 cases.
const auto kCases =
    ::testing::Combine(::testing::Values("FILELOG.DBF", "FILELOG.CDX"),
                       ::testing::Values(Foreign::FlockShared, Foreign::FlockExclusive,
                                         Foreign::RangeRead, Foreign::RangeWrite),
                       ::testing::Bool());

class ShareMode : public ShareModeFixture, public ::testing::TestWithParam<Case> {};

TEST_P(ShareMode, AnotherProgramsOpenRefusesOursWithNothingWritten) {
    const auto& [file, kind, exclusive] = GetParam();
    const std::string before = bothFiles();
    ForeignLock other(m_dir.file(file), kind);
    Table ours("T");
    point(ours, exclusive);
    std::string error;
    // The append and post belong to the attempt: where the open is allowed, writing must work
    // beside the other program's shared lock too.
    try {
        ours.open();
        ours.append();
        ours.setFieldText("FILENAME", "B.xml");
        ours.post();
        ours.close();
    } catch (const TableError& e) {
        error = e.what();
    }
    // True for 4 of the 16 cases: our shared open against either shared lock, on either file.
    if (!exclusive && isShared(kind)) {
        EXPECT_EQ(error, "");
        return;
    }
    // The wording follows the mode we asked for, not the other lock's kind, so an exclusive open
    // gets the first message even when the other lock is exclusive.
    EXPECT_EQ(error, exclusive ? "T: " + file +
                                     " is open in another program; it cannot be "
                                     "opened exclusively"
                               : "T: " + file + " is opened exclusively by another program");
    EXPECT_FALSE(ours.active());
    EXPECT_EQ(bothFiles(), before);
}

TEST_P(ShareMode, OurOpenRefusesAnotherProgramsOpen) {
    const auto& [file, kind, exclusive] = GetParam();
    Table ours("T");
    point(ours, exclusive);
    ours.open();
    // The mirror of the test above: the other program gets its lock only if both sides are shared,
    // and close must release ours on either file.
    EXPECT_EQ(foreignCanLock(m_dir.file(file), kind), !exclusive && isShared(kind));
    ours.close();
    EXPECT_TRUE(foreignCanLock(m_dir.file(file), kind));
}

INSTANTIATE_TEST_SUITE_P(EveryLockAndMode, ShareMode, kCases, caseName);

class ShareModeTool : public ShareModeFixture, public ::testing::Test {};

TEST_F(ShareModeTool, IndexVerbRefusesWhileAnotherProgramHasTheTableOpen) {
    const std::string before = bothFiles();
    // A shared lock is enough to refuse the verb, because adding a tag needs the table
    // exclusively.
    ForeignLock other(m_dir.file("FILELOG.DBF"), Foreign::FlockShared);
    std::string err;
    EXPECT_EQ(
        runKvdtables("index " + m_dir.file("FILELOG.DBF") + " OTHER FILENAME", nullptr, "", &err),
        1);
    EXPECT_NE(err.find("FILELOG.DBF is open in another program; it cannot be opened exclusively"),
              std::string::npos)
        << err;
    EXPECT_EQ(bothFiles(), before);
}

TEST_F(ShareModeTool, CheckWhileAnotherProgramHoldsTheHeaderLockSaysTryAgain) {
    ForeignLock appending(m_dir.file("FILELOG.DBF"), Foreign::RangeWrite, kHeaderLock);
    std::string out, err;
    // The exit code is 2 here, while the refused index verb above returns 1, so a caller can tell
    // the two apart. Nothing goes to standard output, as no check was completed.
    EXPECT_EQ(runKvdtables("check " + m_dir.file("FILELOG.DBF"), &out, "", &err), 2);
    EXPECT_NE(err.find("is locked by another user: in use, try again"), std::string::npos) << err;
    EXPECT_EQ(out, "");
}

}  // namespace
