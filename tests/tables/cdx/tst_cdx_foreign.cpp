// Compound indexes written by another xBase implementation: read in exactly the order their
// manifest gives, sought, checked, and kept up to date by us.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "CdxTestSupport.h"
#include "TableError.h"
#include "cdx/StructuralIndex.h"

namespace kvd::testing::cdx {
namespace {

using kvd::tables::TableError;
using kvd::tables::cdx::StructuralIndex;

// One fixture directory and the record order its FILENAME tag must give. An empty order means an
// empty table unless manyRecords is set, so expectedOrder tells fox-empty from fox-5000 by the
// flag, not by the list.
struct Variant {
    const char* name;
    std::vector<uint32_t> order;  // empty with manyRecords: the 5000-record order
    bool manyRecords;
};

void PrintTo(const Variant& v, std::ostream* os) {
    *os << v.name;
}

class ForeignIndex : public ::testing::TestWithParam<Variant> {
protected:
    // Works on a copy, since the tests write to the index. The last argument of open is false for
    // an index that takes updates; the read-only test below passes true and has its append
    // refused.
    void SetUp() override {
        copyFixture(GetParam().name, m_dir.path());
        m_dbf = readDbf(m_dir.path() / "FILELOG.DBF");
        m_index = StructuralIndex::open(m_dir.file("FILELOG.CDX"), m_dbf.fields, false);
    }
    std::vector<uint32_t> expectedOrder() const {
        if (!GetParam().manyRecords) return GetParam().order;
        std::vector<uint32_t> order;
        for (const auto& k : expectedIndex5000()) order.push_back(k.recno);
        return order;
    }
    // The 25 bytes of the FILENAME field, padding blanks included. They start at byte 9, after the
    // deletion flag at byte 0 and eight other bytes.
    std::string fileName(uint32_t recno) const { return m_dbf.records.record(recno).substr(9, 25); }

