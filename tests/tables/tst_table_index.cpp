// Table together with its structural index: adding a tag, upkeep on append and on post, seek,
// and the index flag in the table header.
#include <gtest/gtest.h>

#include "Table.h"
#include "TableError.h"
#include "TableFiles.h"
#include "TempDir.h"

using kvd::tables::Table;
using kvd::tables::TableError;
using namespace kvd::testing;

namespace {

// Checks that an index tag and the records it covers stay in agreement through appends, posts,
// seeks and hand-patched files. SetUp makes three records through an open without a tag, so no
// index file exists until addTag, or a test of its own, adds the tag through an exclusive open.
// The tests then open the table with FILENAME as the tag and compare key order, record numbers and
// raw file bytes.
class IndexedTable : public ::testing::Test {
protected:
    void SetUp() override {
        makeTable(m_dir.path() / "FILELOG.DBF", "DATE D, FILENAME C(25), COPIED C(3)");
        Table t("Setup");
        openOn(t);
        for (const char* name : {"c.xml", "a.xml", "B.xml"}) append(t, name);
    }
    void openOn(Table& t, bool exclusive = false, const std::string& tag = "") {
        t.setDatabaseName(m_dir.path().string());
        t.setTableName("FILELOG.DBF");
        t.setExclusive(exclusive);
        t.setIndexName(tag);
        t.open();
    }
    static void append(Table& t, const std::string& name) {
        t.append();
        t.setFieldText("FILENAME", name);
        t.post();
    }
    static std::vector<std::string> names(Table& t) {
        std::vector<std::string> out;
        for (t.first(); !t.eof(); t.next()) out.push_back(t.fieldText("FILENAME"));
        return out;
    }
    // No other Table may have the file open during this call, since the open is exclusive. Its own
    // Table is destroyed on return, which lets the caller open the table again.
    void addTag() {
        Table admin("AdsFileLog");
        openOn(admin, true);
        admin.addIndex("FILENAME", "FILENAME");
    }
    TempDir m_dir;
};

TEST_F(IndexedTable, AddIndexNeedsExclusiveAndSetsTheHeaderFlag) {
    Table shared("AdsFileLog");
    openOn(shared);
    EXPECT_THROW(shared.addIndex("FILENAME", "FILENAME"), TableError);
    shared.close();
    EXPECT_FALSE(std::filesystem::exists(m_dir.path() / "FILELOG.CDX"));

    addTag();
    EXPECT_TRUE(std::filesystem::exists(m_dir.path() / "FILELOG.CDX"));
    EXPECT_EQ(uint8_t(readWholeFile(m_dir.path() / "FILELOG.DBF")[28]) & 0x01, 0x01);
    Table log("AdsFileLog");
    openOn(log, false, "FILENAME");
    // Keys sort by byte value, so the capital B (0x42) comes before a (0x61), although the records
    // were appended as c, a, B.
    EXPECT_EQ(names(log), (std::vector<std::string>{"B.xml", "a.xml", "c.xml"}));
    EXPECT_EQ(log.tagNames(), std::vector<std::string>{"FILENAME"});
}

TEST_F(IndexedTable, AppendsAndPostsKeepTheTagInStep) {
    addTag();
    Table log("AdsFileLog");
    openOn(log, false, "filename");
    append(log, "b.xml");
    EXPECT_TRUE(log.seek("b.xml"));
    // SetUp left records 1 to 3, so the append became record 4. The post below rewrites that
    // record in place: its key moves in the tag but its number stays 4.
    EXPECT_EQ(log.recordNumber(), 4u);
    log.edit();
    log.setFieldText("FILENAME", "0.xml");
    log.post();
    EXPECT_FALSE(log.seek("b.xml"));
    EXPECT_TRUE(log.seek("0.xml"));
    EXPECT_EQ(log.recordNumber(), 4u);
    // Record 4 is the last in the file, so a move in record order would reach the end here. In tag
    // order B.xml follows 0.xml.
    log.next();
    EXPECT_EQ(log.fieldText("FILENAME"), "B.xml") << "next goes on in tag order after a seek";
    EXPECT_EQ(names(log), (std::vector<std::string>{"0.xml", "B.xml", "a.xml", "c.xml"}));
    EXPECT_EQ(log.check(), std::vector<std::string>{});
}

TEST_F(IndexedTable, SeekPostsOrCancelsThePendingRecordFirst) {
    addTag();
    Table log("AdsFileLog");
    openOn(log, false, "FILENAME");
    log.append();
    log.setFieldText("FILENAME", "new.xml");
    EXPECT_TRUE(log.seek("new.xml")) << "the modified insert was posted";
    log.append();
    EXPECT_FALSE(log.seek("zzz.xml"));
    EXPECT_EQ(log.state(), kvd::tables::RecordState::Browse);
    EXPECT_EQ(log.recordCount(), 4u) << "the untouched insert was cancelled";
}

TEST_F(IndexedTable, DeletedRecordsAreNotFound) {
    addTag();
    const uint16_t headerLength = le16At(readWholeFile(m_dir.path() / "FILELOG.DBF"), 8);
    const uint16_t recordLength = le16At(readWholeFile(m_dir.path() / "FILELOG.DBF"), 10);
    // A record begins with its deletion mark, and one record length past the header is record 2.
    // Only the table is patched, so the tag still holds a key for the deleted record.
    patchFile(m_dir.path() / "FILELOG.DBF", headerLength + recordLength, "*");  // a.xml
    Table log("AdsFileLog");
    openOn(log, false, "FILENAME");
    EXPECT_FALSE(log.seek("a.xml"));
    // Now records 2 and 4 share one key, and the seek has to pass over the deleted one.
    append(log, "a.xml");
    EXPECT_TRUE(log.seek("a.xml"));
    EXPECT_EQ(log.recordNumber(), 4u) << "the live record of a key held by a deleted one too";
}

TEST_F(IndexedTable, TheFlagWithoutAnIndexFileStillOpensForRebuilding) {
    addTag();
    std::filesystem::remove(m_dir.path() / "FILELOG.CDX");
    Table log("AdsFileLog");
    EXPECT_THROW(openOn(log, false, "FILENAME"), TableError);
    addTag();  // what the start-up does when it finds no index file
    openOn(log, false, "FILENAME");
    EXPECT_EQ(names(log), (std::vector<std::string>{"B.xml", "a.xml", "c.xml"}));
}

TEST_F(IndexedTable, ATagThatCannotBeKeptRefusesThePostBeforeTheTableIsWritten) {
    addTag();
    patchFile(m_dir.path() / "FILELOG.CDX", 0x600 + 14, std::string(1, char(0x61)));  // UNIQUE
    const std::string before = readWholeFile(m_dir.path() / "FILELOG.DBF");
    Table log("AdsFileLog");
    openOn(log, false, "FILENAME");
    log.append();
    log.setFieldText("FILENAME", "d.xml");
    EXPECT_THROW(log.post(), TableError);
    // Without this cancel the modified record would stay pending, and the seek below would try to
    // post it again.
    log.cancel();
    ASSERT_TRUE(log.seek("a.xml"));
    log.edit();
    log.setFieldText("FILENAME", "e.xml");
    EXPECT_THROW(log.post(), TableError);
    log.cancel();
    // Comparing the whole file covers the header's record count as well as the records.
    EXPECT_EQ(readWholeFile(m_dir.path() / "FILELOG.DBF"), before);
}

}  // namespace
