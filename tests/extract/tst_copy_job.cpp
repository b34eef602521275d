// The copy of a list of files into a destination folder: replacement, time stamps, the
// destination rules, failures that stop the operation, and cancel.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <mutex>

#include "CopyJob.h"
#include "ExtractFiles.h"
#include "TableFiles.h"
#include "TempDir.h"

namespace kvd::extract {
namespace {

namespace fs = std::filesystem;
using testing::readWholeFile;
using testing::writeWholeFile;

// Returns the names in dir that begin with a dot. The copy's temporaries are named that way, as in
// ".Z031505.xml.kvdpart", so an empty result after a job means that none stayed behind. The
// iterator leaves out "." and "..", which would otherwise be counted.
std::vector<std::string> leftovers(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().front() == '.')
            names.push_back(entry.path().filename().string());
    return names;
}

// The struct is zeroed first, so when the file cannot be read by stat the caller gets time 0 and
// mode 0 instead of leftover memory, and the comparisons against real stamps and modes fail.
struct stat statOf(const fs::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st;
}

// GoogleTest builds a new fixture for each test, so the source and destination folders are not
// shared between tests. The sources are a small, a large and an empty file; tests that need
// another state change them before the job runs.
class CopyJobTest : public ::testing::Test {
protected:
    void SetUp() override {
        writeWholeFile(src.path() / "A031505.xml", "alpha");
        writeWholeFile(src.path() / "B031505.xml", std::string(700 * 1024, 'b'));  // several chunks
        writeWholeFile(src.path() / "C031505.xml", "");
        // The first entry is the access time, the second the modification time. The nanoseconds
        // are not zero so that a copy keeping only whole seconds is caught. The stamp goes on
        // after the content, because writing would set it to the present, and the read-only mode
        // comes last.
        const timespec old[2] = {{1110000000, 123456789}, {1110000000, 123456789}};
        ::utimensat(AT_FDCWD, (src.path() / "A031505.xml").c_str(), old, 0);
        ::chmod((src.path() / "A031505.xml").c_str(), 0444);
    }
    std::string source(const std::string& name) const { return (src.path() / name).string(); }
    // The order matters: the indexes in CopyResult::copied and those passed to the callbacks are
    // positions in this list, so 1 means B031505.xml in the tests below.
    std::vector<std::string> allThree() const {
        return {source("A031505.xml"), source("B031505.xml"), source("C031505.xml")};
    }

