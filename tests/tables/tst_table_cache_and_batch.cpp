// Two processes on one indexed table, each with its own open: every update one side posts is
// seen by the other's next call at once, though each keeps the index pages it read. And
// batches: nothing of a batch is counted before endBatch, all of it after, and a writer that
// dies inside a batch has its records taken in, keyed, by the next open.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "Table.h"
#include "TableFiles.h"
#include "TempDir.h"

using kvd::tables::Table;
using namespace kvd::testing;

namespace {

void append(Table& t, const std::string& name) {
    t.append();
    t.setFieldText("FILENAME", name);
    t.post();
}

std::string key(int round) {
    return "K" + std::to_string(round);
}

class CacheAndBatch : public ::testing::Test {
protected:
    void SetUp() override {
        makeTable(m_dir.path() / "FILELOG.DBF", "DATE D, FILENAME C(25), COPIED C(3)");
        Table t("Setup");
        openOn(t, true, "");
        for (int i = 0; i < 3000; ++i) append(t, "OLD" + std::to_string(i));  // a tree of levels
        t.addIndex("FILENAME", "FILENAME");
    }
    void openOn(Table& t, bool exclusive = false, const std::string& tag = "FILENAME") {
        t.setDatabaseName(m_dir.path().string());
        t.setTableName("FILELOG.DBF");
        t.setExclusive(exclusive);
        t.setIndexName(tag);
        t.open();
    }
    TempDir m_dir;
};

// role 0 writes in even rounds, role 1 in odd ones. Per round the reader first seeks the new key
// (absent, and its pages now in memory), lets the writer append it and rename the key of the
// previous round, then must find both changes. Returns false at the first wrong answer.
bool playRounds(Table& t, int role, int readFd, int writeFd, int rounds) {
    char token = 0;
    for (int r = 0; r < rounds; ++r) {
        if (r % 2 == role) {
            if (::read(readFd, &token, 1) != 1) return false;
            append(t, key(r));
            if (r > 0) {
                if (!t.seek(key(r - 1))) return false;
                t.edit();
                t.setFieldText("FILENAME", "M" + std::to_string(r - 1));
                t.post();
            }
            if (::write(writeFd, "d", 1) != 1) return false;
        } else {
            if (t.seek(key(r))) return false;
            if (::write(writeFd, "g", 1) != 1 || ::read(readFd, &token, 1) != 1) return false;
            if (!t.seek(key(r)) || t.recordNumber() != 3001u + unsigned(r)) return false;
            if (r > 0 && (t.seek(key(r - 1)) || !t.seek("M" + std::to_string(r - 1)))) return false;
        }
    }
    return true;
}

TEST_F(CacheAndBatch, EachProcessSeesTheOthersUpdatesAtOnce) {
    constexpr int kRounds = 40;
    int toChild[2], toParent[2];
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(toParent), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(toChild[1]);
        ::close(toParent[0]);
        bool ok = false;
        try {
            Table t("Child");
            openOn(t);
            ok = playRounds(t, 1, toChild[0], toParent[1], kRounds);
        } catch (...) {
        }
        ::_exit(ok ? 0 : 1);
    }
    ::close(toChild[0]);
    ::close(toParent[1]);  // a child that gave up ends the parent's wait
    Table t("Parent");
    openOn(t);
    EXPECT_TRUE(playRounds(t, 0, toParent[0], toChild[1], kRounds));
    ::close(toChild[1]);  // a child still waiting sees the end and fails
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child saw a stale index";
    EXPECT_TRUE(t.check().empty());
}

TEST_F(CacheAndBatch, ABatchIsCountedWholeAtItsEnd) {
    Table writer("Writer"), reader("Reader");
    openOn(writer);
    openOn(reader);
    writer.beginBatch();
    for (int i = 0; i < 1500; ++i) append(writer, key(i));
    EXPECT_EQ(reader.recordCount(), 3000u);
    writer.endBatch();
    EXPECT_EQ(reader.recordCount(), 4500u);
    ASSERT_TRUE(reader.seek(key(1499)));
    EXPECT_EQ(reader.recordNumber(), 4500u);
    append(writer, "AFTER");  // outside a batch, as before
    EXPECT_TRUE(reader.seek("AFTER"));
    EXPECT_TRUE(reader.check().empty());
}

