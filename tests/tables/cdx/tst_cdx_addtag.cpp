// Adding tags: the layout of a fresh file, tags built over records already there, replacing a
// tag of the same name, many tags, and the tags this engine will not keep up to date.
#include <gtest/gtest.h>

#include <random>

#include "CdxTestSupport.h"
#include "TableError.h"
#include "cdx/StructuralIndex.h"

namespace kvd::testing::cdx {
namespace {

using kvd::tables::TableError;
using kvd::tables::cdx::StructuralIndex;
namespace io = kvd::tables::io;

struct LeafForm {
    unsigned r, d, t, n;
};

// The bit widths a leaf page claims, and whether they are self-consistent.
LeafForm leafForm(const std::vector<uint8_t>& cdx, uint32_t page) {
    return {cdx[page + 20], cdx[page + 21], cdx[page + 22], cdx[page + 23]};
}

// Same tags and records as the foreign fox-small, built by us on a fresh file.
TEST(FreshFile, LaidOutLikeTheForeignOne) {
    TempDir dir;
    auto dbf = readDbf(fixtureDir("fox-small") / "FILELOG.DBF");
    auto index = StructuralIndex::create(dir.file("FILELOG.CDX"), dbf.fields);
    index->addTag("FILENAME", "FILENAME", dbf.records);
    index.reset();

    const auto ours = readBytes(dir.file("FILELOG.CDX"));
    const auto theirs = readBytes((fixtureDir("fox-small") / "FILELOG.CDX").string());
    ASSERT_EQ(ours.size(), 3072u);
    EXPECT_EQ(io::readLe32(ours.data() + 0), 0x400u);      // directory root
    EXPECT_EQ(io::readLe32(ours.data() + 4), 0u);          // free list empty
    EXPECT_EQ(io::readBe32(ours.data() + 8), 1u);          // one update so far
    EXPECT_EQ(io::readLe32(ours.data() + 0x600), 0xA00u);  // tag root right after its header
    for (size_t i = 16; i < 504; ++i) EXPECT_EQ(ours[i], 0) << "file header byte " << i;
    // Directory leaf, tag header (but for the other writer's own bytes 16..23) as theirs.
    EXPECT_TRUE(std::equal(ours.begin() + 0x400, ours.begin() + 0x600, theirs.begin() + 0x400));
    for (size_t i = 0x600; i < 0xA00; ++i) {
        if (i >= 0x610 && i < 0x618) continue;
        EXPECT_EQ(ours[i], theirs[i]) << "tag header byte " << i - 0x600;
    }
    EXPECT_EQ(ours[0xA00] & 3, 3);  // root leaf
    EXPECT_EQ(io::readLe16(ours.data() + 0xA02), 3);
    const LeafForm f = leafForm(ours, 0xA00);
    EXPECT_EQ(f.r + f.d + f.t, 8 * f.n);
    EXPECT_EQ(f.d, 5u);  // bit length of 25

    auto reopened = StructuralIndex::open(dir.file("FILELOG.CDX"), dbf.fields, true);
    EXPECT_EQ(reopened->order("FILENAME"), (std::vector<uint32_t>{2, 1, 3}));
    EXPECT_EQ(joined(reopened->check(dbf.records)), "");
}

TEST(AddTag, OverRecordsAlreadyThereGivesTheManifestOrder) {
    TempDir dir;
    auto dbf = readDbf(fixtureDir("fox-5000") / "FILELOG.DBF");
    auto index = StructuralIndex::create(dir.file("FILELOG.CDX"), dbf.fields);
    index->addTag("filename", "FileName", dbf.records);
    std::vector<uint32_t> expected;
    for (const auto& k : expectedIndex5000()) expected.push_back(k.recno);
    EXPECT_EQ(index->order("FILENAME"), expected);
    EXPECT_EQ(joined(index->check(dbf.records)), "");
    EXPECT_EQ(index->tags().at(0).name, "FILENAME");
    EXPECT_EQ(index->tags().at(0).expression, "FileName");
    EXPECT_EQ(index->seek("FILENAME", "GS000001010205.xml"), 4045u);
    // Bulk-built leaves: full, each with consistent widths, and upkeep continues on them.
    const auto bytes = readBytes(dir.file("FILELOG.CDX"));
    for (size_t page = 0xA00; page < bytes.size(); page += 512) {
        if (!(bytes[page] & 2)) continue;
        const LeafForm f = leafForm(bytes, uint32_t(page));
        EXPECT_EQ(f.r + f.d + f.t, 8 * f.n) << page;
        EXPECT_GE((1u << f.r) - 1, 5000u) << page;
    }
    for (uint32_t i = 0; i < 500; ++i) {
        std::string r = dbf.records.record(1 + (i * 37) % 5000);
        index->recordAppended(dbf.records.add(r), r);
    }
    EXPECT_EQ(joined(index->check(dbf.records)), "");
}

TEST(AddTag, LargeTableBuildsSeveralLevels) {
    TempDir dir;
    MemoryRecords records;
    std::mt19937 random(5);
    for (int i = 0; i < 40000; ++i) records.add(keyRecord(std::to_string(random() % 30000), 12));
    auto index = StructuralIndex::create(dir.file("T.CDX"), keyFields(12));
    index->addTag("KEY", "KEY", records);
    EXPECT_EQ(joined(index->check(records)), "");
    EXPECT_EQ(index->order("KEY").size(), 40000u);
}

TEST(AddTag, SameNameReplacesTheTagAndReusesItsPages) {
    TempDir dir;
    const std::vector<FieldInfo> fields = {FieldInfo{"A", 'C', 1, 8, 0, 0},
                                           FieldInfo{"B", 'C', 9, 8, 0, 0}};
    MemoryRecords records;
    for (int i = 0; i < 3000; ++i) {
        char r[32];
        std::snprintf(r, sizeof r, " %08d%08d", i, 3000 - i);
        records.add(r);
    }
    auto index = StructuralIndex::create(dir.file("T.CDX"), fields);
    index->addTag("T", "A", records);
    index->addTag("T", "A", records);
    const auto size = readBytes(dir.file("T.CDX")).size();
    index->addTag("t", "B", records);                      // same name, other key
    EXPECT_EQ(readBytes(dir.file("T.CDX")).size(), size);  // the old tree's pages were reused
    ASSERT_EQ(index->tags().size(), 1u);
    EXPECT_EQ(index->tags()[0].expression, "B");
    EXPECT_EQ(index->order("T").front(), 3000u);
    EXPECT_EQ(joined(index->check(records)), "");
}

TEST(AddTag, ManyTagsGrowTheDirectoryInNameOrder) {
    TempDir dir;
    std::vector<FieldInfo> fields;
    for (uint32_t i = 0; i < 60; ++i)
        fields.push_back(FieldInfo{"F" + std::to_string(i), 'C', 1 + i * 2, 2, 0, 0});
    MemoryRecords records;
    for (int r = 0; r < 50; ++r) records.add(" " + std::string(120, char('a' + r % 26)));
    auto index = StructuralIndex::create(dir.file("T.CDX"), fields);
    std::vector<std::string> names;
    for (int i = 59; i >= 0; --i) {
        const std::string name = "tag_" + std::to_string(i);
        index->addTag(name, "F" + std::to_string(i), records);
        std::string upper = name;
        for (char& c : upper) c = char(std::toupper(c));
        names.push_back(upper);
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> listed;
    for (const auto& t : index->tags()) listed.push_back(t.name);
    EXPECT_EQ(listed, names);
    EXPECT_EQ(joined(index->check(records)), "");
    const std::string record = " " + std::string(120, 'Q');
    index->recordAppended(records.add(record), record);
    EXPECT_EQ(joined(index->check(records)), "");
    EXPECT_EQ(index->seek("Tag_7", "QQ"), 51u);
}

TEST(AddTag, RefusesWhatItCannotIndex) {
    TempDir dir;
    const std::vector<FieldInfo> fields = {FieldInfo{"NAME", 'C', 1, 10, 0, 0},
                                           FieldInfo{"WHEN", 'D', 11, 8, 0, 0}};
    MemoryRecords records;
    auto index = StructuralIndex::create(dir.file("T.CDX"), fields);
    EXPECT_THROW(index->addTag("W", "WHEN", records), TableError);
    EXPECT_THROW(index->addTag("X", "UPPER(NAME)", records), TableError);
    EXPECT_THROW(index->addTag("ELEVENCHARS", "NAME", records), TableError);
    EXPECT_THROW(index->addTag("9LIVES", "NAME", records), TableError);
    EXPECT_THROW(index->addTag("", "NAME", records), TableError);
    EXPECT_TRUE(index->tags().empty());
    EXPECT_THROW(StructuralIndex::create(dir.file("T.CDX"), fields), TableError);  // exists
}

// A foreign tag we cannot keep (here: a GENERAL collation) is read and sought, but any update
// is refused before anything is written.
TEST(ForeignTagWeCannotKeep, ReadsButRefusesUpdates) {
    TempDir dir;
    copyFixture("fox-small", dir.path());
    const std::string cdx = dir.file("FILELOG.CDX");
    patchBytes(cdx, 0x600 + 494, std::vector<uint8_t>{'G', 'E', 'N', 'E', 'R', 'A', 'L'});
    const auto dbf = readDbf(dir.path() / "FILELOG.DBF");
    const auto before = readBytes(cdx);
    auto index = StructuralIndex::open(cdx, dbf.fields, false);
    EXPECT_EQ(index->seek("FILENAME", "GS000122030605.xml"), 2u);
    EXPECT_THROW(index->requireUpdatable(), TableError);
    try {
        index->recordAppended(4, dbf.records.record(1));
        FAIL() << "no error";
    } catch (const TableError& e) {
        EXPECT_NE(std::string(e.what()).find("tag FILENAME"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("GENERAL"), std::string::npos) << e.what();
    }
    EXPECT_THROW(index->rebuild(dbf.records), TableError);
    EXPECT_TRUE(readBytes(cdx) == before);
    EXPECT_NE(joined(index->check(dbf.records)).find("cannot be verified"), std::string::npos);
    // Replacing it with a tag of our own makes the file ours to keep.
    index->addTag("FILENAME", "FILENAME", dbf.records);
    EXPECT_NO_THROW(index->requireUpdatable());
    EXPECT_EQ(joined(index->check(dbf.records)), "");
}

TEST(Rebuild, RepairsAnIndexOutOfStepWithItsTable) {
    TempDir dir;
    copyFixture("fox-5000", dir.path());
    auto dbf = readDbf(dir.path() / "FILELOG.DBF");
    for (uint32_t r = 1; r <= 5000; r += 3) dbf.records.at(r).replace(9, 2, "zz");
    for (int i = 0; i < 100; ++i) dbf.records.add(dbf.records.record(5000 - i));
    auto index = StructuralIndex::open(dir.file("FILELOG.CDX"), dbf.fields, false);
    ASSERT_NE(joined(index->check(dbf.records)), "");
    index->rebuild(dbf.records);
    EXPECT_EQ(joined(index->check(dbf.records)), "");
    const auto size = readBytes(dir.file("FILELOG.CDX")).size();
    index->rebuild(dbf.records);
    EXPECT_EQ(joined(index->check(dbf.records)), "");
    // The second rebuild takes the pages the first one freed: the file stops growing.
    EXPECT_EQ(readBytes(dir.file("FILELOG.CDX")).size(), size);
    EXPECT_EQ(index->seek("FILENAME", dbf.records.record(5100).substr(9, 25)), 4901u);
}

}  // namespace
}  // namespace kvd::testing::cdx
