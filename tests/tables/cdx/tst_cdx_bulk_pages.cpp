// Whole-tree work whose memory must not follow the tree: a level too wide for its buffer goes on
// in a scratch file and builds the same tree; a replaced tree's pages go on the free list in
// one pass, lowest first, and are what the next build takes; the walks of the check, the key
// count and a rebuild read around the page cache, and inside an update they see the pages the
// update has written so far.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "CdxTestSupport.h"
#include "cdx/IndexFile.h"
#include "cdx/KeySorter.h"
#include "cdx/StructuralIndex.h"
#include "cdx/TagDirectory.h"
#include "cdx/TreeBuilder.h"
#include "cdx/TreeChecker.h"
#include "cdx/TreeWalk.h"
#include "io/File.h"

namespace kvd::testing::cdx {
namespace {

using kvd::tables::cdx::IndexFile;
using kvd::tables::cdx::IndexLock;
using kvd::tables::cdx::IndexUpdate;
using kvd::tables::cdx::KeySorter;
using kvd::tables::cdx::StructuralIndex;
using kvd::tables::cdx::Tag;
namespace cdx = kvd::tables::cdx;
namespace directory = kvd::tables::cdx::directory;
namespace io = kvd::tables::io;

constexpr uint32_t kFirstTreePage = 0xA00;  // after the file header, directory leaf, tag header

// Random keys of width bytes, most of them distinct; the expected order by (key, record).
MemoryRecords randomRecords(size_t count, uint32_t width, std::vector<uint32_t>* order) {
    std::mt19937 random(17);
    MemoryRecords records;
    std::vector<std::pair<std::string, uint32_t>> sorted;
    for (size_t i = 0; i < count; ++i) {
        std::string key(width, ' ');
        for (auto& c : key) c = char('A' + random() % 26);
        const uint32_t recno = records.add(keyRecord(key, width));
        sorted.emplace_back(key, recno);
    }
    std::sort(sorted.begin(), sorted.end());
    if (order)
        for (const auto& [key, recno] : sorted) order->push_back(recno);
    return records;
}

// 100-byte keys that share nothing: four to a leaf, so the 20,000 records make 5,000 leaves
// whose last entries (108 bytes each) are twice what a level keeps in memory.
TEST(WideLevel, GoesOnInAScratchFileAndBuildsTheSameOrder) {
    TempDir dir;
    std::vector<uint32_t> expected;
    const MemoryRecords records = randomRecords(20000, 100, &expected);
    auto index = StructuralIndex::create(dir.file("T.CDX"), keyFields(100));
    index->addTag("KEY", "KEY", records);
    EXPECT_EQ(joined(index->check(records)), "");
    EXPECT_EQ(index->order("KEY"), expected);
    EXPECT_EQ(index->seek("KEY", records.record(12345).substr(1)), 12345u);
    index.reset();
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_TRUE(entry.path().filename() == "T.CDX" || entry.path().filename() == "T.JNL")
            << entry.path() << ": a scratch file left behind";
}

// The free list after a replace, walked in the file's bytes.
std::vector<uint32_t> freeList(const std::vector<uint8_t>& cdx) {
    std::vector<uint32_t> pages;
    for (uint32_t at = io::readLe32(cdx.data() + 4); at != 0 && pages.size() <= cdx.size() / 512;
         at = io::readLe32(cdx.data() + at))
        pages.push_back(at);
    return pages;
}

TEST(ReplacedTree, GoesOnTheFreeListLowestFirstAndARebuildEndsAsSmallAsAFreshBuild) {
    TempDir dir;
    const std::string path = dir.file("T.CDX");
    const MemoryRecords records = randomRecords(20000, 12, nullptr);
    auto index = StructuralIndex::create(path, keyFields(12));
    index->addTag("KEY", "KEY", records);
    const size_t treePages = (readBytes(path).size() - kFirstTreePage) / 512;
    ASSERT_GT(treePages, 300u) << "more pages than one write of the free list takes";

    index->addTag("KEY", "KEY", records);
    const auto replaced = readBytes(path);
    const auto list = freeList(replaced);
    ASSERT_EQ(list.size(), treePages);
    for (size_t i = 0; i < list.size(); ++i) {
        ASSERT_EQ(list[i], kFirstTreePage + 512 * i) << "the old tree's pages in file order";
        const auto page = replaced.begin() + list[i];
        EXPECT_TRUE(std::all_of(page + 4, page + 512, [](uint8_t b) { return b == 0; })) << i;
    }
    EXPECT_EQ(joined(index->check(records)), "");

    // A rebuild moves its trees down over the free pages: the file ends as the first build left
    // it, with one page more at most for the directory's new leaf.
    index->rebuild(records);
    const auto rebuilt = readBytes(path);
    EXPECT_LE(rebuilt.size(), kFirstTreePage + 512 * (treePages + 1));
    EXPECT_LT(io::readLe32(rebuilt.data() + 0x600), rebuilt.size()) << "the root";
    EXPECT_EQ(io::readLe32(rebuilt.data() + tables::cdx::layout::kHdrFreeHead), 0u)
        << "nothing on the list";
    EXPECT_EQ(joined(index->check(records)), "");
}

class TreeWalks : public ::testing::Test {
protected:
    void SetUp() override {
        m_records = randomRecords(20000, 12, nullptr);
        StructuralIndex::create(m_path, keyFields(12))->addTag("KEY", "KEY", m_records);
    }
    TempDir m_dir;
    std::string m_path = m_dir.file("T.CDX");
    MemoryRecords m_records;
};

TEST_F(TreeWalks, LeaveTheCacheAsItWas) {
    IndexFile file(io::openFile(m_path, io::OpenMode::ReadWrite));
    IndexLock lock(file, io::LockKind::Shared);
    const Tag tag = directory::load(file, keyFields(12)).at(0);
    const size_t cached = file.cachedPages();
    EXPECT_EQ(cdx::treeKeyCount(file, tag.header.root, tag.shape), 20000u);
    EXPECT_EQ(cdx::treePages(file, tag.header.root, tag.shape).size(),
              (file.size() - kFirstTreePage) / 512);
    EXPECT_EQ(joined(cdx::checkTree(file, tag.header.root, tag.shape, "KEY", nullptr)), "");
    EXPECT_EQ(file.cachedPages(), cached);
}

// A tree built inside an update is in the journal only: the walks read it from there, and a
// page written through the cache afterwards is what they see of that page.
TEST_F(TreeWalks, InsideAnUpdateSeeItsPagesAndLeaveNothingWhenDropped) {
    IndexFile file(io::openFile(m_path, io::OpenMode::ReadWrite));
    const uint64_t size = file.file().size();
    {
        IndexUpdate update(file);
        const Tag tag = directory::load(file, keyFields(12)).at(0);
        KeySorter keys(12, m_dir.path().string());
        for (uint32_t r = 1; r <= 5000; ++r) keys.add(m_records.record(r).substr(1), r);
        keys.sort();
        const uint32_t root = file.allocatePage();
        cdx::buildTree(file, tag.shape, keys, root);
        EXPECT_EQ(cdx::treeKeyCount(file, root, tag.shape), 5000u);
        EXPECT_EQ(joined(cdx::checkTree(file, root, tag.shape, "new", nullptr)), "");
        cdx::Page blank{};
        file.writePage(root + 512, blank);  // a leaf of the new tree, overwritten
        EXPECT_NE(joined(cdx::checkTree(file, root, tag.shape, "new", nullptr)), "");
    }  // not committed
    EXPECT_EQ(file.file().size(), size);
    IndexLock lock(file, io::LockKind::Shared);
    const Tag tag = directory::load(file, keyFields(12)).at(0);
    EXPECT_EQ(cdx::treeKeyCount(file, tag.header.root, tag.shape), 20000u);
}

}  // namespace
}  // namespace kvd::testing::cdx
