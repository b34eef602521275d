// Walking a tag a step at a time: an open costs the way down, not the tag; steps read a leaf at
// a time; the walk goes on in order while the index changes under it; damaged sibling links
// fail instead of looping; a group of reads takes the index lock once.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>

#include "CdxTestSupport.h"
#include "MemoryFile.h"
#include "TableError.h"
#include "cdx/CdxLayout.h"
#include "cdx/StructuralIndex.h"

namespace kvd::testing::cdx {
namespace {

using kvd::tables::InUseError;
using kvd::tables::TableError;
using kvd::tables::cdx::StructuralIndex;
using kvd::tables::cdx::TagCursor;

constexpr uint32_t kWidth = 25;

std::string nameOf(uint32_t i) {
    char text[32];
    std::snprintf(text, sizeof text, "GS%09u.xml",
                  unsigned((uint64_t(i) * 2654435761u) % 1000003u));
    return text;
}

// An index of n FILELOG-like keys in a temporary folder, the records kept beside it.
struct BuiltIndex {
    explicit BuiltIndex(uint32_t n, uint32_t distinct = 0) {
        for (uint32_t r = 1; r <= n; ++r)
            records.add(keyRecord(nameOf(distinct ? r % distinct : r), kWidth));
        auto index = StructuralIndex::create(path(), keyFields(kWidth));
        index->addTag("KEY", "KEY", records);
    }
    std::string path() const { return dir.file("T.CDX"); }
    std::unique_ptr<StructuralIndex> open() const {
        return StructuralIndex::open(path(), keyFields(kWidth), false);
    }
    // Record numbers in index order: key, then record number.
    std::vector<uint32_t> model() const {
        std::vector<std::pair<std::string, uint32_t>> all;
        for (uint32_t r = 1; r <= records.count(); ++r)
            all.emplace_back(records.record(r).substr(1), r);
        std::sort(all.begin(), all.end());
        std::vector<uint32_t> order;
        for (const auto& a : all) order.push_back(a.second);
        return order;
    }

