// The other engine (support/OtherEngine.h), written from the file layouts alone, against files
// a third program wrote and against our engine: whatever one writes, the other's check finds
// sound and its seek finds.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <stdexcept>

#include "Child.h"
#include "FileLogRecords.h"
#include "OtherEngine.h"
#include "TableError.h"
#include "TableFiles.h"
#include "TempDir.h"

namespace kvd::testing {
namespace {

namespace fs = std::filesystem;
using other::Share;
using tables::Table;

struct Copy {
    explicit Copy(const std::string& variant) { copyFixture(variant, dir.path()); }
    const fs::path& path() const { return dir.path(); }
    TempDir dir;
};

std::vector<std::string> ourCheck(const fs::path& dir) {
    Table log("AdsFileLog");
    openFileLog(log, dir);
    return log.check();
}

// The record our seek lands on, 0 when the name is not found.
uint32_t ourSeek(Table& log, const std::string& name) {
    return log.seek(name) ? log.recordNumber() : 0;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

// Levels of the tag's tree, counted down its first children (pointers are big-endian).
int treeDepth(const fs::path& dir) {
    const std::string cdx = readWholeFile(dir / "FILELOG.CDX");
    uint32_t page = le32At(cdx, 0x600);
    for (int depth = 1;; ++depth) {
        if (cdx[page] & 2) return depth;
        const auto* child = reinterpret_cast<const uint8_t*>(cdx.data() + page + 12 + 25 + 4);
        page = uint32_t(child[0]) << 24 | child[1] << 16 | child[2] << 8 | child[3];
    }
}

// The 512-byte pages in which two index images differ.
std::vector<size_t> changedPages(const std::string& a, const std::string& b) {
    std::vector<size_t> pages;
    for (size_t p = 0; p < std::max(a.size(), b.size()); p += 512)
        if (a.compare(p, 512, b, p, 512) != 0) pages.push_back(p);
    return pages;
}

TEST(OtherEngine, FindsTheThirdProgramsFixturesSound) {
    for (const char* variant : {"fox-5000", "fox-5000-bulk", "vfp-5000", "fox-small", "vfp-small",
                                "fox-empty", "fox-blankloc-deleted"}) {
        Copy copy(variant);
        EXPECT_EQ(joined(other::check(copy.path())), "") << variant;
    }
}

struct RenameCase {
    const char* variant;
    Share share;
};

class OtherEngineRename : public ::testing::TestWithParam<RenameCase> {};

// Renames that land before every key, after every key (the largest key carried up through
// each parent), onto a name already in the tag (ordered by record number), and many enough to
// split leaves; then both checks, our seeks, and the counter as the share mode says.
TEST_P(OtherEngineRename, KeepsBothEnginesSound) {
    const auto [variant, share] = GetParam();
    Copy copy(variant);
    const fs::path& dir = copy.path();
    std::vector<std::string> names;
    uint32_t count = 0;
    {
        Table log("AdsFileLog");
        openFileLog(log, dir, true);
        count = log.recordCount();
        for (log.first(); !log.eof(); log.next()) names.push_back(log.fieldText("FILENAME"));
    }
    const uint32_t before = other::counter(dir);
    // record 2 takes the name record `count` gets: equal keys, ordered by record number
    std::vector<std::pair<uint32_t, std::string>> renames = {
        {1, "!first.xml"}, {count, "~last.xml"}, {2, "~last.xml"}};
    for (uint32_t i = 0; count > 60 && i < 60; ++i)  // crowd one spot until its leaf splits
        renames.push_back({3 + (i * 37) % (count - 3), "M" + std::to_string(1000 + i) + ".xml"});
    for (const auto& [recno, name] : renames) other::rename(dir, recno, name, share);

    const uint32_t moves = share == Share::Shared ? uint32_t(renames.size()) : 0;
    EXPECT_EQ(other::counter(dir), before + moves);
    EXPECT_EQ(joined(other::check(dir)), "");
    EXPECT_EQ(joined(ourCheck(dir)), "");
    Table log("AdsFileLog");
    openFileLog(log, dir);
    EXPECT_EQ(ourSeek(log, "!first.xml"), 1u);
    EXPECT_EQ(ourSeek(log, "~last.xml"), 2u) << "the first of equal keys";
    EXPECT_EQ(ourSeek(log, names[0]), 0u) << "the old name went";
    for (size_t i = 3; i < renames.size(); ++i)
        EXPECT_EQ(ourSeek(log, renames[i].second), renames[i].first) << renames[i].second;
}

INSTANTIATE_TEST_SUITE_P(, OtherEngineRename,
                         ::testing::Values(RenameCase{"fox-5000", Share::Shared},
                                           RenameCase{"fox-5000", Share::Exclusive},
                                           RenameCase{"fox-small", Share::Shared},
                                           RenameCase{"fox-small", Share::Exclusive}),
                         [](const ::testing::TestParamInfo<RenameCase>& info) {
                             std::string name =
                                 std::string(info.param.variant) +
                                 (info.param.share == Share::Shared ? "_shared" : "_exclusive");
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// A rename whose key stays in its leaf writes that leaf and nothing else: the header page only
// for the counter of a shared update.
TEST(OtherEngine, RenameInsideOneLeafTouchesOnlyThatLeaf) {
    for (Share share : {Share::Exclusive, Share::Shared}) {
        Copy copy("fox-5000");
        const std::string before = readWholeFile(copy.path() / "FILELOG.CDX");
        other::rename(copy.path(), 2500, "GS000061030305.xmm", share);  // was ...xml
        const std::string after = readWholeFile(copy.path() / "FILELOG.CDX");
        ASSERT_EQ(after.size(), before.size());
        auto pages = changedPages(before, after);
        if (share == Share::Shared) {
            ASSERT_FALSE(pages.empty());
            EXPECT_EQ(pages.front(), 0u);
            EXPECT_EQ(changedPages(before.substr(0, 8) + before.substr(12, 500),
                                   after.substr(0, 8) + after.substr(12, 500)),
                      std::vector<size_t>{})
                << "only the counter changes in the header";
            pages.erase(pages.begin());
        }
        EXPECT_EQ(pages.size(), 1u);
        EXPECT_EQ(joined(ourCheck(copy.path())), "");
    }
}

// Appends in a scattered order into a three-key root leaf: leaf splits, a new root, interior
// splits and a second new root, every page but the first from the end of the file.
TEST(OtherEngine, AppendsGrowTheTreeThroughEverySplit) {
    Copy copy("fox-small");
    const fs::path& dir = copy.path();
    std::map<std::string, uint32_t> appended;
    const int n = 1500;
    for (int i = 0; i < n; ++i) {
        const std::string name = "F" + std::to_string(100000 + (i * 7919) % n) + ".xml";
        appended[name] = other::append(dir, name, Share::Shared);
    }
    EXPECT_EQ(other::counter(dir), uint32_t(n));
    EXPECT_GE(treeDepth(dir), 3);
    EXPECT_EQ(joined(other::check(dir)), "");
    EXPECT_EQ(joined(ourCheck(dir)), "");
    Table log("AdsFileLog");
    openFileLog(log, dir);
    EXPECT_EQ(log.recordCount(), uint32_t(3 + n));
    for (const auto& [name, recno] : appended) ASSERT_EQ(ourSeek(log, name), recno) << name;
    log.close();
    const auto records = readFileLog(dir);
    EXPECT_EQ(records.back().filCreated, checkOf(records.back().fileName));
}

// Renames that move every key of some leaves elsewhere: the emptied leaves leave their level
// and go on the free list, and the splits at the far end take them back.
TEST(OtherEngine, EmptiedLeavesAreFreedAndReused) {
    Copy copy("fox-small");
    const fs::path& dir = copy.path();
    std::vector<uint32_t> recnos;
    for (int i = 0; i < 150; ++i)
        recnos.push_back(other::append(dir, "A" + std::to_string(1000 + i), Share::Exclusive));
    const auto grown = fs::file_size(dir / "FILELOG.CDX");
    for (int i = 0; i < 150; ++i)
        other::rename(dir, recnos[size_t(i)], "z" + std::to_string(1000 + i), Share::Exclusive);
    EXPECT_LE(fs::file_size(dir / "FILELOG.CDX"), grown + 2 * 512);
    EXPECT_EQ(joined(other::check(dir)), "");
    EXPECT_EQ(joined(ourCheck(dir)), "");
    Table log("AdsFileLog");
    openFileLog(log, dir);
    for (int i = 0; i < 150; i += 7) {
        EXPECT_EQ(ourSeek(log, "z" + std::to_string(1000 + i)), recnos[size_t(i)]);
        EXPECT_EQ(ourSeek(log, "A" + std::to_string(1000 + i)), 0u);
    }
}

// The first split in fox-5000 takes its pages from the free list the third program left.
TEST(OtherEngine, SplitsTakeFreePagesFirst) {
    Copy copy("fox-5000");
    const auto size = fs::file_size(copy.path() / "FILELOG.CDX");
    for (int i = 0; i < 40; ++i)
        other::append(copy.path(), "GS0001" + std::to_string(10 + i), Share::Exclusive);
    EXPECT_EQ(other::counter(copy.path()), 0u) << "an exclusive update leaves the counter";
    EXPECT_EQ(fs::file_size(copy.path() / "FILELOG.CDX"), size);
    EXPECT_NE(le32At(readWholeFile(copy.path() / "FILELOG.CDX"), 4), 0x1A200u);
    EXPECT_EQ(joined(other::check(copy.path())), "");
    EXPECT_EQ(joined(ourCheck(copy.path())), "");
}

// The append stopped after each of its writes: what each stop leaves, and what our open, our
// check and the other engine's REINDEX make of it.
TEST(OtherEngine, AppendStoppedAfterEachWrite) {
    const std::string name = "STOPPED.xml";
    for (int stop : {0, 1, 2, 3}) {
        SCOPED_TRACE("stop after " + std::to_string(stop));
        Copy copy("fox-small");
        const fs::path& dir = copy.path();
        const std::string dbf = readWholeFile(dir / "FILELOG.DBF");
        const std::string cdx = readWholeFile(dir / "FILELOG.CDX");
        EXPECT_EQ(other::append(dir, name, Share::Shared, stop), 4u);
        const std::string dbfAfter = readWholeFile(dir / "FILELOG.DBF");
        EXPECT_EQ(dbfAfter.size(), dbf.size() + (stop >= 1 ? 45 : 0));
        EXPECT_EQ(le32At(dbfAfter, 4), stop >= 2 ? 4u : 3u) << "the header count";
        EXPECT_EQ(readWholeFile(dir / "FILELOG.CDX") == cdx, stop <= 2);
        EXPECT_EQ(other::counter(dir), 0u) << "the counter moves last";
        if (stop == 0) {
            EXPECT_EQ(dbfAfter, dbf);
            continue;
        }
        const auto theirs = other::check(dir);
        if (stop == 3) {
            EXPECT_EQ(joined(theirs), "");
        }
        if (stop == 2) {
            EXPECT_NE(joined(theirs).find("record 4 ('STOPPED.xml"), std::string::npos)
                << joined(theirs);
            // Our next open finds the table grown past what it knows to be keyed, and keys it.
            EXPECT_EQ(joined(ourCheck(dir)), "");
            EXPECT_EQ(joined(other::check(dir)), "");
            other::reindex(dir);
            EXPECT_EQ(other::counter(dir), 0u);
            EXPECT_EQ(joined(other::check(dir)), "");
        }
        if (stop == 1) {
            EXPECT_FALSE(theirs.empty()) << "a record past the header count";
        }
        Table log("AdsFileLog");
        openFileLog(log, dir);
        if (stop == 1) {
            EXPECT_FALSE(log.settled().empty()) << "our open takes the record in";
        }
        EXPECT_EQ(joined(log.check()), "");
        EXPECT_EQ(ourSeek(log, name), 4u);
        log.close();
        EXPECT_EQ(joined(other::check(dir)), "");
    }
}

// Our reindex leaves the journal saying how far the records are keyed, so the next open counts
// no keys; a record another program counts afterwards without its key is still keyed.
TEST(OtherEngine, AnAppendStoppedBeforeItsKeyAfterOurReindexIsKeyed) {
    Copy copy("fox-small");
    const fs::path& dir = copy.path();
    {
        Table log("AdsFileLog");
        openFileLog(log, dir);
        log.reindex();
    }
    EXPECT_NE(readWholeFile(dir / "FILELOG.JNL"), "") << "the journal says every record is keyed";
    EXPECT_EQ(other::append(dir, "AFTER.xml", Share::Shared, 2), 4u);
    Table log("AdsFileLog");
    openFileLog(log, dir);
    EXPECT_EQ(ourSeek(log, "AFTER.xml"), 4u);
    EXPECT_EQ(joined(log.check()), "");
    log.close();
    EXPECT_EQ(joined(other::check(dir)), "");
}

// An append whose key splits the root leaf, stopped at each of its index writes: the index is
// short of the key (new pages are written first, so the old tree stays whole) or broken
// halfway; its check says so, our next open makes the files sound, and so does the other
// engine's REINDEX.
// Stopped before the counter alone, the index is whole.
TEST(OtherEngine, AppendStoppedInsideASplit) {
    Copy grown("fox-small");
    const fs::path& dir = grown.path();
    std::string name;
    for (int i = 0;; ++i) {  // up to the append that splits
        ASSERT_LT(i, 100);
        name = "F" + std::to_string(100000 + i) + ".xml";
        const auto dbf = readWholeFile(dir / "FILELOG.DBF");
        const auto cdx = readWholeFile(dir / "FILELOG.CDX");
        other::append(dir, name, Share::Shared);
        if (fs::file_size(dir / "FILELOG.CDX") == cdx.size()) continue;
        writeWholeFile(dir / "FILELOG.DBF", dbf);
        writeWholeFile(dir / "FILELOG.CDX", cdx);
        break;
    }
    const uint32_t moves = other::counter(dir);
    // record, count, new leaf, new root, old leaf, tag root, counter
    for (int stop = 3; stop <= 6; ++stop) {
        SCOPED_TRACE("stop after " + std::to_string(stop));
        TempDir copy;
        for (const char* file : {"FILELOG.DBF", "FILELOG.CDX", "RNQSYS.DBF"})
            fs::copy_file(dir / file, copy.path() / file);
        other::append(copy.path(), name, Share::Shared, stop);
        const bool whole = stop == 6;  // all but the counter
        EXPECT_EQ(other::check(copy.path()).empty(), whole);
        EXPECT_EQ(other::counter(copy.path()), moves);
        // Our next open counts the keys, finds one short and rebuilds what the stop tore.
        EXPECT_EQ(joined(ourCheck(copy.path())), "");
        EXPECT_EQ(joined(other::check(copy.path())), "");
        other::reindex(copy.path());
        EXPECT_EQ(joined(other::check(copy.path())), "");
        EXPECT_EQ(joined(ourCheck(copy.path())), "");
    }
}

// The record goes where the file's size says, not the header: after a stop that left the
// count behind, the next append is record 5 and sets the count to 5.
TEST(OtherEngine, AppendCountsRecordsByTheFileSize) {
    Copy copy("fox-small");
    other::append(copy.path(), "LOST.xml", Share::Shared, 1);
    EXPECT_EQ(other::append(copy.path(), "NEXT.xml", Share::Shared), 5u);
    EXPECT_EQ(le32At(readWholeFile(copy.path() / "FILELOG.DBF"), 4), 5u);
    const auto problems = other::check(copy.path());
    ASSERT_EQ(problems.size(), 2u) << joined(problems);
    EXPECT_NE(problems[0].find("record 4 ('LOST.xml"), std::string::npos) << problems[0];
}

// REINDEX after shared renames: a fresh index with its counter 0 that both engines find sound.
TEST(OtherEngine, ReindexRebuildsWithCounterZero) {
    for (const char* variant : {"fox-5000", "fox-small", "fox-empty"}) {
        SCOPED_TRACE(variant);
        Copy copy(variant);
        const fs::path& dir = copy.path();
        const bool empty = std::string(variant) == "fox-empty";
        if (!empty) {
            other::rename(dir, 1, "RENAMED-1.xml", Share::Shared);
            other::rename(dir, 2, "RENAMED-2.xml", Share::Shared);
            ASSERT_EQ(other::counter(dir), 2u);
        }
        other::reindex(dir);
        EXPECT_EQ(other::counter(dir), 0u);
        EXPECT_EQ(joined(other::check(dir)), "");
        EXPECT_EQ(joined(ourCheck(dir)), "");
        if (!empty) {
            Table log("AdsFileLog");
            openFileLog(log, dir);
            EXPECT_EQ(ourSeek(log, "RENAMED-1.xml"), 1u);
            EXPECT_EQ(ourSeek(log, "RENAMED-2.xml"), 2u);
        }
        // and the rebuilt tree takes further updates
        other::append(dir, "AFTER.xml", Share::Shared);
        EXPECT_EQ(joined(other::check(dir)), "");
        EXPECT_EQ(joined(ourCheck(dir)), "");
    }
}

struct LockCase {
    const char* file;
    off_t offset;
    const char* what;
    bool rename;  // else an append
    Share share;
    bool waits;
};

// Another process holds one byte lock for a moment: a shared update waits for the lock it needs
// (the header for an append, the record for an edit, the index for both), an exclusive one,
// which relies on its share mode alone, does not.
TEST(OtherEngine, SharedUpdatesWaitForTheirByteLocks) {
    constexpr off_t kByte = 0x7FFFFFFE;
    const LockCase cases[] = {
        {"FILELOG.DBF", kByte, "header", false, Share::Shared, true},
        {"FILELOG.DBF", kByte - 2, "record 2", true, Share::Shared, true},
        {"FILELOG.DBF", kByte - 3, "record 3", true, Share::Shared, false},
        {"FILELOG.CDX", kByte, "index (append)", false, Share::Shared, true},
        {"FILELOG.CDX", kByte, "index (rename)", true, Share::Shared, true},
        {"FILELOG.DBF", kByte, "header", false, Share::Exclusive, false},
        {"FILELOG.CDX", kByte, "index", true, Share::Exclusive, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + (c.share == Share::Shared ? " shared" : " exclusive"));
        Copy copy("fox-small");
        const fs::path file = copy.path() / c.file;
        Child holder([&](const Reporter& report) {
            const int fd = ::open(file.c_str(), O_RDWR);
            struct flock fl {};
            fl.l_type = F_WRLCK;
            fl.l_whence = SEEK_SET;
            fl.l_start = c.offset;
            fl.l_len = 1;
            if (fd < 0 || ::fcntl(fd, F_SETLK, &fl) != 0) throw std::runtime_error("lock");
            report.line("locked");
            ::usleep(400000);
        });
        while (holder.lines().empty()) ::usleep(1000);
        const auto start = std::chrono::steady_clock::now();
        if (c.rename)
            other::rename(copy.path(), 2, "WAITED.xml", c.share);
        else
            other::append(copy.path(), "WAITED.xml", c.share);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(took >= std::chrono::milliseconds(300), c.waits)
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
        EXPECT_EQ(holder.wait(), 0);
        EXPECT_EQ(joined(other::check(copy.path())), "");
    }
}

// Beside our open table: an exclusive rename is refused by the share mode, and a shared one,
// from another process, moves the counter so that our cached pages are dropped and our next
// seek finds the new name.
TEST(OtherEngine, SharesTheTableWithOurOpenTable) {
    Copy copy("fox-5000");
    const fs::path& dir = copy.path();
    Table log("AdsFileLog");
    openFileLog(log, dir);
    ASSERT_EQ(ourSeek(log, "GS000061030305.xml"), 2500u);
    EXPECT_THROW(other::rename(dir, 2500, "REFUSED.xml", Share::Exclusive), std::runtime_error);
    Child renamer(
        [&](const Reporter&) { other::rename(dir, 2500, "ELSEWHERE.xml", Share::Shared); });
    ASSERT_EQ(renamer.wait(), 0) << joined(renamer.lines());
    EXPECT_EQ(ourSeek(log, "ELSEWHERE.xml"), 2500u);
    EXPECT_EQ(ourSeek(log, "GS000061030305.xml"), 0u);
    EXPECT_EQ(ourSeek(log, "REFUSED.xml"), 0u);
}

}  // namespace
}  // namespace kvd::testing
