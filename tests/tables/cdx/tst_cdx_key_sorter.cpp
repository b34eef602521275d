// The bounded-memory key sort: in memory (one chunk of its buffer or many), and spilled to runs
// and merged (more runs than one merge reads at once are merged first in groups), it gives the
// same order as a plain sort of (key, record number), duplicates and all, and leaves no scratch
// file behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "TempDir.h"
#include "cdx/KeySorter.h"

namespace {

using kvd::tables::cdx::KeySorter;
using kvd::testing::TempDir;

struct SortCase {
    const char* name;
    uint16_t keyLength;
    size_t keys;
    size_t memoryBytes;
};

class KeySorterOrder : public ::testing::TestWithParam<SortCase> {};

TEST_P(KeySorterOrder, MatchesAPlainSort) {
    const SortCase& c = GetParam();
    TempDir dir;
    std::mt19937 random(7);
    std::vector<std::pair<std::string, uint32_t>> expected;
    KeySorter sorter(c.keyLength, dir.path().string(), c.memoryBytes);
    for (size_t i = 0; i < c.keys; ++i) {
        // Few distinct keys, so equal keys fall to the record number; bytes above 0x7F too.
        std::string key(c.keyLength, ' ');
        for (auto& ch : key) ch = char("A\xE9z "[random() % 4]);
        const auto recno = uint32_t(random() % 5000000 + 1);
        expected.emplace_back(key, recno);
        sorter.add(key, recno);
    }
    std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
        const int bytes = std::memcmp(a.first.data(), b.first.data(), a.first.size());
        return bytes != 0 ? bytes < 0 : a.second < b.second;
    });
    sorter.sort();
    EXPECT_EQ(sorter.size(), c.keys);
    std::string_view key;
    uint32_t recno = 0;
    size_t i = 0;
    for (; sorter.next(key, recno); ++i) {
        ASSERT_LT(i, expected.size());
        ASSERT_EQ(std::string(key), expected[i].first) << "at " << i;
        ASSERT_EQ(recno, expected[i].second) << "at " << i;
    }
    EXPECT_EQ(i, expected.size());
    EXPECT_FALSE(sorter.next(key, recno));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, KeySorterOrder,
    ::testing::Values(SortCase{"Empty", 10, 0, KeySorter::kDefaultMemory},
                      SortCase{"InMemory", 25, 5000, KeySorter::kDefaultMemory},
                      SortCase{"InMemoryInManyChunks", 25, 30000, KeySorter::kDefaultMemory},
                      SortCase{"RunsOfManyChunks", 25, 90000, 1 << 20},
                      SortCase{"ShortKeysManyRuns", 3, 20000, 64 * 32},
                      SortCase{"LongKeysManyRuns", 240, 3000, 1},
                      SortCase{"LastRunPartial", 12, 10001, 1000 * 28}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