    TempDir dir;
    MemoryRecords records;
};

std::vector<uint32_t> walkForward(const StructuralIndex& index, TagCursor& cursor) {
    std::vector<uint32_t> seen;
    for (uint32_t r = index.first(cursor, "KEY"); r != 0; r = index.next(cursor)) seen.push_back(r);
    return seen;
}

// 200,000 keys: about 5,500 leaves under three interior levels.
TEST(Cursor, OpenAndStepsReadTheWayDownAndOneLeafAtATime) {
    const BuiltIndex built(200000);
    MemoryDisk disk(built.path(), readWholeFile(built.path()));
    auto index = StructuralIndex::open(disk.open(), keyFields(kWidth), true);
    TagCursor cursor;
    const int beforeFirst = disk.calls(FileOp::Read);
    const uint32_t first = index->first(cursor, "KEY");
    EXPECT_EQ(first, built.model().front());
    // The change counter, the tag directory and its header (read once), and one page a level.
    EXPECT_LE(disk.calls(FileOp::Read) - beforeFirst, 8);

    const int beforeSteps = disk.calls(FileOp::Read);
    uint32_t r = first;
    for (int i = 0; i < 1000; ++i) r = index->next(cursor);
    EXPECT_EQ(r, built.model()[1000]);
    // Over 20 entries a leaf, plus the lock's look at the change counter on every step.
    EXPECT_LE(disk.calls(FileOp::Read) - beforeSteps, 1000 + 1000 / 20);
}

TEST(Cursor, WalksTheWholeTagBothWaysAsTheOrderDoes) {
    const BuiltIndex built(20000, 3000);  // many equal keys, runs of them across leaves
    auto index = built.open();
    TagCursor cursor;
    const auto expected = built.model();
    ASSERT_EQ(index->order("KEY"), expected);
    EXPECT_EQ(walkForward(*index, cursor), expected);

    std::vector<uint32_t> backwards{expected.back()};
    index->first(cursor, "KEY");
    for (uint32_t step = 1; step < expected.size(); ++step) index->next(cursor);
    for (uint32_t r = index->previous(cursor); r != 0; r = index->previous(cursor))
        backwards.push_back(r);
    std::reverse(backwards.begin(), backwards.end());
    EXPECT_EQ(backwards, expected);
    EXPECT_EQ(index->previous(cursor), 0u);  // stays on the first entry
    EXPECT_EQ(index->next(cursor), expected[1]);
}

TEST(Cursor, PlaceFindsARecordsOwnEntryAndNextGoesOnFromIt) {
    const BuiltIndex built(20000, 3000);
    auto index = built.open();
    const auto expected = built.model();
    TagCursor cursor;
    for (const size_t at : {size_t(0), size_t(4321), expected.size() - 1}) {
        const uint32_t r = expected[at];
        ASSERT_TRUE(index->place(cursor, "KEY", r, built.records.record(r)));
        EXPECT_EQ(index->next(cursor), at + 1 < expected.size() ? expected[at + 1] : 0u) << at;
    }
    // A record whose bytes no longer match its entry is still found, by its number.
    const uint32_t r = expected[777];
    ASSERT_TRUE(index->place(cursor, "KEY", r, keyRecord("changed elsewhere", kWidth)));
    EXPECT_EQ(index->next(cursor), expected[778]);
    EXPECT_FALSE(index->place(cursor, "KEY", 99999, keyRecord(nameOf(5), kWidth)));
}

struct ChangeCase {
    const char* name;
    int inserts;    // new records, keys spread over the whole tag
    bool dropHere;  // the entry the cursor stands on changes its key to the end of the order
};

class CursorUnderChanges : public ::testing::TestWithParam<ChangeCase> {};

// Half way through a walk the index changes (our own updates, as another program's would
// move the change counter); the walk then goes on from where it stood, in the new order.
TEST_P(CursorUnderChanges, GoesOnInTheNewOrder) {
    const ChangeCase& c = GetParam();
    BuiltIndex built(6000, 2000);
    auto index = built.open();
    TagCursor cursor;
    uint32_t here = index->first(cursor, "KEY");
    for (int i = 0; i < 2500; ++i) here = index->next(cursor);
    const std::string hereKey = built.records.record(here).substr(1);

    std::mt19937 random(7);
    for (int i = 0; i < c.inserts; ++i) {
        const uint32_t r = built.records.add(keyRecord(nameOf(random() % 2000), kWidth));
        index->recordAppended(r, built.records.record(r));
    }
    if (c.dropHere) {
        const std::string before = built.records.record(here);
        built.records.at(here) = keyRecord("~moved", kWidth);
        index->recordChanged(here, before, built.records.record(here));
    }

    std::vector<uint32_t> rest;
    for (uint32_t r = index->next(cursor); r != 0; r = index->next(cursor)) rest.push_back(r);
    std::vector<uint32_t> expected;
    for (const uint32_t r : built.model()) {
        const std::string key = built.records.record(r).substr(1);
        if (key > hereKey || (key == hereKey && r > here)) expected.push_back(r);
    }
    EXPECT_EQ(rest, expected);
    EXPECT_EQ(joined(index->check(built.records)), "");
}

INSTANTIATE_TEST_SUITE_P(Changes, CursorUnderChanges,
                         ::testing::Values(ChangeCase{"OneInsert", 1, false},
                                           ChangeCase{"SplitsEverywhere", 3000, false},
                                           ChangeCase{"ItsOwnEntryMoves", 0, true},
                                           ChangeCase{"BothAtOnce", 500, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Cursor, DescendingTagWalksBackwards) {
    BuiltIndex built(3000, 700);
    // The tag header follows the directory's header and root leaf; 502: 1 = descending.
    patchBytes(built.path(), 0x600 + 502, {1, 0});
    auto index = built.open();
    auto expected = built.model();
    std::reverse(expected.begin(), expected.end());
    TagCursor cursor;
    EXPECT_EQ(walkForward(*index, cursor), expected);
    EXPECT_EQ(index->order("KEY"), expected);
}

// A right sibling that points back to an earlier leaf must not send a walk round for ever.
TEST(Cursor, ASiblingLinkBackwardsFailsCleanly) {
    const BuiltIndex built(5000);
    auto bytes = readBytes(built.path());
    // The third leaf in order, found from the first: its right link pointed at the first.
    TagCursor cursor;
    std::vector<uint32_t> leaves;
    for (uint32_t at = 0x800; at + 512 <= bytes.size(); at += 512) {
        const uint16_t attribute = kvd::tables::io::readLe16(&bytes[at]);
        if ((attribute & 2) && kvd::tables::io::readLe32(&bytes[at + 4]) == 0xFFFFFFFFu &&
            kvd::tables::io::readLe32(&bytes[at + 8]) != 0xFFFFFFFFu)
            leaves.push_back(at);  // the leftmost leaf of the tag (the directory's is a root)
    }
    ASSERT_EQ(leaves.size(), 1u);
    uint32_t leaf = leaves[0];
    for (int hop = 0; hop < 2; ++hop) leaf = kvd::tables::io::readLe32(&bytes[leaf + 8]);
    patchAsAnotherWriter(built.path(), leaf + 8, le32(leaves[0]));
    auto index = built.open();
    EXPECT_THROW(walkForward(*index, cursor), TableError);
}

// Inside a group, 1,000 seeks look at the change counter once a hold, not 1,000 times. A hold
// ends after 256 reads or 5 ms, so a slow build (sanitizers) is allowed a look per 5 ms it took.
TEST(Cursor, AGroupOfReadsLooksAtTheCounterOncePerHold) {
    const BuiltIndex built(20000);
    MemoryDisk disk(built.path(), readWholeFile(built.path()));
    auto index = StructuralIndex::open(disk.open(), keyFields(kWidth), true);
    for (uint32_t r = 1; r <= 20000; ++r) index->seek("KEY", nameOf(r));  // every page cached
    const int alone = disk.calls(FileOp::Read);
    for (uint32_t r = 1; r <= 1000; ++r) index->seek("KEY", nameOf(r));
    EXPECT_EQ(disk.calls(FileOp::Read) - alone, 1000);

    const int grouped = disk.calls(FileOp::Read);
    const auto began = std::chrono::steady_clock::now();
    index->beginReads();
    for (uint32_t r = 1; r <= 1000; ++r) ASSERT_EQ(index->seek("KEY", nameOf(r)), r);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - began);
    EXPECT_LE(disk.calls(FileOp::Read) - grouped, 1000 / 256 + took.count() / 5 + 2);
    // The group holds the lock between its reads; once it ends, a writer gets in.
    auto writer = StructuralIndex::open(disk.open(), keyFields(kWidth), false);
    writer->setLockTimeout(std::chrono::milliseconds(20));
    const std::string before = built.records.record(1), after = keyRecord("new", kWidth);
    EXPECT_THROW(writer->recordChanged(1, before, after), InUseError);
    index->endReads();
    EXPECT_NO_THROW(writer->recordChanged(1, before, after));
}

}  // namespace
}  // namespace kvd::testing::cdx
