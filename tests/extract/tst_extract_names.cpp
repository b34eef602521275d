// The enumeration of a folder's extract files and the date check of their names.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <map>

#include "ExtractDate.h"
#include "ExtractFiles.h"
#include "TempDir.h"

namespace kvd::extract {
namespace {

// One row of the table below. text is what extractDateText must give even when valid is false,
// because the slicing does not judge the date; currentYear fixes the century of the two-digit
// year, so the rows do not depend on the day the test runs.
struct DateCase {
    const char* name;
    int currentYear;
    const char* text;
    bool valid;
};

class ExtractDateTest : public ::testing::TestWithParam<DateCase> {};

// Both functions run on the same name, so a row that is cut correctly but judged wrongly fails on
// the second line alone.
TEST_P(ExtractDateTest, TakesTheSixCharactersBeforeTheFirstDot) {
    const DateCase& c = GetParam();
    EXPECT_EQ(extractDateText(c.name), c.text);
    EXPECT_EQ(hasValidExtractDate(c.name, c.currentYear), c.valid);
}

// With currentYear 2049 the window is 1999 to 2098, so 00 means 2000, a leap year. With 2051 it is
// 2001 to 2100, so 00 means 2100, which has no 29 February. With 2047 it ends at 2096, so 96 is
// the leap year 2096 and not 1996.
INSTANTIATE_TEST_SUITE_P(
    Names, ExtractDateTest,
    ::testing::Values(DateCase{"GS031505.xml", 2025, "03/15/05", true},
                      DateCase{"GS131505.xml", 2025, "13/15/05", false},  // month 13
                      DateCase{"GS043105.xml", 2025, "04/31/05", false},
                      // Fewer than six characters: taken from the start, the dot included.
                      DateCase{"31505.xml", 2025, "31/50/5.", false},
                      DateCase{"AB.xml", 2025, "AB/.x/ml", false},
                      DateCase{"X031505.Y.xml", 2025, "03/15/05", true},
                      DateCase{"031505", 2025, "03/15/05", true},  // no dot: the first six
                      // 29 February through the window of the hundred years from currentYear-50.
                      DateCase{"E022904.xml", 2025, "02/29/04", true},
                      DateCase{"E022903.xml", 2025, "02/29/03", false},
                      DateCase{"E022900.xml", 2049, "02/29/00", true},    // 2000
                      DateCase{"E022900.xml", 2051, "02/29/00", false},   // 2100
                      DateCase{"E022996.xml", 2047, "02/29/96", true}));  // 2096

// A pattern must cover the whole name, so a.xml.bak and a.xmlx fail, and the dot is an ordinary
// character, so axml fails. A question mark takes exactly one character: in abc.x it takes b, and
// the c then stands where the dot is wanted.
TEST(MatchesMask, IgnoresCaseAndTakesSeveralPatterns) {
    EXPECT_TRUE(matchesMask("A.XML", "*.xml"));
    EXPECT_TRUE(matchesMask("a.b.xml", "*.xml"));
    EXPECT_FALSE(matchesMask("a.xml.bak", "*.xml"));
    EXPECT_FALSE(matchesMask("a.xmlx", "*.xml"));
    EXPECT_FALSE(matchesMask("axml", "*.xml"));
    EXPECT_TRUE(matchesMask("b.INH", "*.cko;*.inh"));
    EXPECT_FALSE(matchesMask("b.txt", "*.cko;*.inh"));
    EXPECT_TRUE(matchesMask("ab.x", "a?.*"));
    EXPECT_FALSE(matchesMask("abc.x", "a?.x"));
}

// The stream is a temporary that closes at the end of the statement, so the content is on the file
// before a test sets its time or lists the folder.
void writeFile(const std::filesystem::path& path, const std::string& content = "<x/>") {
    std::ofstream(path, std::ios::binary) << content;
}

time_t localTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // Minus one lets mktime work out whether summer time holds on that date; a fixed 0 would move
    // summer dates by an hour in zones that have it.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

// Returns void because ASSERT_EQ leaves the function by a plain return. The access time is set
// along with the write time.
void setMtime(const std::filesystem::path& path, time_t when) {
    const timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(EnumerateExtracts, ListsOrdinaryXmlFilesOnly) {
    testing::TempDir dir;
    writeFile(dir.path() / "GS031505.xml");
    writeFile(dir.path() / "GS031605.XML");
    writeFile(dir.path() / ".GS031705.xml");  // hidden
    std::filesystem::create_directory(dir.path() / "x.xml");
    writeFile(dir.path() / "notes.txt");
    // The target is relative to the link's own folder. A link to an ordinary file is listed, while
    // the dangling one and the folder named x.xml are not.
    std::filesystem::create_symlink("GS031505.xml", dir.path() / "link.xml");
    std::filesystem::create_symlink("missing", dir.path() / "dead.xml");

    std::vector<std::string> names;
    for (const DirEntry& entry : enumerateExtracts(dir.path().string()))
        names.push_back(entry.name);
    // A folder is listed in no fixed order, so the names are sorted by byte: capitals come before
    // link.xml.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"GS031505.xml", "GS031605.XML", "link.xml"}));
}

TEST(EnumerateExtracts, GivesTheLastWriteTimeAsLocalDateAndTime) {
    testing::TempDir dir;
    writeFile(dir.path() / "GS031505.xml");
    // Half a minute before midnight: west of Greenwich, a result left in UTC would show 16 March.
    setMtime(dir.path() / "GS031505.xml", localTime(2005, 3, 15, 23, 59, 30));

    const auto entries = enumerateExtracts(dir.path().string());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].lastWrite, (LocalDateTime{{2005, 3, 15}, 23, 59, 30}));
}

// Versions known a moment ago stand in for a look at ordinary files of those names; a name known
// that is now a link, a folder or gone is looked at, or missed, as the folder is now.
TEST(EnumerateExtracts, TakesAKnownVersionInsteadOfLookingAgain) {
    testing::TempDir dir;
    writeFile(dir.path() / "GS031505.xml");
    writeFile(dir.path() / "GS031605.xml");
    std::filesystem::create_symlink("GS031605.xml", dir.path() / "link.xml");
    std::filesystem::create_directory(dir.path() / "dir.xml");
    setMtime(dir.path() / "GS031605.xml", localTime(2005, 3, 16, 8, 0, 0));
    // These values differ from the real files, which hold 4 bytes, so the result shows whether it
    // came from here or from a fresh look.
    FileVersion known;
    known.regular = true;
    known.size = 42;
    // Nanoseconds since the epoch; the extra 600 must vanish when the time is cut to whole
    // seconds.
    known.modified = int64_t(localTime(2001, 1, 2, 3, 4, 5)) * 1'000'000'000 + 600;
    const KnownVersions versions = {
        {"GS031505.xml", known}, {"link.xml", known}, {"dir.xml", known}, {"gone.xml", known}};

    std::map<std::string, DirEntry> seen;
    forEachFile(
        dir.path().string(), "*.xml",
        [&](const DirEntry& entry) { seen.emplace(entry.name, entry); }, &versions);
    // gone.xml is not in the folder and dir.xml is a folder, so neither is reported although both
    // are known. The check also keeps the lookups by [] below from quietly adding empty entries.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen["GS031505.xml"].lastWrite, (LocalDateTime{{2001, 1, 2}, 3, 4, 5}));
    EXPECT_EQ(seen["GS031505.xml"].version->size, 42u);
    EXPECT_EQ(seen["GS031605.xml"].lastWrite, (LocalDateTime{{2005, 3, 16}, 8, 0, 0}));
    EXPECT_EQ(seen["link.xml"].lastWrite, (LocalDateTime{{2005, 3, 16}, 8, 0, 0}));
}

TEST(EnumerateExtracts, AMissingFolderListsNothing) {
    EXPECT_TRUE(enumerateExtracts("/nonexistent/kvd/folder").empty());
}

}  // namespace
}  // namespace kvd::extract
