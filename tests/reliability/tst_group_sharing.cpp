// A batch of writes beside other programs' locks: a failed batch keeps what it posted and never
// writes a record back (another program's later edit of it stays); another program's file lock
// refuses an append inside a batch, with nothing written and nothing cut under a reader; and a
// check beside a program that rewrites keys under its record lock reports no fault.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "Child.h"
#include "DbfFile.h"
#include "FileLogRecords.h"
#include "ForeignLock.h"
#include "TableError.h"
#include "TableFiles.h"
#include "TempDir.h"
#include "cdx/StructuralIndex.h"
#include "io/ByteCodec.h"
#include "io/File.h"

namespace kvd::testing {
namespace {

namespace fs = std::filesystem;
using tables::Table;

constexpr uint64_t kRecordLock(uint32_t recno) {
    return 0x7FFFFFFEull - recno;
}
// The file lock of the new scheme: every record's byte, not the header's.
constexpr uint64_t kFileLockStart = 0x77FFFFFF, kFileLockLength = 0x07FFFFFF;

class GroupSharing : public ::testing::Test {
protected:
    void SetUp() override {
        makeFileLog(dir.path());
        Table log("AdsFileLog");
        openFileLog(log, dir.path());
        for (uint32_t id = 1; id <= 30; ++id) appendRecord(log, {id, 0});
    }
    std::string dbf() const { return dir.file("FILELOG.DBF"); }
    TempDir dir;
};

// The Copy's failure rule: the batch stops at a record another program keeps locked, and the
// posts before it stay; a record it posted and another program then rewrote keeps that write.
TEST_F(GroupSharing, AFailedBatchKeepsItsPostsAndUndoesNoOtherWrite) {
    ForeignLock holder(dbf(), Foreign::RangeWrite, kRecordLock(9));
    Table ours("AdsFileLog"), theirs("Other");
    openFileLog(ours, dir.path());
    openFileLog(theirs, dir.path(), true);  // it goes to record 3 by number, needing no index
    ours.beginBatch();
    ASSERT_TRUE(ours.seek(LogName{3, 0}.text()));
    rewriteCurrent(ours, {3, 0});
    appendRecord(ours, {100, 0});
    theirs.next();
    theirs.next();  // record 3, posted by us: its lock is free again
    theirs.edit();
    theirs.setFieldText("FILCREATED", "THEIRS");  // no key changes: no index lock needed
    theirs.post();
    ASSERT_TRUE(ours.seek(LogName{9, 0}.text()));
    EXPECT_THROW(ours.edit(), tables::TableError);
    ours.endBatch();

    Table after("After");
    openFileLog(after, dir.path());
    ASSERT_TRUE(after.seek(LogName{3, 0}.text()));
    EXPECT_EQ(after.fieldText("FILCREATED"), "THEIRS") << "the other program's edit was undone";
    EXPECT_TRUE(after.seek(LogName{100, 0}.text())) << "a post before the failure was lost";
    const auto problems = after.check();
    EXPECT_TRUE(problems.empty()) << problems.front();
}

// FLOCK() by another program covers every record's byte, those of the records a batch is adding
// too: while the batch holds them the other program's file lock waits, and while the other
// program holds its file lock an append is refused before it writes. A reader going through
// every record meanwhile never meets a cut file.
TEST_F(GroupSharing, AnotherProgramsFileLockAndOurAppendsExcludeEachOther) {
    const uintmax_t before = fs::file_size(dbf());
    Child reader([&](const Reporter& report) {
        for (int pass = 0; pass < 200; ++pass) {
            const auto records = readFileLog(dir.path());
            for (const auto& r : records)
                if (!r.sound) throw std::runtime_error("record " + std::to_string(r.recno));
        }
        report.line("read");
    });
    Table ours("AdsFileLog");
    openFileLog(ours, dir.path());
    ours.beginBatch();
    appendRecord(ours, {200, 0});
    EXPECT_FALSE(foreignCanLock(dbf(), Foreign::RangeWrite, kFileLockStart, kFileLockLength));
    ours.endBatch();
    {
        ForeignLock flock(dbf(), Foreign::RangeWrite, kFileLockStart, kFileLockLength);
        ours.beginBatch();
        ours.append();
        ours.setFieldText("FILENAME", LogName{201, 0}.text());
        EXPECT_THROW(ours.post(), tables::InUseError);
        ours.cancel();
    }
    ours.endBatch();
    EXPECT_EQ(reader.wait(), 0) << (reader.lines().empty() ? "" : reader.lines().back());
    EXPECT_EQ(fs::file_size(dbf()), before + 45) << "one record more, none cut";
    Table after("After");
    openFileLog(after, dir.path());
    EXPECT_TRUE(after.seek(LogName{200, 0}.text()));
    EXPECT_FALSE(after.seek(LogName{201, 0}.text()));
    EXPECT_TRUE(after.check().empty());
}

bool lockByte(int fd, uint64_t offset, short type) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = off_t(offset);
    fl.l_len = 1;
    return ::fcntl(fd, F_SETLKW, &fl) == 0;
}

// Another program's edit that changes a key: it writes the record under its record lock, then
// waits for the index lock our check may hold, then moves the key. The check must never take
// that moment for a fault.
TEST_F(GroupSharing, ACheckBesideAnotherProgramsKeyChangesFindsNoFault) {
    fs::remove(dir.path() / "stop");
    Child editor([&](const Reporter& report) {
        const std::string path = dbf();
        const int fd = ::open(path.c_str(), O_RDWR);
        const auto file = tables::DbfFile::open(path, false);
        const auto& header = file->header();
        auto index = tables::cdx::StructuralIndex::open(
            tables::io::openFile(dir.file("FILELOG.CDX"), tables::io::OpenMode::ReadWrite),
            header.fields, false);
        for (int n = 0; !fs::exists(dir.path() / "stop"); ++n) {
            const uint32_t recno = 1 + uint32_t(n % 30);
            if (!lockByte(fd, kRecordLock(recno), F_WRLCK)) throw std::runtime_error("lock");
            std::string before = file->readRecord(recno), after = before;
            const auto name = LogName::parse(before.substr(9, 25).substr(0, 18));
            if (!name) throw std::runtime_error("unreadable record " + std::to_string(recno));
            const std::string text = LogName{name->id, 1 - name->version}.text();
            after.replace(9, text.size(), text);
            const std::string check = checkOf(text);
            after.replace(34, 8, check);
            after.replace(42, 3, name->version == 0 ? "No " : "Yes");
            if (::pwrite(fd, after.data(), after.size(),
                         off_t(header.headerLength) + off_t(recno - 1) * header.recordLength) !=
                ssize_t(after.size()))
                throw std::runtime_error("write");
            std::this_thread::sleep_for(std::chrono::microseconds(300));
            index->recordChanged(recno, before, after);
            lockByte(fd, kRecordLock(recno), F_UNLCK);
            if (n == 0 || n % 1000 == 999) report.line("edits " + std::to_string(n + 1));
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    while (editor.lines().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Table ours("AdsFileLog");
    openFileLog(ours, dir.path());
    int clean = 0, inUse = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
    for (int look = 0; std::chrono::steady_clock::now() < end; ++look) {
        try {
            const auto problems = ours.check();
            ASSERT_TRUE(problems.empty()) << "check " << look << ": " << problems.front();
            ++clean;
        } catch (const tables::InUseError&) {
            ++inUse;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));  // the editor's turn
    }
    writeWholeFile(dir.path() / "stop", "");
    EXPECT_EQ(editor.wait(), 0) << (editor.lines().empty() ? "" : editor.lines().back());
    EXPECT_GT(inUse, 0) << "no check met an edit in flight";
    EXPECT_TRUE(ours.check().empty());
    std::printf(
        "[figure] check-beside-edits: %d checks beside another program's key changes: "
        "%d clean, %d in use, none reported a fault\n",
        clean + inUse, clean, inUse);
}

}  // namespace
}  // namespace kvd::testing