    // Declared before m_index, so the index is destroyed before the directory object that its file
    // lives under.
    TempDir m_dir;
    // Tests add and change records here in memory, not in the DBF file, and must hand the same
    // bytes to the index, because check compares the index with this copy.
    DbfContents m_dbf;
    std::unique_ptr<StructuralIndex> m_index;
};

TEST_P(ForeignIndex, HasTheOneFilenameTag) {
    const auto tags = m_index->tags();
    ASSERT_EQ(tags.size(), 1u);
    EXPECT_EQ(tags[0].name, "FILENAME");
    EXPECT_EQ(tags[0].expression, "FILENAME");
    EXPECT_EQ(tags[0].keyLength, 25);
    EXPECT_FALSE(tags[0].unique || tags[0].descending || tags[0].hasFor);
    EXPECT_TRUE(m_index->hasTag("filename"));
    EXPECT_FALSE(m_index->hasTag("FILENAM"));
    EXPECT_NO_THROW(m_index->requireUpdatable());
}

TEST_P(ForeignIndex, ReadsInTheManifestOrder) {
    EXPECT_EQ(m_index->order("FILENAME"), expectedOrder());
    EXPECT_EQ(joined(m_index->check(m_dbf.records)), "");
}

TEST_P(ForeignIndex, SeekFindsTheFirstRecordOfEveryKey) {
    std::map<std::string, uint32_t> first;  // key -> first recno in index order
    // emplace leaves an existing entry alone, so for duplicate keys the map keeps the record that
    // comes first in index order.
    for (const uint32_t r : expectedOrder()) first.emplace(fileName(r), r);
    for (const auto& [key, recno] : first) {
        std::string trimmed = key.substr(0, key.find_last_not_of(' ') + 1);
        EXPECT_EQ(m_index->seek("FILENAME", trimmed), recno) << trimmed;
        // The sought key is 28 characters here, longer than the field, and must still match.
        EXPECT_EQ(m_index->seek("filename", key + "   "), recno) << "trailing blanks: " << trimmed;
        EXPECT_EQ(m_index->seek("FILENAME", trimmed.substr(0, 10)), 0u) << "prefix: " << trimmed;
        std::string otherCase = trimmed;
        for (char& c : otherCase) c = char(std::islower(c) ? std::toupper(c) : std::tolower(c));
        // The table may hold a name in both letter cases, and then this seek rightly finds a
        // record. The name is padded to 25 because the map's keys are.
        if (!first.count(otherCase + std::string(25 - otherCase.size(), ' '))) {
            EXPECT_EQ(m_index->seek("FILENAME", otherCase), 0u) << "letter case: " << otherCase;
        }
    }
    // A key that is not there gives 0, even one longer than the field; a tag that is not there is
    // an error.
    EXPECT_EQ(m_index->seek("FILENAME", ""), 0u);
    EXPECT_EQ(m_index->seek("FILENAME", std::string(40, 'z')), 0u);
    EXPECT_THROW(m_index->seek("NOSUCHTAG", "x"), TableError);
}

// Our upkeep on their file: inserts that split their leaves (taking their free pages first),
// key changes, appends past the record-number width of their leaves.
TEST_P(ForeignIndex, StaysConsistentUnderOurUpkeep) {
    std::mt19937 random(7);
    // At most 7000 numbers in two letter cases, so duplicates and names differing in case alone
    // can arise: 7003 gives GS000003.xml, 3 gives gs000003.xml.
    const auto name = [&](uint32_t n) {
        char text[32];
        std::snprintf(text, sizeof text, n % 3 ? "GS%06u.xml" : "gs%06u.xml", n % 7000);
        return std::string(text);
    };
    // Takes record 1 as the template, or 45 blanks while the table is empty, and replaces just the
    // flag and the padded name.
    const auto recordFor = [&](const std::string& filename, char flag = ' ') {
        std::string r = m_dbf.records.count() ? m_dbf.records.record(1) : std::string(45, ' ');
        r[0] = flag;
        std::string f = filename;
        f.resize(25, ' ');
        r.replace(9, 25, f);
        return r;
    };
    for (int batch = 0; batch < 3; ++batch) {
        for (int i = 0; i < 400; ++i) {
            const std::string record = recordFor(name(random()));
            const uint32_t recno = m_dbf.records.add(record);
            m_index->recordAppended(recno, record);
        }
        for (int i = 0; i < 150; ++i) {
            // Record numbers start at 1, hence the offset.
            const uint32_t recno = 1 + random() % m_dbf.records.count();
            const std::string before = m_dbf.records.record(recno);
            // One change in five also marks the record deleted. Such a record keeps its key in the
            // index: the model below lists every record whatever its flag.
            const std::string after = recordFor(name(random()), i % 5 ? ' ' : '*');
            m_dbf.records.at(recno) = after;
            m_index->recordChanged(recno, before, after);
        }
        ASSERT_EQ(joined(m_index->check(m_dbf.records)), "") << "batch " << batch;
    }
    std::vector<std::pair<std::string, uint32_t>> model;
    for (uint32_t r = 1; r <= m_dbf.records.count(); ++r) model.emplace_back(fileName(r), r);
    // Pairs compare by key bytes, then by record number, which is the order the index must keep
    // among equal keys.
    std::sort(model.begin(), model.end());
    std::vector<uint32_t> order;
    for (const auto& m : model) order.push_back(m.second);
    EXPECT_EQ(m_index->order("FILENAME"), order);

    // Another reader (a second open, as another program would) sees the same.
    auto other = StructuralIndex::open(m_dir.file("FILELOG.CDX"), m_dbf.fields, true);
    EXPECT_EQ(other->order("FILENAME"), order);
    EXPECT_EQ(other->seek("FILENAME", model.front().first), model.front().second);
}

TEST_P(ForeignIndex, ChangeCounterRisesOncePerUpdate) {
    const auto counter = [&] {
        // The counter is the big-endian number at byte 8 of the file, read from disk so that it
        // shows what the update has written.
        return kvd::tables::io::readBe32(readBytes(m_dir.file("FILELOG.CDX")).data() + 8);
    };
    const uint32_t before = counter();
    const std::string record = std::string(" 20050101GS999999010105.xml") + std::string(18, ' ');
    const uint32_t recno = m_dbf.records.add(record);
    m_index->recordAppended(recno, record);
    EXPECT_EQ(counter(), before + 1);
    std::string changed = record;
    // Byte 12 is the fourth character of the name, so GS99 becomes GS9X and the key moves; the
    // counter must still rise by one.
    changed[12] = 'X';
    m_dbf.records.at(recno) = changed;
    m_index->recordChanged(recno, record, changed);
    EXPECT_EQ(counter(), before + 2);
    EXPECT_EQ(joined(m_index->check(m_dbf.records)), "");
}

INSTANTIATE_TEST_SUITE_P(
    Manifest, ForeignIndex,
    ::testing::Values(Variant{"fox-empty", {}, false}, Variant{"fox-small", {2, 1, 3}, false},
                      Variant{"fox-blankloc-deleted", {2, 1, 3}, false},
                      Variant{"fox-5000", {}, true}, Variant{"fox-5000-bulk", {}, true},
                      Variant{"vfp-empty", {}, false}, Variant{"vfp-small", {2, 1, 3}, false},
                      Variant{"vfp-blankloc-deleted", {2, 1, 3}, false},
                      Variant{"vfp-5000", {}, true}),
    [](const auto& info) {
        // Test names may hold letters, digits and underscores but no hyphen, so fox-5000-bulk
        // becomes fox_5000_bulk.
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

TEST(ForeignIndexReadOnly, OpensTheFixtureInPlaceAndRefusesUpdates) {
    const auto dbf = readDbf(fixtureDir("fox-small") / "FILELOG.DBF");
    auto index =
        StructuralIndex::open((fixtureDir("fox-small") / "FILELOG.CDX").string(), dbf.fields, true);
    EXPECT_EQ(index->seek("FILENAME", "GS000123030705.xml"), 1u);
    EXPECT_THROW(index->recordAppended(4, dbf.records.record(1)), TableError);
}

}  // namespace
}  // namespace kvd::testing::cdx
