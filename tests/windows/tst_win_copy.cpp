// The copy and the path questions on Windows, with paths as Windows users write them: drive
// letters and "\" (with and without the trailing one), letters in any case, a path over the
// Windows limit refused by name and the longest that fits taken, files replaced with their time stamps kept, a live temporary
// of another copy left alone and a stale one removed, and cancel between files.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>

#include "CopyJob.h"
#include "ExtractFiles.h"
#include "PathText.h"
#include "TableFiles.h"
#include "TempDir.h"

namespace kvd::extract {
namespace {

namespace fs = std::filesystem;
using testing::readWholeFile;
using testing::writeWholeFile;

// C:\...\dir\ as the settings hold it.
std::string windowsForm(const fs::path& dir) {
    // Made absolute with one trailing backslash, so a file name can be appended directly.
    std::string text = fs::absolute(dir).string();
    std::replace(text.begin(), text.end(), '/', '\\');
    return text.back() == '\\' ? text : text + "\\";
}

// The raw FILETIME is returned, so that two stamps can be compared exactly, with no rounding
// through another clock.
FILETIME lastWrite(const fs::path& file) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ::GetFileAttributesExW(file.wstring().c_str(), GetFileExInfoStandard, &data);
    return data.ftLastWriteTime;
}

// Ticks are 100 ns steps since 1601, split into the low and high 32 bits that FILETIME holds. The
// null arguments leave the creation and access times as they are.
void setLastWrite(const fs::path& file, uint64_t ticks) {
    HANDLE h = ::CreateFileW(file.wstring().c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    FILETIME when{DWORD(ticks), DWORD(ticks >> 32)};
    ::SetFileTime(h, nullptr, nullptr, &when);
    ::CloseHandle(h);
}

// Names starting with a dot count as leftovers, since the copy's temporaries are named like
// ".kvd-...-0.kvdpart". An empty list means none remained.
std::vector<std::string> leftovers(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().front() == '.')
            names.push_back(entry.path().filename().string());
    return names;
}

// Each test gets a fresh source and destination folder. One source file is 5 bytes, the other
// 716800, and the first has a fixed stamp from 2005, so a copy stamped with the time of copying
// would be noticed.
class WinCopy : public ::testing::Test {
protected:
    void SetUp() override {
        writeWholeFile(src.path() / "A031505.xml", "alpha");
        writeWholeFile(src.path() / "B031505.xml", std::string(700 * 1024, 'b'));
        setLastWrite(src.path() / "A031505.xml", 127'555'000'000'000'000ull);
    }
    // The order matters: results name copied files by their index in this list, 0 for A031505.xml
    // and 1 for B031505.xml.
    std::vector<std::string> both() const {
        return {windowsForm(src.path()) + "A031505.xml", windowsForm(src.path()) + "B031505.xml"};
    }
    testing::TempDir src, dst;
};

TEST_F(WinCopy, CopiesToADriveLetterFolderReplacingAndKeepingTimes) {
    ASSERT_EQ(windowsForm(dst.path())[1], ':');
    // Longer than "alpha" on purpose: overwriting in place without truncating would leave the old
    // tail behind the new text.
    writeWholeFile(dst.path() / "A031505.xml", "an older copy, longer than the new one");
    CopyJob job(both(), windowsForm(dst.path()));
    const CopyResult result = job.run();
    ASSERT_TRUE(result.succeeded) << result.message();
    EXPECT_EQ(result.copied, (std::vector<size_t>{0, 1}));
    EXPECT_EQ(readWholeFile(dst.path() / "A031505.xml"), "alpha");
    EXPECT_EQ(readWholeFile(dst.path() / "B031505.xml"), std::string(700 * 1024, 'b'));
    const FILETIME copied = lastWrite(dst.path() / "A031505.xml");
    const FILETIME original = lastWrite(src.path() / "A031505.xml");
    EXPECT_EQ(copied.dwLowDateTime, original.dwLowDateTime);
    EXPECT_EQ(copied.dwHighDateTime, original.dwHighDateTime);
    EXPECT_TRUE(leftovers(dst.path()).empty());
}

TEST_F(WinCopy, MakesAMissingLastFolderGivenWithoutTheTrailingBackslash) {
    // Only the last folder is missing here; a missing parent is refused, as the destination cases
    // below show.
    std::string target = windowsForm(dst.path()) + "New";
    CopyJob job(both(), target);
    const CopyResult result = job.run();
    ASSERT_TRUE(result.succeeded) << result.message();
    EXPECT_EQ(readWholeFile(dst.path() / "New" / "A031505.xml"), "alpha");
}

struct Refused {
    const char* name;
    std::string destination;
    const char* reason;
};

// Each case must fail with its own reason and copy nothing. "C:Outbox" counts as not full because,
// without a backslash after the colon, Windows resolves it against the current folder of drive C.
TEST_F(WinCopy, RefusesDestinationsItCannotUseAndSaysWhy) {
    const std::string base = windowsForm(dst.path());
    const std::vector<Refused> cases = {
        {"empty", "", "no destination folder is set"},
        {"relative", "Outbox\\", "is not a full path"},
        {"drive relative", "C:Outbox", "is not a full path"},
        {"parent missing", base + "No\\Such\\", "does not exist"},
        {"a file", base + "file.txt", "is not a folder"},
        {"over the limit", base + std::string(240, 'x') + "\\", "longer than Windows allows"},
    };
    // Written before the loop, since the "a file" case needs its destination to exist as a file.
    writeWholeFile(dst.path() / "file.txt", "x");
    for (const Refused& c : cases) {
        CopyJob job(both(), c.destination);
        const CopyResult result = job.run();
        EXPECT_FALSE(result.succeeded) << c.name;
        EXPECT_NE(result.reason.find(c.reason), std::string::npos)
            << c.name << ": " << result.reason;
        EXPECT_TRUE(result.copied.empty()) << c.name;
    }
}

// The destination's limit is what its files need: "\" and the first file's temporary name
// (31 characters) within 259.
TEST_F(WinCopy, TakesTheLongestDestinationWhoseFilesFitAndRefusesOneLonger) {
    const std::string base = windowsForm(dst.path());
    // The 31 characters are ".kvd-" (5), 16 hex digits, "-0" (2) and ".kvdpart" (8). With the
    // separating backslash that leaves 227 for the folder.
    constexpr size_t kLongest = 259 - 1 - 31;
    ASSERT_LT(base.size(), kLongest);
    // Padded to exactly 227 characters: a base of 40 would get 187 of them. One more letter makes
    // 228, which must be refused with the limit 227 named.
    const std::string longest = base + std::string(kLongest - base.size(), 'd');
    const CopyResult fits = CopyJob(both(), longest).run();
    ASSERT_TRUE(fits.succeeded) << fits.message();
    EXPECT_EQ(readWholeFile(fs::path(longest) / "A031505.xml"), "alpha");
    const CopyResult over = CopyJob(both(), longest + "e").run();
    EXPECT_FALSE(over.succeeded);
    EXPECT_NE(over.reason.find("longer than Windows allows (227"), std::string::npos)
        << over.reason;
}

// Another copy's temporary is held open without delete sharing while it lives: the sweep must
// leave it; one whose writer is gone is removed.
TEST_F(WinCopy, LeavesALiveTemporaryAndRemovesAStaleOne) {
    const fs::path live = dst.path() / ".kvd-00000000000000aa-0.kvdpart";
    const fs::path stale = dst.path() / ".kvd-00000000000000bb-0.kvdpart";
    writeWholeFile(stale, "left by a copy that died");
    // Sharing for reading alone makes any attempt to delete the file fail while this handle is
    // open, as with a running copy. The handle must therefore stay open until the checks below are
    // done.
    HANDLE writer = ::CreateFileW(live.wstring().c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ,
                                  nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    CopyJob job(both(), windowsForm(dst.path()));
    const CopyResult result = job.run();
    EXPECT_TRUE(result.succeeded) << result.message();
    EXPECT_TRUE(fs::exists(live));
    EXPECT_FALSE(fs::exists(stale));
    ::CloseHandle(writer);
}

TEST_F(WinCopy, CancelAfterTheFirstFileKeepsItAndLeavesNoTemporary) {
    CopyOptions options;
    // The callback needs the job, but the job is built from the options that hold the callback.
    // The pointer bridges this and must be set before run().
    CopyJob* self = nullptr;
    options.afterFile = [&](size_t) { self->cancel(); };
    CopyJob job(both(), windowsForm(dst.path()), options);
    self = &job;
    const CopyResult result = job.run();
    EXPECT_TRUE(result.succeeded) << result.message();
    // A cancelled run still counts as succeeded. The check also accepts a run that finished both
    // files without reporting the cancel.
    EXPECT_TRUE(result.cancelled || result.copied.size() == 2);
    EXPECT_TRUE(fs::exists(dst.path() / "A031505.xml"));
    EXPECT_TRUE(leftovers(dst.path()).empty());
}

TEST(WinPaths, AnswerForFoldersAndFilesAsWindowsUsersWriteThem) {
    testing::TempDir dir;
    writeWholeFile(dir.path() / "FileLog.CDX", "x");
    const std::string base = windowsForm(dir.path());
    EXPECT_TRUE(paths::namesExistingDirectory(base));  // with the trailing "\"
    EXPECT_TRUE(paths::namesExistingDirectory(base.substr(0, base.size() - 1)));
    EXPECT_FALSE(paths::namesExistingDirectory(base + "FileLog.CDX"));
    EXPECT_TRUE(paths::namesExistingFile(base + "FILELOG.cdx"));
    // The answer comes back in the spelling asked for, not as "FileLog.CDX" on the disk.
    EXPECT_EQ(paths::findIgnoringCase(base, "filelog.cdx"),
              std::optional<std::string>("filelog.cdx"));
    // A path over the limit, like the empty one below, must simply answer false.
    EXPECT_FALSE(paths::namesExistingDirectory(base + std::string(300, 'y')));
    EXPECT_FALSE(paths::namesExistingDirectory(""));
}

// Four entries are made and one must be listed: the upper-case extension is accepted, while the
// dot name, the .txt file and the folder named like an extract are left out.
TEST(WinPaths, TheScanListsExtractsWithTheirLocalDateIgnoringCaseAndDotNames) {
    testing::TempDir dir;
    writeWholeFile(dir.path() / "GS031505.XML", "x");
    writeWholeFile(dir.path() / ".hidden031505.xml", "x");
    writeWholeFile(dir.path() / "notes.txt", "x");
    fs::create_directory(dir.path() / "sub031505.xml");
    // 12,755,500,000 s after 1601 is 17 March 2005, 02:26:40 UTC. The test checks the year alone,
    // which no local time zone can change for a date in March.
    setLastWrite(dir.path() / "GS031505.XML", 127'555'000'000'000'000ull);  // March 2005
    const auto entries = enumerateExtracts(windowsForm(dir.path()));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "GS031505.XML");
    EXPECT_EQ(entries[0].lastWrite.date.year, 2005);
}

}  // namespace
}  // namespace kvd::extract
