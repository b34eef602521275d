// kvdtables index, seek, check and reindex on the foreign fixtures and on tables it made, and
// the index kept through the Table façade by appends and posts.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "CdxTestSupport.h"
#include "Table.h"
#include "TableFiles.h"

namespace kvd::testing::cdx {
namespace {

using kvd::tables::Table;

// Keeps blanks and other shell characters in s literal. Nothing inside is escaped, so s must not
// contain a single quote itself.
std::string shellQuoted(const std::string& s) {
    return "'" + s + "'";
}

// Each case gets its own copy of the fixture named by the parameter, so the verbs that write to
// the table leave the fixture and the other cases alone.
class VerbsOnForeign : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        copyFixture(GetParam(), m_dir.path());
        m_dbf = m_dir.file("FILELOG.DBF");
    }
    std::string dumpByTag() {
        std::string out;
        // EXPECT and not ASSERT, because GoogleTest's ASSERT macros return without a value and so
        // need a void function.
        EXPECT_EQ(runKvdtables("dump " + shellQuoted(m_dbf) + " --tag FILENAME", &out), 0);
        return out;
    }
    TempDir m_dir;
    std::string m_dbf;
};

// The read-only verbs run first, against the index as the fixture brings it; reindex, index and
// append change the files after that, each followed by a check or a comparison.
TEST_P(VerbsOnForeign, CheckSeekReindexAndIndex) {
    std::string out;
    EXPECT_EQ(runKvdtables("check " + shellQuoted(m_dbf), &out), 0) << out;
    // The fixture's name picks the expected answers: "fox-5000-bulk" counts as many, "vfp-empty"
    // as empty, and the rest are small tables, with or without a deleted record.
    const bool many = std::string(GetParam()).find("5000") != std::string::npos;
    const bool empty = std::string(GetParam()).find("empty") != std::string::npos;
    if (many) {
        EXPECT_EQ(runKvdtables("seek " + shellQuoted(m_dbf) + " FILENAME GS000001010205.xml", &out),
                  0);
        EXPECT_EQ(out, "4045\n");
    } else if (!empty) {
        const bool deleted = std::string(GetParam()).find("deleted") != std::string::npos;
        // The tag name is given in lower case here and is still found. A key that is missing gives
        // exit status 1 as well as the text "not found".
        EXPECT_EQ(runKvdtables("seek " + shellQuoted(m_dbf) + " filename GS000122030605.xml", &out),
                  deleted ? 1 : 0);
        EXPECT_EQ(out, deleted ? "not found\n" : "2\n") << "record 2 is deleted in this variant";
    }
    // Unlike the tag name, the key is compared with its letter case, so this variant of an
    // existing name is not found.
    EXPECT_EQ(runKvdtables("seek " + shellQuoted(m_dbf) + " FILENAME gs000122030605.XML", &out), 1);
    EXPECT_EQ(out, "not found\n");
    if (many) {
        // Keys from standard input: one answer a line, in order, through one open.
        const std::string keys = "GS000001010205.xml\r\nnothing\nGS000001010205.xml\n";
        // One missing key makes the exit status 1, although the keys around it are answered; the
        // CR before the first newline is not part of the key. The next call, where each key is
        // found, gives 0.
        EXPECT_EQ(runKvdtables("seek " + shellQuoted(m_dbf) + " FILENAME -", &out, keys), 1);
        EXPECT_EQ(out, "4045\nnot found\n4045\n");
        EXPECT_EQ(runKvdtables("seek " + shellQuoted(m_dbf) + " FILENAME -", &out,
                               "GS000001010205.xml\n"),
                  0);
        EXPECT_EQ(out, "4045\n");
    }

    // Taken before reindex, so it holds the order of the index that came with the fixture.
    const std::string before = dumpByTag();
    EXPECT_EQ(runKvdtables("reindex " + shellQuoted(m_dbf)), 0);
    EXPECT_EQ(dumpByTag(), before) << "our rebuild gives the same order";
    EXPECT_EQ(runKvdtables("index " + shellQuoted(m_dbf) + " created FILCREATED"), 0);
    EXPECT_EQ(runKvdtables("check " + shellQuoted(m_dbf), &out), 0) << out;
    EXPECT_NE(out.find("tags: CREATED, FILENAME"), std::string::npos) << out;
    // With two tags now in the index, the append has to reach both: check would report a tag that
    // missed the record, and the last seek looks up 01/01/05, one of the values just added.
    EXPECT_EQ(runKvdtables("append " + shellQuoted(m_dbf), nullptr,
                           "20050101\tGS999999010105.xml\t01/01/05\tYES\n"),
              0);
    EXPECT_EQ(runKvdtables("check " + shellQuoted(m_dbf), &out), 0) << out;
    EXPECT_EQ(runKvdtables("seek " + shellQuoted(m_dbf) + " CREATED 01/01/05", &out), 0);
}

