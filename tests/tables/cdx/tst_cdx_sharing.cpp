// Two users of one index file: each update is seen by the other at once (each keeps the pages
// it read only while the change counter stands still), and a lock held elsewhere makes calls fail after the timeout, not hang.
#include <gtest/gtest.h>

#include <chrono>

#include "CdxTestSupport.h"
#include "TableError.h"
#include "cdx/StructuralIndex.h"
#include "io/File.h"

namespace kvd::testing::cdx {
namespace {

using kvd::tables::TableError;
using kvd::tables::cdx::StructuralIndex;
namespace io = kvd::tables::io;

TEST(SharedIndex, TwoWritersInterleaved) {
    TempDir dir;
    MemoryRecords records;
    const auto fields = keyFields(25);
    auto first = StructuralIndex::create(dir.file("T.CDX"), fields);
    first->addTag("KEY", "KEY", records);
    auto second = StructuralIndex::open(dir.file("T.CDX"), fields, false);
    for (int i = 0; i < 3000; ++i) {
        const std::string record = keyRecord("K" + std::to_string((i * 7919) % 1000), 25);
        const uint32_t recno = records.add(record);
        (i % 2 ? first : second)->recordAppended(recno, record);
        if (i % 500 == 499) {
            ASSERT_EQ(joined(first->check(records)), "") << i;
            ASSERT_EQ(second->order("KEY"), first->order("KEY"));
        }
    }
    // A tag one user adds is there for the other.
    second->addTag("OTHER", "KEY", records);
    EXPECT_TRUE(first->hasTag("other"));
    const std::string record = keyRecord("NEW", 25);
    first->recordAppended(records.add(record), record);
    EXPECT_EQ(second->seek("OTHER", "NEW"), records.count());
    EXPECT_EQ(joined(second->check(records)), "");
}

TEST(SharedIndex, LockHeldElsewhereFailsAfterTheTimeout) {
    TempDir dir;
    MemoryRecords records;
    auto index = StructuralIndex::create(dir.file("T.CDX"), keyFields(4));
    index->addTag("KEY", "KEY", records);
    index->setLockTimeout(std::chrono::milliseconds(200));
    auto other = io::openFile(dir.file("T.CDX"), io::OpenMode::ReadWrite);

    ASSERT_TRUE(other->tryLock(0x7FFFFFFE, 1, io::LockKind::Shared));
    EXPECT_EQ(index->seek("KEY", "x"), 0u);  // readers share
    const auto start = std::chrono::steady_clock::now();
    try {
        index->recordAppended(records.add(keyRecord("A", 4)), keyRecord("A", 4));
        FAIL() << "no error";
    } catch (const TableError& e) {
        EXPECT_NE(std::string(e.what()).find("locked"), std::string::npos) << e.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    other->unlock(0x7FFFFFFE, 1);

    ASSERT_TRUE(other->tryLock(0x7FFFFFFE, 1, io::LockKind::Exclusive));
    EXPECT_THROW(index->seek("KEY", "A"), TableError);
    other->unlock(0x7FFFFFFE, 1);
    index->recordAppended(1, keyRecord("A", 4));
    EXPECT_EQ(index->seek("KEY", "A"), 1u);
}

}  // namespace
}  // namespace kvd::testing::cdx
