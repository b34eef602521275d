// Tag upkeep against a model: thousands of appends and key changes in random order, checked
// after each batch (structure, order, seeks, every record's key once).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "CdxTestSupport.h"
#include "cdx/StructuralIndex.h"

namespace kvd::testing::cdx {
namespace {

using kvd::tables::cdx::StructuralIndex;

class IndexedTable {
public:
    explicit IndexedTable(uint32_t width) : m_width(width) {
        m_index = StructuralIndex::create(m_dir.file("T.CDX"), keyFields(width));
        m_index->addTag("KEY", "key", m_records);
    }
    uint32_t append(const std::string& key, char flag = ' ') {
        const uint32_t recno = m_records.add(keyRecord(key, m_width, flag));
        m_index->recordAppended(recno, m_records.record(recno));
        return recno;
    }
    void change(uint32_t recno, const std::string& key, char flag = ' ') {
        const std::string before = m_records.record(recno);
        m_records.at(recno) = keyRecord(key, m_width, flag);
        m_index->recordChanged(recno, before, m_records.record(recno));
    }
    // Model order: padded key bytes, then record number.
    std::vector<uint32_t> modelOrder() const {
        std::vector<std::pair<std::string, uint32_t>> all;
        for (uint32_t r = 1; r <= m_records.count(); ++r)
            all.emplace_back(m_records.record(r).substr(1), r);
        std::sort(all.begin(), all.end());
        std::vector<uint32_t> order;
        for (const auto& a : all) order.push_back(a.second);
        return order;
    }
    void expectConsistent(const std::string& when) {
        ASSERT_EQ(joined(m_index->check(m_records)), "") << when;
        const auto order = modelOrder();
        ASSERT_EQ(m_index->order("KEY"), order) << when;
        std::map<std::string, std::vector<uint32_t>> byKey;  // in index order
        for (const uint32_t r : order) byKey[m_records.record(r).substr(1)].push_back(r);
        size_t i = 0;
        for (const auto& [key, recnos] : byKey) {
            if (i++ % 7 != 0) continue;
            ASSERT_EQ(m_index->seek("KEY", key), recnos.front()) << when << " '" << key << "'";
            ASSERT_EQ(m_index->seekAll("KEY", key), recnos) << when << " '" << key << "'";
        }
        ASSERT_EQ(m_index->seek("KEY", std::string(m_width, '~')), 0u);
        ASSERT_TRUE(m_index->seekAll("KEY", std::string(m_width, '~')).empty());
    }

    TempDir m_dir;
    uint32_t m_width;
    MemoryRecords m_records;
    std::unique_ptr<StructuralIndex> m_index;
};

struct Scenario {
    const char* name;
    uint32_t width;
    unsigned seed;
    int batches;
    int opsPerBatch;
};

class RandomUpkeep : public ::testing::TestWithParam<Scenario> {};

// Keys from a small pool, so many duplicates; variants differing only in letter case or in
// trailing blanks (which are the same key); long shared prefixes; some deleted records.
std::string randomKey(std::mt19937& random, uint32_t width) {
    static const char* stems[] = {"GS000123030705.xml",
                                  "gs000123030705.xml",
                                  "GS000123030705",
                                  "GS0001",
                                  "Bay 1",
                                  "BAY 1",
                                  "bay 1",
                                  "",
                                  "A",
                                  "a",
                                  "A  B"};
    std::string key = stems[random() % std::size(stems)];
    if (random() % 3 == 0) key += std::to_string(random() % 50);
    if (random() % 4 == 0) key += "  ";  // trailing blanks: the same key
    if (key.size() > width) key.resize(width);
    return key;
}

TEST_P(RandomUpkeep, MatchesTheModelAfterEveryBatch) {
    const auto& s = GetParam();
    IndexedTable t(s.width);
    std::mt19937 random(s.seed);
    for (int batch = 0; batch < s.batches; ++batch) {
        for (int op = 0; op < s.opsPerBatch; ++op) {
            const char flag = random() % 10 == 0 ? '*' : ' ';
            if (t.m_records.count() == 0 || random() % 10 < 6)
                t.append(randomKey(random, s.width), flag);
            else
                t.change(1 + random() % t.m_records.count(), randomKey(random, s.width), flag);
        }
        t.expectConsistent(std::string(s.name) + " batch " + std::to_string(batch));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, RandomUpkeep,
    ::testing::Values(Scenario{"filelog_width", 25, 11, 8, 500},
                      Scenario{"narrow_keys", 4, 12, 6, 600},    // record numbers outgrow N
                      Scenario{"long_keys", 120, 13, 5, 400},    // few keys per leaf
                      Scenario{"widest_keys", 240, 14, 3, 200},  // two or three keys per leaf
                      Scenario{"one_byte", 1, 15, 4, 500}),
    [](const auto& info) { return std::string(info.param.name); });

// Ascending appends (the file log's usual case) split at the right end; then every key moves
// to one value, which empties the left leaves one by one and removes them from the tree.
TEST(Upkeep, SequentialAppendsThenEveryKeyMoved) {
    IndexedTable t(25);
    for (uint32_t i = 0; i < 3000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "GS%06u.xml", i);
        t.append(name);
    }
    t.expectConsistent("after appends");
    for (uint32_t r = 1; r <= 3000; ++r) {
        t.change(r, "ZZZ");
        if (r % 1000 == 0) t.expectConsistent("moved " + std::to_string(r));
    }
    for (uint32_t r = 3000; r >= 1; --r) t.change(r, "AAA" + std::to_string(r % 17));
    t.expectConsistent("moved back");
}

TEST(Upkeep, DescendingAppendsAndKeysThatOnlyDifferInCase) {
    IndexedTable t(10);
    for (int i = 2000; i > 0; --i) {
        t.append("k" + std::to_string(i));
        t.append("K" + std::to_string(i));
    }
    t.expectConsistent("after appends");
    EXPECT_NE(t.m_index->seek("KEY", "k7"), t.m_index->seek("KEY", "K7"));
}

// Deleting or recalling a record does not change its key, so the tag does not change.
TEST(Upkeep, DeletionFlagAloneLeavesTheTagAlone) {
    IndexedTable t(8);
    for (int i = 0; i < 50; ++i) t.append("X" + std::to_string(i % 5));
    const auto cdx = readWholeFile(t.m_dir.file("T.CDX"));
    t.change(3, "X2", '*');  // record 3 holds X2
    EXPECT_TRUE(readWholeFile(t.m_dir.file("T.CDX")) == cdx);
    t.expectConsistent("after delete");
}

TEST(Upkeep, SecondTagOnAnotherFieldKeptToo) {
    TempDir dir;
    const std::vector<FieldInfo> fields = {FieldInfo{"A", 'C', 1, 6, 0, 0},
                                           FieldInfo{"B", 'C', 7, 3, 0, 0}};
    MemoryRecords records;
    auto index = StructuralIndex::create(dir.file("T.CDX"), fields);
    index->addTag("A", "A", records);
    index->addTag("B", "B", records);
    std::mt19937 random(3);
    for (int i = 0; i < 2000; ++i) {
        std::string r =
            " " + std::to_string(100000 + random() % 900000) + std::to_string(random() % 1000);
        r.resize(10, ' ');
        if (i % 3 == 2) {
            const uint32_t recno = 1 + random() % records.count();
            const std::string before = records.record(recno);
            records.at(recno) = r;
            index->recordChanged(recno, before, r);
        } else {
            index->recordAppended(records.add(r), r);
        }
    }
    EXPECT_EQ(joined(index->check(records)), "");
}

}  // namespace
}  // namespace kvd::testing::cdx