    testing::TempDir src, dst;
};

TEST_F(CopyJobTest, CopiesEveryFileKeepingContentTimeStampAndMode) {
    CopyJob job(allThree(), dst.path().string());
    const CopyResult result = job.run();

    ASSERT_TRUE(result.succeeded) << result.message();
    EXPECT_FALSE(result.cancelled);
    EXPECT_EQ(result.copied, (std::vector<size_t>{0, 1, 2}));
    for (const char* name : {"A031505.xml", "B031505.xml", "C031505.xml"})
        EXPECT_EQ(readWholeFile(dst.path() / name), readWholeFile(src.path() / name)) << name;
    const struct stat copy = statOf(dst.path() / "A031505.xml");
    EXPECT_EQ(copy.st_mtim.tv_sec, 1110000000);
    EXPECT_EQ(copy.st_mtim.tv_nsec, 123456789);
    // The mask drops the file type bits, which st_mode also holds, and leaves the permissions
    // alone.
    EXPECT_EQ(copy.st_mode & 0777, 0444u);
    EXPECT_TRUE(leftovers(dst.path()).empty());

    const CopyProgress progress = job.progress();
    EXPECT_EQ(progress.filesDone, 3u);
    EXPECT_EQ(progress.filesTotal, 3u);
    EXPECT_EQ(progress.bytesDone, progress.bytesTotal);
    // "alpha" gives 5 bytes, the large file 716800 and the empty one none: 716805 in all. The
    // empty file adds nothing to the bytes but still counts in filesDone.
    EXPECT_EQ(progress.bytesTotal, 5u + 700 * 1024);
}

// A new copy is made with its source's bits, which the umask may cut; one over an existing file
// goes through another path. Both end with the source's bits exactly.
TEST_F(CopyJobTest, KeepsModeBitsTheUmaskWouldCut) {
    // 027 takes away group write and every right of others: a file created with 0666 would end as
    // 0640, and one with 0444 as 0440. The umask belongs to the whole process, so the old value is
    // put back after the loops.
    const mode_t before = ::umask(027);
    for (const bool replacing : {false, true}) {
        for (const mode_t mode : {0444, 0640, 0666, 0755, 0600}) {
            // to_string writes the mode in decimal, so 0444 gives the name M292_031505.xml. Each
            // mode has its own name within a pass, and both passes use the same names.
            const std::string name = "M" + std::to_string(mode) + "_031505.xml";
            writeWholeFile(src.path() / name, "mode");
            ::chmod(source(name).c_str(), mode);
            if (replacing) writeWholeFile(dst.path() / name, "older");
            const CopyResult result = CopyJob({source(name)}, dst.path().string()).run();
            ASSERT_TRUE(result.succeeded) << result.message();
            EXPECT_EQ(statOf(dst.path() / name).st_mode & 0777, mode)
                << std::oct << mode << (replacing ? " over an existing file" : "");
            // Clears the target so that the next use of this name finds only what its own pass
            // puts there.
            fs::remove(dst.path() / name);
        }
    }
    ::umask(before);
    EXPECT_TRUE(leftovers(dst.path()).empty());
}

TEST_F(CopyJobTest, KeepsATimeStampFromBefore1970) {
    // Nanoseconds count forward from the second even before 1970: -86401 with half a second more
    // is the instant -86400.5, late on 30 December 1969. Code that rounds toward zero would land
    // on the wrong second.
    const timespec old[2] = {{-1, 250000000}, {-86401, 500000000}};
    ::utimensat(AT_FDCWD, source("C031505.xml").c_str(), old, 0);
    const CopyResult result = CopyJob({source("C031505.xml")}, dst.path().string()).run();
    ASSERT_TRUE(result.succeeded) << result.message();
    const struct stat copy = statOf(dst.path() / "C031505.xml");
    EXPECT_EQ(copy.st_mtim.tv_sec, -86401);
    EXPECT_EQ(copy.st_mtim.tv_nsec, 500000000);
}

TEST_F(CopyJobTest, ReplacesFilesOfTheSameNameAndRemovesStaleTemporaries) {
    // The old target is longer than "alpha", so writing over it without cutting it would leave a
    // tail, and it is read-only, which must not stop the replacement.
    writeWholeFile(dst.path() / "A031505.xml", "an older and longer version of the file");
    ::chmod((dst.path() / "A031505.xml").c_str(), 0444);
    // The stale temporary belongs to a file that this job does not copy, so the cleaning has to
    // cover the folder and not just the job's own names.
    writeWholeFile(dst.path() / ".Z031505.xml.kvdpart", "left by a copy that was killed");

    const CopyResult result = CopyJob({source("A031505.xml")}, dst.path().string()).run();

    ASSERT_TRUE(result.succeeded) << result.message();
    EXPECT_EQ(readWholeFile(dst.path() / "A031505.xml"), "alpha");
    EXPECT_TRUE(leftovers(dst.path()).empty());
}

TEST_F(CopyJobTest, CreatesAMissingLastFolderAndAcceptsBackslashes) {
    // Only the last folder is missing here; its parent exists. A path with a missing parent is
    // refused, as the test of unusable destinations shows.
    const fs::path target = dst.path() / "floppy";
    std::string windowsForm = source("A031505.xml");
    std::replace(windowsForm.begin(), windowsForm.end(), '/', '\\');

    const CopyResult result = CopyJob({windowsForm}, target.string() + "\\").run();

    ASSERT_TRUE(result.succeeded) << result.message();
    EXPECT_EQ(readWholeFile(target / "A031505.xml"), "alpha");
}

// A source named by a folder typed with a backslash and a name joined to it: its failure shows
// the path with this system's separators only.
TEST_F(CopyJobTest, AFailureShowsTheSourceWithOneKindOfSeparator) {
    const std::string typed = src.path().string() + "\\" + "GONE_A031505.xml";
    const CopyResult result = CopyJob({typed}, dst.path().string()).run();
    ASSERT_FALSE(result.succeeded);
    EXPECT_NE(result.message().find(src.path().string() + "/GONE_A031505.xml"), std::string::npos)
        << result.message();
    EXPECT_EQ(result.message().find('\\'), std::string::npos) << result.message();
}

TEST_F(CopyJobTest, RejectsADestinationItCannotUse) {
    writeWholeFile(dst.path() / "plain", "x");
    const struct {
        std::string destination;
        std::string reason;
    } cases[] = {
        {"", "no destination folder is set"},
        {"A:\\", "drive-letter path"},
        {"relative\\folder", "is not a full path"},
        {(dst.path() / "no" / "such").string(), "parent folder"},
        {(dst.path() / "plain").string(), "is not a folder"},
    };
    // Each reason is matched as a part of the text, so the wording around it may change. An empty
    // copied list shows that the destination is judged before the first file is copied.
    for (const auto& c : cases) {
        const CopyResult result = CopyJob(allThree(), c.destination).run();
        EXPECT_FALSE(result.succeeded) << c.destination;
        EXPECT_NE(result.reason.find(c.reason), std::string::npos) << result.reason;
        EXPECT_NE(result.message().find(c.destination), std::string::npos) << result.message();
        EXPECT_TRUE(result.copied.empty());
    }
    // The refused path was no/such: the job must not have made the missing parent on the way to
    // refusing it.
    EXPECT_FALSE(fs::exists(dst.path() / "no"));
}

TEST_F(CopyJobTest, AMissingSourceStopsTheOperationAndIsNamed) {
    const std::string missing = source("M031505.xml");
    const CopyResult result =
        CopyJob({source("A031505.xml"), missing, source("C031505.xml")}, dst.path().string()).run();

    EXPECT_FALSE(result.succeeded);
    // The job works through the list in order and stops at the first failure. The file before it
    // stays copied, and the one after it is never tried although its source exists.
    EXPECT_EQ(result.copied, std::vector<size_t>{0});
    EXPECT_EQ(result.file, missing);
    EXPECT_NE(result.message().find(missing), std::string::npos);
    EXPECT_NE(result.reason.find("the source file is missing"), std::string::npos);
    EXPECT_TRUE(fs::exists(dst.path() / "A031505.xml"));
    EXPECT_FALSE(fs::exists(dst.path() / "C031505.xml"));
}

TEST_F(CopyJobTest, AFolderOfTheSameNameInTheDestinationFails) {
    // The first file copies normally; the second meets a folder under its own name, which cannot
    // be replaced by a file.
    fs::create_directory(dst.path() / "B031505.xml");
    const CopyResult result = CopyJob(allThree(), dst.path().string()).run();

    EXPECT_FALSE(result.succeeded);
    EXPECT_EQ(result.file, source("B031505.xml"));
    EXPECT_NE(result.reason.find("folder of that name"), std::string::npos);
    EXPECT_TRUE(leftovers(dst.path()).empty());
}

TEST_F(CopyJobTest, ASourceChangedWhileCopiedFailsAndLeavesTheOldTarget) {
    writeWholeFile(dst.path() / "B031505.xml", "previous copy");
    CopyOptions options;
    // Appends to the source after each chunk of the second file, so it outgrows its first 716800
    // bytes while the job is still reading it. The old target survives because the new bytes do
    // not go into it directly.
    options.afterChunk = [&](size_t index, uint64_t) {
        if (index == 1) std::ofstream(source("B031505.xml"), std::ios::app) << "more";
    };
    const CopyResult result = CopyJob(allThree(), dst.path().string(), options).run();

    EXPECT_FALSE(result.succeeded);
    EXPECT_EQ(result.file, source("B031505.xml"));
    EXPECT_NE(result.reason.find("changed while it was copied"), std::string::npos);
    EXPECT_EQ(readWholeFile(dst.path() / "B031505.xml"), "previous copy");
    EXPECT_TRUE(leftovers(dst.path()).empty());
}

// The copy reads each file as the version the listing found. A file written again after the
// listing but before the copy began is copied as it is now; one that changes while it is copied
// fails as before, listed or not.
TEST_F(CopyJobTest, AListedVersionOlderThanTheFileIsCopiedAsTheFileIsNow) {
    struct Case {
        const char* what;
        std::string rewrite;  // the file's bytes after the listing, written an hour "ago"
        bool growsWhileCopied;
        bool copies;
    };
    const std::vector<Case> cases = {
        {"unchanged", "", false, true},
        {"longer since the listing", std::string(300 * 1024, 'L'), false, true},
        {"shorter since the listing", "short", false, true},
        {"same size since the listing", std::string(700 * 1024, 'S'), false, true},
        {"growing while copied", "", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Restores the content first, since an earlier case may have rewritten the source or made
        // it grow.
        writeWholeFile(src.path() / "B031505.xml", std::string(700 * 1024, 'b'));
        std::vector<std::optional<FileVersion>> listed;
        // The versions must stand in the order of allThree(), as the job pairs them with the
        // sources by position. Looping over the names outside and the listing inside gives that
        // order whatever order the listing has.
        for (const char* name : {"A031505.xml", "B031505.xml", "C031505.xml"})
            for (const DirEntry& entry : enumerateExtracts(src.path().string()))
                if (entry.name == name) listed.push_back(entry.version);
        ASSERT_EQ(listed.size(), 3u);
        // A version is optional; without one for the second file the cases would not test a listed
        // version at all.
        ASSERT_TRUE(listed[1]);
        if (!c.rewrite.empty()) {
            writeWholeFile(src.path() / "B031505.xml", c.rewrite);
            // Moves the stamp away from the listed one, so the case of equal size still differs
            // from the listing in its time, and shows that a changed file may carry an older
            // stamp.
            const timespec hourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
            ::utimensat(AT_FDCWD, source("B031505.xml").c_str(), hourAgo, 0);
        }
        CopyOptions options;
        options.afterChunk = [&](size_t index, uint64_t) {
            if (index == 1 && c.growsWhileCopied)
                std::ofstream(source("B031505.xml"), std::ios::app) << "more";
        };
        const CopyResult result = CopyJob(allThree(), dst.path().string(), options, listed).run();
        EXPECT_EQ(result.succeeded, c.copies) << result.message();
        // Compares inside EXPECT_TRUE so that a failure does not print hundreds of kilobytes of
        // file content.
        if (c.copies)
            EXPECT_TRUE(readWholeFile(dst.path() / "B031505.xml") ==
                        readWholeFile(src.path() / "B031505.xml"));
        else
            EXPECT_NE(result.reason.find("changed while it was copied"), std::string::npos);
        EXPECT_TRUE(leftovers(dst.path()).empty());
        fs::remove(dst.path() / "B031505.xml");
    }
}

// The file-size limit makes a write fail halfway, as a full disk does.
TEST_F(CopyJobTest, AWriteThatFailsHalfwayLeavesNoPartialFile) {
    writeWholeFile(dst.path() / "B031505.xml", "previous copy");
    struct rlimit saved {};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
    // write return an error that the job can report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    // 307200 bytes let the 5-byte file through and stop the 716800-byte one partway. Only the soft
    // limit is lowered: a process without privileges could not raise the hard one again.
    const struct rlimit limit = {300 * 1024, saved.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const CopyResult result = CopyJob(allThree(), dst.path().string()).run();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // The handler comes back only after the limit is lifted, so no write in between can end the
    // process.
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(result.succeeded);
    EXPECT_EQ(result.copied, std::vector<size_t>{0});
    EXPECT_EQ(result.file, source("B031505.xml"));
    EXPECT_EQ(readWholeFile(dst.path() / "B031505.xml"), "previous copy");
    EXPECT_TRUE(leftovers(dst.path()).empty());
}

TEST_F(CopyJobTest, AnUnwritableDestinationFails) {
    // Permission bits do not hold root back, so the copy would succeed and the test would fail for
    // no reason.
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into any folder";
    ::chmod(dst.path().c_str(), 0555);
    const CopyResult result = CopyJob(allThree(), dst.path().string()).run();
    ::chmod(dst.path().c_str(), 0755);

    EXPECT_FALSE(result.succeeded);
    EXPECT_NE(result.reason.find("permission denied"), std::string::npos);
}

TEST_F(CopyJobTest, CancelKeepsTheFilesCopiedSoFarAndTheOldTargetOfTheNext) {
    writeWholeFile(dst.path() / "B031505.xml", "previous copy");
    // The callback has to be in the options before the job exists, so it reaches the job through
    // this pointer, which is set before start().
    CopyJob* running = nullptr;
    CopyOptions options;
    options.afterFile = [&](size_t index) {
        if (index == 0) running->cancel();
    };
    CopyJob job(allThree(), dst.path().string(), options);
    running = &job;
    job.start();
    const CopyResult& result = job.wait();

    // A cancelled job counts as succeeded, so a caller that must know whether every file was
    // copied has to look at cancelled too.
    EXPECT_TRUE(result.succeeded) << result.message();
    EXPECT_TRUE(result.cancelled);
    EXPECT_EQ(result.copied, std::vector<size_t>{0});
    EXPECT_EQ(readWholeFile(dst.path() / "B031505.xml"), "previous copy");
    EXPECT_FALSE(fs::exists(dst.path() / "C031505.xml"));
    EXPECT_TRUE(leftovers(dst.path()).empty());
}

// Another thread cancels while a large file is being written: not one more chunk is written
// after the cancel, and nothing of the file is left behind.
TEST_F(CopyJobTest, CancelDuringALargeFileWritesNoFurtherChunk) {
    {
        // Writes 64 blocks of 1 MiB. The inner scope closes the stream, so the whole file is on
        // hand before the job measures it.
        std::ofstream big(src.path() / "BIG.xml", std::ios::binary);
        const std::string block(1 << 20, 'x');
        for (int i = 0; i < 64; ++i) big << block;
    }
    std::mutex mutex;
    std::condition_variable changed;
    // Both flags and the counter are guarded by mutex: the copy sets reached and then waits, the
    // test cancels and sets cancelled.
    bool reached = false, cancelled = false;
    int chunksAfterCancel = 0;
    CopyOptions options;
    options.afterChunk = [&](size_t, uint64_t done) {
        std::unique_lock lock(mutex);
        if (cancelled) ++chunksAfterCancel;
        // Only the first chunk that brings the total to 4 MiB (4194304 bytes) or more goes on to
        // wait. Calls before and after it return here, having counted themselves if the cancel had
        // already happened.
        if (done < (4u << 20) || reached) return;
        reached = true;
        changed.notify_all();
        changed.wait(lock, [&] { return cancelled; });
    };
    CopyJob job({source("BIG.xml")}, dst.path().string(), options);
    job.start();
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return reached; });
        // Cancels while holding the lock, with the copy still waiting in its callback, so the copy
        // cannot go on before the cancel is in place.
        job.cancel();
        cancelled = true;
        changed.notify_all();
    }
    const CopyResult& result = job.wait();

    EXPECT_TRUE(result.succeeded) << result.message();
    EXPECT_TRUE(result.cancelled);
    EXPECT_EQ(chunksAfterCancel, 0);
    // The total was below 4 MiB before the chunk that stopped the copy, so it can pass that mark
    // by less than one chunk.
    EXPECT_LE(job.progress().bytesDone, (4u << 20) + CopyOptions().chunkBytes);
    EXPECT_TRUE(fs::is_empty(dst.path()));
}

TEST_F(CopyJobTest, ANameAtTheLengthLimitStillGoesThroughATemporary) {
    // 251 and 4 characters make 255, the usual limit for a name on Linux. A leading dot and
    // ".kvdpart" around it would need 264, so a temporary named by that pattern could not be
    // created.
    const std::string name = std::string(251, 'n') + ".xml";
    writeWholeFile(src.path() / name, "long");
    const CopyResult result = CopyJob({source(name)}, dst.path().string()).run();

    ASSERT_TRUE(result.succeeded) << result.message();
    EXPECT_EQ(readWholeFile(dst.path() / name), "long");
    EXPECT_TRUE(leftovers(dst.path()).empty());
}

}  // namespace
}  // namespace kvd::extract
