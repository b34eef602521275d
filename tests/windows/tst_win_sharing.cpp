// Two Windows processes on one file log: another program's share mode (deny everyone, or deny
// none) and its byte locks at the FoxPro offsets refuse our opens, edits and appends with the
// messages of the Linux build and nothing written; our share modes refuse its opens; and two
// kvdtables.exe appending at once leave every record and every key.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <thread>

#include "ChildProcess.h"
#include "Table.h"
#include "TableError.h"
#include "TableFiles.h"
#include "TempDir.h"

using kvd::tables::InUseError;
using kvd::tables::Table;
using namespace kvd::testing;

namespace {

// Offsets passed to the holder program as decimal text. The byte for record 1 lies just below the
// header's. Both are far beyond the end of these small files, which Windows allows for locks, so
// they do not block reading the data.
constexpr uint64_t kHeaderLock = 0x7FFFFFFE;
constexpr uint64_t kRecordOneLock = 0x7FFFFFFD;

// The program and the file are quoted for paths with spaces; args stays unquoted because it may
// hold several words, such as a share mode and an offset.
std::string holder(const std::string& file, const std::string& args) {
    return std::string("\"") + FOREIGN_HOLDER_EXE + "\" \"" + file + "\" " + args;
}

class WinSharing : public ::testing::Test {
protected:
    WinSharing() { makeSmallFileLog(m_dir.path()); }
    std::string file(const std::string& name) const { return m_dir.file(name); }
    // Everything is set before open, since the share mode is chosen when the files are opened.
    void point(Table& t, bool exclusive) const {
        t.setDatabaseName(m_dir.path().string());
        t.setTableName("FILELOG.DBF");
        t.setExclusive(exclusive);
        t.setIndexName("FILENAME");
    }
    // Table and index bytes in one string; comparing it before and after shows that nothing was
    // written to either.
    std::string bothFiles() const {
        return readWholeFile(m_dir.path() / "FILELOG.DBF") +
               readWholeFile(m_dir.path() / "FILELOG.CDX");
    }
    // Our open while another process holds its share mode: the message, or "" when it opened.
    std::string openRefusal(bool exclusive) const {
        // The table is local, so whatever it opened is gone when this returns and cannot disturb
        // the next check.
        Table t("AdsFileLog");
        point(t, exclusive);
        try {
            t.open();
            return {};
        } catch (const InUseError& e) {
            return e.what();
        }
    }
    TempDir m_dir;
};

struct ShareCase {
    const char* name;
    const char* file;
    const char* theirs;
    bool oursExclusive;
    const char* refusal;  // part of our message; nullptr when our open succeeds
};

class WinShareModes : public WinSharing, public ::testing::WithParamInterface<ShareCase> {};

TEST_P(WinShareModes, TheirShareModeDecidesOurOpen) {
    const ShareCase& c = GetParam();
    // Has to be read before the holder starts: under its exclusive mode this process could not
    // open the file to read it.
    const std::string before = bothFiles();
    HeldChild other(holder(file(c.file), c.theirs));
    // The ready line proves that the other process has the file open, so no waiting time is needed
    // before our attempt.
    ASSERT_EQ(other.firstLine(), "ready");
    const std::string refusal = openRefusal(c.oursExclusive);
    if (c.refusal) {
        EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
        // The message must also name the file in the way, which tells a table conflict from an
        // index conflict.
        EXPECT_NE(refusal.find(c.file), std::string::npos) << refusal;
    } else {
        EXPECT_EQ(refusal, "");
    }
    // Ending the holder first is required for the comparison after it, which opens both files
    // again.
    EXPECT_EQ(other.finish(), 0);
    EXPECT_EQ(bothFiles(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WinShareModes,
    ::testing::Values(ShareCase{"TableExclusiveOursShared", "FILELOG.DBF", "exclusive", false,
                                "is opened exclusively by another program"},
                      ShareCase{"IndexExclusiveOursShared", "FILELOG.CDX", "exclusive", false,
                                "is opened exclusively by another program"},
                      ShareCase{"TableSharedOursExclusive", "FILELOG.DBF", "shared", true,
                                "is open in another program; it cannot be opened exclusively"},
                      ShareCase{"IndexSharedOursExclusive", "FILELOG.CDX", "shared", true,
                                "is open in another program; it cannot be opened exclusively"},
                      ShareCase{"TableSharedOursShared", "FILELOG.DBF", "shared", false, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WinSharing, OurOpensRefuseTheirsAsTheirShareModeAsks) {
    // A shared open of ours still conflicts with a program that wants to deny everyone, but lets
    // in one that denies none. An exclusive open of ours turns away even the latter.
    Table shared("AdsFileLog");
    point(shared, false);
    shared.open();
    {
        HeldChild theirs(holder(file("FILELOG.DBF"), "exclusive"));
        EXPECT_EQ(theirs.firstLine(), "refused");
    }
    {
        HeldChild theirs(holder(file("FILELOG.DBF"), "shared"));
        EXPECT_EQ(theirs.firstLine(), "ready");
    }
    // Our own shared open would stand in the way of the exclusive one just as another program's
    // would.
    shared.close();
    Table exclusive("AdsFileLog");
    point(exclusive, true);
    exclusive.open();
    HeldChild theirs(holder(file("FILELOG.DBF"), "shared"));
    EXPECT_EQ(theirs.firstLine(), "refused");
}

TEST_F(WinSharing, TheirRecordLockRefusesOurEditOfThatRecordOnly) {
    Table log("AdsFileLog");
    point(log, false);
    log.open();
    // The small log starts with one record, A.xml; this adds B.xml as record 2 before the other
    // process takes its lock.
    log.append();
    log.setFieldText("FILENAME", "B.xml");
    log.post();
    HeldChild other(holder(file("FILELOG.DBF"), "shared " + std::to_string(kRecordOneLock)));
    ASSERT_EQ(other.firstLine(), "ready");
    ASSERT_TRUE(log.seek("A.xml"));
    // The refusal must come from edit itself, before the user has typed changes that could not be
    // posted.
    try {
        log.edit();
        FAIL() << "the edit of a record another program locks went ahead";
    } catch (const kvd::tables::TableError& e) {
        EXPECT_NE(std::string(e.what()).find("record 1 of FILELOG.DBF is locked by another user"),
                  std::string::npos)
            << e.what();
    }
    // Record 2 is not locked, so the same table object can go on editing it after the refusal.
    ASSERT_TRUE(log.seek("B.xml"));
    log.edit();
    log.setFieldText("FILENAME", "B2.xml");
    log.post();
    EXPECT_TRUE(log.check().empty());
}

TEST_F(WinSharing, TheirHeaderLockHoldsOurAppendUntilItGoes) {
    const std::string before = bothFiles();
    Table log("AdsFileLog");
    point(log, false);
    log.open();
    {
        HeldChild other(holder(file("FILELOG.DBF"), "shared " + std::to_string(kHeaderLock)));
        ASSERT_EQ(other.firstLine(), "ready");
        // The three steps stand together because the test does not fix which of them meets the
        // header lock; it only asks that the append ends in InUseError.
        EXPECT_THROW(
            {
                log.append();
                log.setFieldText("FILENAME", "C.xml");
                log.post();
            },
            InUseError);
        // A failure after append began leaves the new record pending; it is dropped so that the
        // second attempt starts from browsing.
        if (log.state() != kvd::tables::RecordState::Browse) log.cancel();
        // Compared while the holder still has its lock, so the refused append is judged by itself.
        EXPECT_EQ(bothFiles(), before);
    }
    // The end of the block has closed the holder and released its lock; the same append now goes
    // through and makes 1 + 1 = 2 records.
    log.append();
    log.setFieldText("FILENAME", "C.xml");
    log.post();
    EXPECT_EQ(log.recordCount(), 2u);
    EXPECT_TRUE(log.check().empty());
}

TEST_F(WinSharing, TwoProcessesAppendingAtOnceKeepEveryRecord) {
    // Enough records for the two processes to overlap for a while. The prefixes P1 and P2 keep all
    // 300 keys distinct.
    constexpr int kEach = 150;
    std::string first, second;
    for (int i = 0; i < kEach; ++i) {
        first += "P1-" + std::to_string(i) + ".xml\n";
        second += "P2-" + std::to_string(i) + ".xml\n";
    }
    const std::string log = "\"" + file("FILELOG.DBF") + "\"";
    int firstStatus = -1, secondStatus = -1;
    std::string firstErr, secondErr;
    // One run goes in a second thread because runKvdtables waits for its child. Each run writes
    // its own status and error text, and those of the thread are read only after join.
    std::thread other(
        [&] { secondStatus = runKvdtables("append " + log, nullptr, second, &secondErr); });
    firstStatus = runKvdtables("append " + log, nullptr, first, &firstErr);
    other.join();
    EXPECT_EQ(firstStatus, 0) << firstErr;
    EXPECT_EQ(secondStatus, 0) << secondErr;
    std::string out;
    EXPECT_EQ(runKvdtables("check " + log, &out), 0) << out;
    // 2 * 150 + 1 = 301: both sets and the record that was there before. The opening parenthesis
    // keeps a longer number ending in 301 from matching.
    EXPECT_NE(out.find("(" + std::to_string(2 * kEach + 1) + " records"), std::string::npos) << out;
    // The first and last key of each process, looked up through the index.
    for (const char* key : {"P1-0.xml", "P1-149.xml", "P2-0.xml", "P2-149.xml"})
        EXPECT_EQ(runKvdtables("seek " + log + " FILENAME " + key, &out), 0) << key;
}

}  // namespace