INSTANTIATE_TEST_SUITE_P(Manifest, VerbsOnForeign,
                         ::testing::Values("fox-empty", "fox-small", "fox-blankloc-deleted",
                                           "fox-5000", "fox-5000-bulk", "vfp-empty", "vfp-small",
                                           "vfp-blankloc-deleted", "vfp-5000"),
                         [](const auto& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so "fox-5000-bulk" becomes "fox_5000_bulk".
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// Half the rows are there before the tag is made and half come after, so both the building of an
// index from existing records and its upkeep by append are covered.
TEST(IndexVerbs, OnATableTheToolMade) {
    TempDir dir;
    const std::string dbf = dir.file("LOG.DBF");
    ASSERT_EQ(runKvdtables("create " + shellQuoted(dbf) + " 'NAME C(25), N C(5)'"), 0);
    std::string lines[2];
    for (int i = 0; i < 3000; ++i)
        lines[i / 1500] +=
            "name" + std::to_string((i * 7) % 1000) + "\t" + std::to_string(i) + "\n";
    ASSERT_EQ(runKvdtables("append " + shellQuoted(dbf), nullptr, lines[0]), 0);
    ASSERT_EQ(runKvdtables("index " + shellQuoted(dbf) + " NAME name"), 0);
    ASSERT_EQ(runKvdtables("append " + shellQuoted(dbf), nullptr, lines[1]), 0);
    std::string out;
    EXPECT_EQ(runKvdtables("check " + shellQuoted(dbf), &out), 0) << out;
    EXPECT_EQ(runKvdtables("seek " + shellQuoted(dbf) + " NAME name7", &out), 0);
    // Row i has the name (i * 7) % 1000 and becomes record i + 1. So name7 is at i = 1, 1001 and
    // 2001, records 2, 1002 and 2002, and seek gives the first of them.
    EXPECT_EQ(out, "2\n");
    EXPECT_EQ(runKvdtables("seek " + shellQuoted(dbf) + " NAME NAME7", &out), 1);
    EXPECT_EQ(runKvdtables("index " + shellQuoted(dbf) + " NAME N"), 0) << "replaces the tag";
    EXPECT_EQ(runKvdtables("seek " + shellQuoted(dbf) + " NAME 2999", &out), 0);
    // The tag now holds field N, which is the row number as text: 2999 is the last row, record
    // 3000.
    EXPECT_EQ(out, "3000\n");
    EXPECT_EQ(runKvdtables("check " + shellQuoted(dbf), &out), 0) << out;
}

TEST(IndexVerbs, CheckReportsADamagedPageAndReindexRepairsIt) {
    TempDir dir;
    copyFixture("fox-5000", dir.path());
    const std::string dbf = dir.file("FILELOG.DBF");
    // The patched bytes lie two into the page at 0xA00, which is the offset both messages below
    // must name.
    patchBytes(dir.file("FILELOG.CDX"), 0xA02, {100, 0});  // root key count
    std::string out, err;
    EXPECT_EQ(runKvdtables("check " + shellQuoted(dbf), &out), 1);
    EXPECT_NE(out.find("FILELOG.CDX: tag FILENAME: damaged index page at offset 0xA00"),
              std::string::npos)
        << out;
    // A key that is not found also exits with 1, so the text on standard error is what shows that
    // the damaged page was noticed.
    EXPECT_EQ(runKvdtables("seek " + shellQuoted(dbf) + " FILENAME x", &out, "", &err), 1);
    EXPECT_NE(err.find("0xA00"), std::string::npos) << err;
    EXPECT_EQ(runKvdtables("reindex " + shellQuoted(dbf)), 0);
    EXPECT_EQ(runKvdtables("check " + shellQuoted(dbf), &out), 0) << out;
}

// Exit status 2 stands for a wrong number of arguments; a well-formed command that fails, such as
// the check of a file that is not there, gives 1.
TEST(IndexVerbs, UsageErrors) {
    EXPECT_EQ(runKvdtables("index only-one-argument"), 2);
    EXPECT_EQ(runKvdtables("seek a b"), 2);
    EXPECT_EQ(runKvdtables("check"), 2);
    EXPECT_EQ(runKvdtables("reindex a b"), 2);
    std::string err;
    EXPECT_EQ(runKvdtables("check /nonexistent/X.DBF", nullptr, "", &err), 1);
    EXPECT_NE(err.find("X.DBF"), std::string::npos) << err;
}

// Through the façade: appends and key-changing posts in random order, checked after each batch.
TEST(TableUpkeep, RandomAppendsAndEditsStayInStep) {
    TempDir dir;
    makeTable(dir.path() / "FILELOG.DBF", "DATE D, FILENAME C(25), COPIED C(3)");
    {
        // The block ends admin, which has the table open exclusively, before log opens the same
        // table.
        Table admin("AdsFileLog");
        admin.setDatabaseName(dir.path().string());
        admin.setTableName("FILELOG.DBF");
        admin.setExclusive(true);
        admin.open();
        admin.addIndex("FILENAME", "FILENAME");
    }
    Table log("AdsFileLog");
    log.setDatabaseName(dir.path().string());
    // The file was made as FILELOG.DBF, so the open has to find it whatever the letter case of the
    // name.
    log.setTableName("filelog.dbf");
    log.setIndexName("FILENAME");
    log.open();
    std::mt19937 random(21);
    // Record number to the name last written to it, trailing blanks included.
    std::map<uint32_t, std::string> model;
    const auto name = [&] {
        // With 300 numbers in four forms over 1000 operations, many keys repeat. The third form is
        // the same key as the first, since they differ only in trailing blanks.
        static const char* forms[] = {"GS%04u.xml", "gs%04u.xml", "GS%04u.xml  ", "GS%04u"};
        char text[32];
        std::snprintf(text, sizeof text, forms[random() % 4], unsigned(random() % 300));
        return std::string(text);
    };
    for (int batch = 0; batch < 4; ++batch) {
        for (int i = 0; i < 250; ++i) {
            const std::string n = name();
            // About two appends to each edit. The test for an empty model comes first, as the edit
            // branch takes a remainder by its size.
            if (model.empty() || random() % 3) {
                log.append();
                log.setFieldText("FILENAME", n);
                log.post();
            } else {
                const uint32_t target = 1 + random() % uint32_t(model.size());
                // Seek stops at the first record with this key, which need not be target: if
                // records 4 and 9 hold the same name, target 9 edits record 4. That is why the
                // model is updated below by log.recordNumber().
                ASSERT_TRUE(log.seek(model[target])) << model[target];
                log.edit();
                log.setFieldText("FILENAME", n);
                log.post();
            }
            model[log.recordNumber()] = n;
        }
        ASSERT_EQ(joined(log.check()), "") << "batch " << batch;
    }
    // Each name is found at its first record in index order (names that differ only in
    // trailing blanks are one key).
    std::map<std::string, uint32_t> first;
    // The model runs in ascending record number and emplace keeps the entry already there, so each
    // trimmed name is left with its lowest record.
    for (const auto& [recno, n] : model)
        first.emplace(n.substr(0, n.find_last_not_of(' ') + 1), recno);
    for (const auto& [n, recno] : first) {
        ASSERT_TRUE(log.seek(n)) << n;
        EXPECT_EQ(log.recordNumber(), recno) << n;
    }
}

}  // namespace
}  // namespace kvd::testing::cdx
