// An index file whose reads, writes or syncs fail part way through a leaf split or a tag build:
// each failure is an error naming the file and the OS's reason, and the index left behind (as
// reads see it now, and as the last sync made it durable), once the next open has settled its
// journal, is the old one or the new one, as the index's own check confirms.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "CdxTestSupport.h"
#include "MemoryFile.h"
#include "TableError.h"
#include "journal/Journal.h"

namespace kvd::testing::cdx {
namespace {

using tables::TableError;
using tables::cdx::StructuralIndex;

constexpr uint32_t kWidth = 25;
constexpr const char* kPath = "/data/FILELOG.CDX";
constexpr const char* kJournalPath = "/data/FILELOG.JNL";

std::string keyOf(int i) {
    return "GS" + std::to_string(100000 + i) + "030705.xml";
}

// Records with every even key; the bulk build packs their leaves full.
MemoryRecords evenRecords(int count) {
    MemoryRecords records;
    for (int i = 0; i < count; ++i) records.add(keyRecord(keyOf(2 * i), kWidth));
    return records;
}

// "old", "new", or what is wrong with the index in these bytes.
std::string stateOf(const std::string& image, const MemoryRecords& before,
                    const MemoryRecords& after, bool tagBefore = true) {
    MemoryDisk disk(kPath, image);
    try {
        auto index = StructuralIndex::open(disk.open(), keyFields(kWidth), true);
        const bool hasTag = index->hasTag("NAME");
        if (hasTag && index->check(after).empty()) return "new";
        if (hasTag == tagBefore && index->check(before).empty()) return "old";
        return joined(index->check(after));
    } catch (const TableError& e) {
        return e.what();
    }
}

// The index file and its journal.
struct IndexDisks {
    std::unique_ptr<MemoryDisk> index = std::make_unique<MemoryDisk>(kPath);
    std::unique_ptr<MemoryDisk> journal = std::make_unique<MemoryDisk>(kJournalPath);
};

// The index as the next open leaves it once it has written a sealed update of the journal.
std::string settled(const std::string& indexImage, const std::string& journalImage) {
    MemoryDisk disk(kPath, indexImage), journal(kJournalPath, journalImage);
    try {
        auto index = StructuralIndex::open(disk.open(), keyFields(kWidth), false, false,
                                           std::make_unique<tables::Journal>(journal.open()));
        index->finishJournal(index->journal().read());
    } catch (const TableError&) {
        // what stateOf names
    }
    return disk.current();
}

// Both images: as reads see the files now, and as the last syncs left them.
std::vector<std::string> settledImages(const IndexDisks& disks) {
    return {settled(disks.index->current(), disks.journal->current()),
            settled(disks.index->synced(), disks.journal->synced())};
}

// Runs the change over a copy of base with the nth call of op failing; the copy afterwards.
// mayFinish: the failure may be one the change gets past (see the tag replacement).
template <typename Change>
IndexDisks failedChange(const std::string& base, FileOp op, int n, Change change,
                        bool mayFinish = false) {
    IndexDisks disks;
    disks.index = std::make_unique<MemoryDisk>(kPath, base);
    MemoryDisk* disk = disks.index.get();
    auto index = StructuralIndex::open(disk->open(), keyFields(kWidth), false, false,
                                       std::make_unique<tables::Journal>(disks.journal->open()));
    const int error = op == FileOp::Write ? ENOSPC : EIO;
    disk->failAt(op, n, error);
    try {
        change(*index);
        if (!mayFinish) ADD_FAILURE() << "the change succeeded";
    } catch (const TableError& e) {
        EXPECT_NE(std::string(e.what()).find(kPath), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(std::strerror(error)), std::string::npos) << e.what();
    }
    return disks;
}

// How many calls of op the change makes when nothing fails.
template <typename Change>
int callsOf(const std::string& base, FileOp op, Change change) {
    MemoryDisk disk(kPath, base);
    auto index = StructuralIndex::open(disk.open(), keyFields(kWidth), false);
    const int before = disk.calls(op);
    change(*index);
    return disk.calls(op) - before;
}

class FailingIndexFile : public ::testing::TestWithParam<FileOp> {
protected:
    // An index whose tag NAME was built from the records and synced.
    static std::string builtIndex(const MemoryRecords& records) {
        MemoryDisk disk(kPath);
        auto index = StructuralIndex::create(disk.open(), keyFields(kWidth));
        index->addTag("NAME", "KEY", records);
        return disk.synced();
    }
};

std::string opName(const ::testing::TestParamInfo<FileOp>& info) {
    static const char* const kNames[] = {"Read", "Write", "Sync", "Unlock"};
    return kNames[size_t(info.param)];
}

class FailedLeafSplit : public FailingIndexFile {};

TEST_P(FailedLeafSplit, LeavesTheOldTreeOrTheNewOne) {
    const MemoryRecords before = evenRecords(400);
    MemoryRecords after = before;
    const uint32_t recno = after.add(keyRecord(keyOf(401), kWidth));
    const std::string base = builtIndex(before);
    auto insert = [&](StructuralIndex& index) { index.recordAppended(recno, after.record(recno)); };
    {
        MemoryDisk disk(kPath, base);
        StructuralIndex::open(disk.open(), keyFields(kWidth), false)
            ->recordAppended(recno, after.record(recno));
        ASSERT_GT(disk.current().size(), base.size()) << "the insert did not split a leaf";
    }
    const int calls = callsOf(base, GetParam(), insert);
    ASSERT_GT(calls, 0);
    for (int n = 1; n <= calls; ++n) {
        SCOPED_TRACE("failing call " + std::to_string(n) + " of " + std::to_string(calls));
        for (const std::string& image : settledImages(failedChange(base, GetParam(), n, insert))) {
            const std::string state = stateOf(image, before, after);
            EXPECT_TRUE(state == "old" || state == "new") << state;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Calls, FailedLeafSplit, ::testing::Values(FileOp::Read, FileOp::Write),
                         opName);

class FailedTagBuild : public FailingIndexFile {};

TEST_P(FailedTagBuild, LeavesNoTagOrTheWholeTag) {
    const MemoryRecords records = evenRecords(400);
    MemoryDisk empty(kPath);
    StructuralIndex::create(empty.open(), keyFields(kWidth));
    const std::string base = empty.synced();
    auto build = [&](StructuralIndex& index) { index.addTag("NAME", "KEY", records); };
    const int calls = callsOf(base, GetParam(), build);
    ASSERT_GT(calls, 0);
    for (int n = 1; n <= calls; ++n) {
        SCOPED_TRACE("failing call " + std::to_string(n) + " of " + std::to_string(calls));
        for (const std::string& image : settledImages(failedChange(base, GetParam(), n, build))) {
            const std::string state = stateOf(image, records, records, false);
            EXPECT_TRUE(state == "old" || state == "new") << state;
        }
    }
}

TEST_P(FailedTagBuild, ReplacingATagLeavesTheOldTreeOrTheNewOne) {
    const MemoryRecords before = evenRecords(300);
    const MemoryRecords after = evenRecords(400);
    const std::string base = builtIndex(before);
    auto rebuild = [&](StructuralIndex& index) { index.addTag("NAME", "KEY", after); };
    const int calls = callsOf(base, GetParam(), rebuild);
    ASSERT_GT(calls, 0);
    for (int n = 1; n <= calls; ++n) {
        SCOPED_TRACE("failing call " + std::to_string(n) + " of " + std::to_string(calls));
        // A failed read of the old tree is taken for damage: its pages stay unreferenced and
        // the new tree stands.
        const auto disks = failedChange(base, GetParam(), n, rebuild, GetParam() == FileOp::Read);
        for (const std::string& image : settledImages(disks)) {
            const std::string state = stateOf(image, before, after);
            EXPECT_TRUE(state == "old" || state == "new") << state;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Calls, FailedTagBuild,
                         ::testing::Values(FileOp::Read, FileOp::Write, FileOp::Sync), opName);

}  // namespace
}  // namespace kvd::testing::cdx
