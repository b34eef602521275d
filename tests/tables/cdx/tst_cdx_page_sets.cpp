// The index's page containers against plain standard ones under the same random operations: the
// cache's open-addressed table (colliding offsets, removals in the middle of probe runs, clears)
// and the one-bit-a-page set (members, removals, the walk from the highest page down).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <unordered_map>
#include <vector>

#include "cdx/PageCache.h"
#include "cdx/PageSet.h"

namespace {

using kvd::tables::cdx::PageCache;
using kvd::tables::cdx::PageSet;

constexpr uint32_t kPage = 512;

TEST(PageCacheTable, HoldsWhatAMapHoldsThroughAddsRemovalsAndClears) {
    std::mt19937 random(11);
    PageCache cache;
    std::unordered_map<uint32_t, uint8_t> model;  // offset -> the byte its page is filled with
    for (int step = 0; step < 200000; ++step) {
        // Few distinct offsets, some far apart, so probe runs are long and wrap.
        const uint32_t offset = (random() % 3000 + (random() % 4 == 0 ? 1000000 : 0)) * kPage;
        const unsigned op = random() % 100;
        if (op < 55) {
            if (model.count(offset)) continue;
            const auto fill = uint8_t(random());
            std::memset(cache.add(offset), fill, kPage);
            model[offset] = fill;
        } else if (op < 95) {
            ASSERT_EQ(cache.erase(offset), model.erase(offset) == 1) << "step " << step;
        } else if (op == 99 && step % 7 == 0) {
            cache.clear();
            model.clear();
        }
        ASSERT_EQ(cache.size(), model.size());
    }
    for (uint32_t page = 0; page < 3000; ++page) {
        for (const uint32_t base : {0u, 1000000u}) {
            const uint32_t offset = (base + page) * kPage;
            const uint8_t* bytes = cache.find(offset);
            const auto it = model.find(offset);
            ASSERT_EQ(bytes != nullptr, it != model.end()) << offset;
            if (!bytes) continue;
            for (uint32_t i = 0; i < kPage; ++i) ASSERT_EQ(bytes[i], it->second) << offset;
        }
    }
}

TEST(PageSetBits, MembersAndTheWalkDownMatchASet) {
    std::mt19937 random(5);
    PageSet pages;
    std::set<uint32_t> model;
    for (int step = 0; step < 20000; ++step) {
        const uint32_t offset = (random() % 5000) * kPage;
        if (random() % 3 == 0) {
            pages.erase(offset);
            model.erase(offset);
        } else {
            ASSERT_EQ(pages.insert(offset), model.insert(offset).second);
        }
    }
    EXPECT_EQ(pages.size(), model.size());
    EXPECT_FALSE(pages.contains(kPage + 4)) << "not a page offset";
    EXPECT_FALSE(pages.contains(0xFFFFFE00u)) << "beyond every member";
    std::vector<uint32_t> down;
    pages.forEachDescending([&](uint32_t offset) { down.push_back(offset); });
    EXPECT_EQ(down, std::vector<uint32_t>(model.rbegin(), model.rend()));
}

}  // namespace