// A group of reads keeps the records' blocks; our own rewrite inside it is read back as written.
TEST_F(CacheAndBatch, AnEditInsideAGroupOfReadsIsReadBackAsWritten) {
    Table t("AdsFileLog");
    openOn(t);
    kvd::tables::ReadGroup group(t);
    ASSERT_TRUE(t.seek("OLD10"));
    ASSERT_TRUE(t.seek("OLD11"));  // the same block as OLD10's record
    t.edit();
    t.setFieldText("COPIED", "YES");
    t.post();
    ASSERT_TRUE(t.seek("OLD10"));
    ASSERT_TRUE(t.seek("OLD11"));
    EXPECT_EQ(t.fieldText("COPIED"), "YES");
}

// The Copy's use of a batch: look a name up, rewrite it when found, append it when not. Inside
// the batch its own appends are found and rewritten in place; at endBatch all of it lands.
TEST_F(CacheAndBatch, ABatchOfEditsAndAppendsLandsWhole) {
    Table writer("Writer");
    openOn(writer);
    writer.beginBatch();
    for (const std::string name : {"NEW1", "OLD7", "NEW1", "NEW2", "OLD7"}) {
        if (writer.seek(name))
            writer.edit();
        else
            writer.append();
        writer.setFieldText("FILENAME", name);
        writer.setFieldText("COPIED", writer.fieldText("COPIED") + "Y");
        writer.post();
    }
    writer.endBatch();

    Table reader("Reader");
    openOn(reader);
    EXPECT_EQ(reader.recordCount(), 3002u);
    ASSERT_TRUE(reader.seek("OLD7"));
    EXPECT_EQ(reader.fieldText("COPIED"), "YY");
    ASSERT_TRUE(reader.seek("NEW1"));
    EXPECT_EQ(reader.fieldText("COPIED"), "YY") << "the second lookup found the first append";
    EXPECT_TRUE(reader.seek("NEW2"));
    EXPECT_TRUE(reader.check().empty());
    append(writer, "AFTER");
    EXPECT_EQ(writer.recordNumber(), 3003u);
}

// Other programs count records by the file's size, so a killed batch's records that reached
// the file (a batch writes its appends a megabyte at a time) may already be theirs: the next
// open keeps them, gives them their keys and counts them, and the next append goes after them.
// Those still in memory were never anybody's.
TEST_F(CacheAndBatch, AWriterThatDiesInsideABatchHasItsRecordsTakenIn) {
    constexpr int kAppended = 30000;
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        Table t("Child");
        openOn(t);
        t.beginBatch();
        for (int i = 0; i < kAppended; ++i) append(t, key(i));
        ::_exit(0);  // no endBatch, no close: as if killed
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string bytes = readWholeFile(m_dir.path() / "FILELOG.DBF");
    const size_t headerLength = uint8_t(bytes[8]) | size_t(uint8_t(bytes[9])) << 8;
    const auto onDisk = uint32_t((bytes.size() - headerLength) / 37);
    ASSERT_GT(onDisk, 3000u);
    ASSERT_LT(onDisk, 3000u + kAppended);
    Table t("After");
    openOn(t);
    EXPECT_FALSE(t.settled().empty());
    EXPECT_EQ(t.recordCount(), onDisk);
    ASSERT_TRUE(t.seek(key(5)));
    EXPECT_EQ(t.recordNumber(), 3006u);
    EXPECT_FALSE(t.seek(key(kAppended - 1)));
    EXPECT_TRUE(t.check().empty());
    append(t, "NEXT");
    EXPECT_EQ(t.recordNumber(), onDisk + 1);
    EXPECT_TRUE(t.check().empty());
}

// kvdtables append writes its rows in batches: rows across several batches all land, counted,
// indexed and in order.
TEST_F(CacheAndBatch, KvdtablesAppendAcrossBatches) {
    std::string rows;
    for (int i = 0; i < 2500; ++i) rows += "20260201\t" + key(i) + "\tYES\n";
    const std::string file = (m_dir.path() / "FILELOG.DBF").string();
    ASSERT_EQ(runKvdtables("append '" + file + "'", nullptr, rows), 0);
    std::string out;
    EXPECT_EQ(runKvdtables("check '" + file + "'", &out), 0) << out;
    EXPECT_NE(out.find("5500 records"), std::string::npos) << out;
    EXPECT_EQ(
        runKvdtables("seek '" + file + "' FILENAME -", &out, key(0) + "\n" + key(2499) + "\n"), 0);
    EXPECT_EQ(out, "3001\n5500\n");
}

}  // namespace
