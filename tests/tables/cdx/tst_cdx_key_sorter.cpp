// The bounded-memory key sort: in memory (one chunk of its buffer or many), and spilled to runs
// and merged (more runs than one merge reads at once are merged first in groups), it gives the
// same order as a plain sort of (key, record number), duplicates and all, and leaves no scratch
// file behind. The key bytes are drawn from a few symbols per case, so that the runs' front
// coding, the sort's codes and the merge each meet their edges: shared heads and trailing
// blanks longer than a count holds, prefixes of all ones, codes too wide to keep whole.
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

// Few distinct keys, so equal keys fall to the record number; bytes above 0x7F too.
const std::string kText = "A\xE9z ";
// Every byte value in every place, yet many heads alike.
const std::string kAnyBytes = [] {
    std::string symbols(200, 'A');
    for (int b = 0; b < 256; ++b) symbols += char(b);
    return symbols;
}();
const std::string kMostlyOnes = std::string("\xFF\xFF\xFF\x00", 4);
const std::string kMostlyBlank = std::string(1000, ' ') + "x";

struct SortCase {
    const char* name;
    uint16_t keyLength;
    size_t keys;
    size_t memoryBytes;
    const std::string& symbols;
    bool expectCount = false;  // tell the sorter how many keys come
};

class KeySorterOrder : public ::testing::TestWithParam<SortCase> {};

TEST_P(KeySorterOrder, MatchesAPlainSort) {
    const SortCase& c = GetParam();
    TempDir dir;
    std::mt19937 random(7);
    std::vector<std::pair<std::string, uint32_t>> expected;
    KeySorter sorter(c.keyLength, dir.path().string(), c.memoryBytes);
    if (c.expectCount) sorter.expect(c.keys);
    for (size_t i = 0; i < c.keys; ++i) {
        std::string key(c.keyLength, ' ');
        for (auto& ch : key) ch = c.symbols[random() % c.symbols.size()];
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
    ::testing::Values(SortCase{"Empty", 10, 0, KeySorter::kDefaultMemory, kText},
                      SortCase{"InMemory", 25, 5000, KeySorter::kDefaultMemory, kText},
                      SortCase{"InMemoryInManyChunks", 25, 30000, KeySorter::kDefaultMemory, kText},
                      // Runs longer than a read block, the last one with them on file or
                      // merged from memory.
                      SortCase{"RunsOfManyChunks", 25, 90000, 1 << 20, kText},
                      SortCase{"LastRunInMemory", 25, 200000, 3 << 20, kText},
                      SortCase{"RunsOfOneSize", 25, 200000, 3 << 20, kText, true},
                      // More runs than one merge reads, the last one on file too.
                      SortCase{"ShortKeysManyRuns", 3, 20000, 64 * 32, kText},
                      SortCase{"LongKeysManyRuns", 240, 3000, 1, kText},
                      SortCase{"LastRunPartial", 12, 10001, 1000 * 28, kText},
                      // Codes wider than what the word beside an index holds: ties resolved
                      // by whole entries.
                      SortCase{"AnyBytes", 10, 20000, 64 << 10, kAnyBytes},
                      // Prefixes of all ones, as a finished run's.
                      SortCase{"MostlyOnes", 8, 20000, 16 << 10, kMostlyOnes},
                      // Heads shared and blanks trailing beyond what a count of 255 says.
                      SortCase{"LongBlankKeys", 300, 2000, 64 << 10, kMostlyBlank}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
