// kvdcopy on real tables and folders: settings that cannot run end with exit status 2 and change
// nothing, and a stop signal during a copy leaves the file log holding exactly the files copied.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

#include "Command.h"
#include "ExtractFiles.h"
#include "StopSignals.h"
#include "TempDir.h"

namespace kvd::copytool {
namespace {

namespace fs = std::filesystem;
using testing::readWholeFile;

const char* const kSettingsFields =
    "LOCCODE C(10), PMS C(10), LASTCOPY D, COPYFROM C(254), COPYTO C(254)";
const char* const kFileLogFields = "DATE D, FILENAME C(25), FILCREATED C(8), COPIED C(3)";

std::string quoted(const std::string& text) {
    return "'" + text + "'";
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Every entry under dir with its bytes ("<dir>" for folders), to tell that nothing changed.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        tree[fs::relative(entry.path(), dir).string()] =
            entry.is_directory() ? "<dir>" : readWholeFile(entry.path());
    return tree;
}

std::string todayCompact() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y%m%d", &local);
    return text;
}

class KvdcopyTest : public ::testing::Test {
protected:
    // settingsRow: tab-separated LOCCODE PMS LASTCOPY COPYFROM COPYTO, with {data} standing for
    // the data folder; empty for a settings table without a record.
    void makeTables(std::string settingsRow, bool fileLog = true, bool index = true) {
        replaceAll(settingsRow, "{data}", data.path().string());
        const std::string settings = data.file("RNQSYS.DBF");
        ASSERT_EQ(
            testing::runKvdtables("create " + quoted(settings) + " " + quoted(kSettingsFields)), 0);
        if (!settingsRow.empty()) {
            ASSERT_EQ(
                testing::runKvdtables("append " + quoted(settings), nullptr, settingsRow + "\n"),
                0);
        }
        if (!fileLog) return;
        const std::string log = data.file("FILELOG.DBF");
        ASSERT_EQ(testing::runKvdtables("create " + quoted(log) + " " + quoted(kFileLogFields)), 0);
        if (index) {
            ASSERT_EQ(testing::runKvdtables("index " + quoted(log) + " FILENAME FILENAME"), 0);
        }
    }
    void extract(const std::string& name, const std::string& content) {
        fs::create_directories(data.path() / "src");
        std::ofstream(data.path() / "src" / name, std::ios::binary) << content;
    }
    std::string source() const { return data.file("src") + "/"; }
    std::string destination() const { return data.file("dst"); }

    // The file log's records as kvdtables dumps them (without its header line), sorted.
    std::vector<std::string> fileLog() const {
        std::string out;
        testing::runKvdtables("dump " + quoted(data.file("FILELOG.DBF")), &out);
        std::vector<std::string> rows = lines(out);
        rows.erase(rows.begin());
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    testing::TempDir data;
};

// asUser: put before the program, to run it as another user.
int runKvdcopy(const std::string& arguments, std::string* out, std::string* err,
               const std::string& asUser = "") {
    testing::TempDir io;
    const std::string command = asUser + quoted(KVDCOPY_EXE) + " " + arguments + " </dev/null >" +
                                quoted(io.file("out")) + " 2>" + quoted(io.file("err"));
    const int status = std::system(command.c_str());
    *out = readWholeFile(io.file("out"));
    *err = readWholeFile(io.file("err"));
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct CannotRunCase {
    const char* name;
    std::string settingsRow;  // as makeTables takes it
    bool fileLog;
    bool index;
    std::string arguments;           // after "--data DIR", or instead of it when it begins with "!"
    std::vector<std::string> named;  // one stderr line must hold each, in this order
};

const std::string kGood = "ABC\tOnQ\t20260301\t{data}/src/\t{data}/dst";

const CannotRunCase kCannotRunCases[] = {
    {"NoSettingsRecord", "", true, true, "", {"no location code: there is no settings record"}},
    {"EmptyLocationCode",
     "\tOnQ\t20260301\t{data}/src/\t{data}/dst",
     true,
     true,
     "",
     {"no location code: LOCCODE is empty in the settings table RNQSYS.DBF in "}},
    {"SourceFolderMissing",
     "ABC\tOnQ\t20260301\t{data}/gone/\t{data}/dst",
     true,
     true,
     "",
     {"source folder missing: COPYFROM \""
      "{data}/gone/\"",
      "names no existing folder"}},
    {"SourceIsAPlainFile",
     "ABC\tOnQ\t20260301\t{data}/RNQSYS.DBF\t{data}/dst",
     true,
     true,
     "",
     {"source folder missing"}},
    {"InterfaceInAnotherLetterCase",
     "ABC\tONQ\t20260301\t{data}/src/\t{data}/dst",
     true,
     true,
     "",
     {"no system interface: PMS is \"ONQ\""}},
    {"EveryFaultNamed",
     "\t\t20260301\t{data}/gone/\t{data}/dst",
     true,
     true,
     "",
     {"no location code", "source folder missing", "no system interface: PMS is \"\""}},
    {"NoFileLog", kGood, false, false, "", {"file log: table FILELOG.DBF not found in "}},
    {"FileLogWithoutItsIndex",
     kGood,
     true,
     false,
     "",
     {"file log: index file FILELOG.CDX not found in {data}",
      "rebuild it with: kvdtables index '{data}/FILELOG.DBF' FILENAME FILENAME"}},
    {"DataFolderWithoutTables",
     kGood,
     true,
     true,
     "!--data {data}/src",
     {"settings table: table RNQSYS.DBF not found in "}},
    {"UnknownOption",
     kGood,
     true,
     true,
     "--all",
     {"kvdcopy: unknown option '--all'", "usage: kvdcopy [--list] [--data DIR]"}},
    {"DataWithoutAFolder", kGood, true, true, "!--data", {"--data needs a folder", "usage"}},
    {"VersionWithOtherOptions", kGood, true, true, "--version", {"unknown option '--version'"}},
};

void PrintTo(const CannotRunCase& c, std::ostream* os) {
    *os << c.name;
}

class KvdcopyCannotRunTest : public KvdcopyTest,
                             public ::testing::WithParamInterface<CannotRunCase> {};

TEST_P(KvdcopyCannotRunTest, EndsWithStatusTwoNamingEachFaultAndChangesNothing) {
    const CannotRunCase& c = GetParam();
    makeTables(c.settingsRow, c.fileLog, c.index);
    extract("A030605.xml", "<a/>");
    std::string arguments = c.arguments.starts_with("!")
                                ? c.arguments.substr(1)
                                : "--data " + quoted(data.path().string()) + " " + c.arguments;
    replaceAll(arguments, "{data}", data.path().string());
    const auto before = snapshot(data.path());

    for (const std::string mode : {"", "--list "}) {
        SCOPED_TRACE(mode);
        std::string out, err;
        EXPECT_EQ(runKvdcopy(mode + arguments, &out, &err), kCannotRun);
        EXPECT_EQ(out, "");
        const std::vector<std::string> errLines = lines(err);
        size_t line = 0;
        for (std::string named : c.named) {
            replaceAll(named, "{data}", data.path().string());
            while (line < errLines.size() && errLines[line].find(named) == std::string::npos)
                ++line;
            EXPECT_LT(line, errLines.size()) << "not named: " << named << "\nin: " << err;
        }
        EXPECT_EQ(snapshot(data.path()), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, KvdcopyCannotRunTest, ::testing::ValuesIn(kCannotRunCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The copy run's refusal, on the command line: nothing copied, nothing recorded, exit status 1.
struct RefusedName {
    const char* name;
    std::string file;   // beside a file the log can hold
    std::string fault;  // the refusal's line for it
};

void PrintTo(const RefusedName& c, std::ostream* os) {
    *os << c.name;
}

const std::string kZhe = "\xD0\x96";  // Cyrillic, not in the file log's code page 1252

const RefusedName kRefusedNames[] = {
    {"ACharacterTheCodePageLacks", kZhe + "051506.xml",
     kZhe + "051506.xml: code page 1252 has no such character"},
    {"LongerThanFilename", "GS_REVENUE_SUMMARY121826.xml",
     "GS_REVENUE_SUMMARY121826.xml: field FILENAME holds only 25 characters"},
};

class KvdcopyRefusalTest : public KvdcopyTest, public ::testing::WithParamInterface<RefusedName> {};

TEST_P(KvdcopyRefusalTest, NamesTheFileLogCannotHoldAreRefusedBeforeAnythingIsCopied) {
    makeTables(kGood);
    extract("A051506.xml", "<a/>");
    extract(GetParam().file, "<b/>");
    const auto before = snapshot(data.path());

    std::string out, err;
    EXPECT_EQ(runKvdcopy("--data " + quoted(data.path().string()), &out, &err), kCopyFailed);

    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "Nothing was copied: the file log cannot record\n" + GetParam().fault +
                       "\nRename the file, then copy again.\n");
    EXPECT_EQ(snapshot(data.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Names, KvdcopyRefusalTest, ::testing::ValuesIn(kRefusedNames),
                         [](const auto& info) { return std::string(info.param.name); });

// A stop signal raised by the copy itself, at a point the copy job's seams choose, in a child
// process that runs the command with the real handlers.
// How many files the copy groups before renaming them is its own affair: the cases hold only to
// what a cancel between chunks must give whatever the grouping.
struct StopCase {
    const char* name;
    size_t file;      // the signal comes while this file (in copy order) is copied ...
    bool insideFile;  // ... after its first chunk, or else right after it is in place
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

class KvdcopyStopTest : public KvdcopyTest, public ::testing::WithParamInterface<StopCase> {};

constexpr size_t kChunk = 64 * 1024;

TEST_P(KvdcopyStopTest, RecordsExactlyTheFilesCopiedAndStampsTheDay) {
    makeTables(kGood);
    for (const char* name : {"A030605.xml", "B030605.xml", "C030605.xml"})
        extract(name, std::string(6 * 1024 * 1024, name[0]));  // many chunks
    std::vector<std::string> order;  // the scan's order, which is the copy's
    for (const auto& entry : extract::enumerateExtracts(source())) order.push_back(entry.name);
    ASSERT_EQ(order.size(), 3u);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int out = ::open(data.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        ::dup2(out, 2);
        catchStopSignals();
        extract::CopyOptions options;
        options.chunkBytes = kChunk;
        const StopCase c = GetParam();
        if (c.insideFile)
            options.afterChunk = [c](size_t index, uint64_t done) {
                if (index == c.file && done == kChunk) std::raise(SIGTERM);
            };
        else
            options.afterFile = [c](size_t index) {
                if (index == c.file) std::raise(SIGTERM);
            };
        extract::CopyRunner copier(options);
        const int status = runCommand({"--data", data.path().string()}, {}, copier, false);
        ::_exit(stopSignal() == SIGTERM ? status : 99);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), int(kDone));

    std::vector<std::string> copied, expectedLog;
    for (const auto& entry : fs::directory_iterator(destination())) {
        const std::string name = entry.path().filename().string();
        copied.push_back(name);
        EXPECT_EQ(readWholeFile(entry.path()), readWholeFile(source() + name)) << name;
    }
    std::sort(copied.begin(), copied.end());
    for (const std::string& name : copied) expectedLog.push_back(todayCompact() + "\t" + name);
    std::vector<std::string> logged;
    for (const std::string& row : fileLog()) logged.push_back(row.substr(0, row.find('\t', 9)));
    EXPECT_EQ(logged, expectedLog);
    const bool signalledFileCopied =
        std::count(copied.begin(), copied.end(), order[GetParam().file]) == 1;
    // No count after a cancel and, the files not copied being listed again, no other message:
    // only the line that tells the journal what the stopped run left.
    const std::string stopped = "kvdcopy: stopped by SIGTERM: " + std::to_string(copied.size()) +
                                " of 3 files copied and recorded\n";
    if (GetParam().insideFile) {
        EXPECT_FALSE(signalledFileCopied);
        EXPECT_EQ(readWholeFile(data.file("out")), stopped);
    } else {
        EXPECT_TRUE(signalledFileCopied);
        EXPECT_TRUE(readWholeFile(data.file("out")).ends_with(stopped));
    }

    std::string settings;
    testing::runKvdtables("dump " + quoted(data.file("RNQSYS.DBF")), &settings);
    EXPECT_NE(settings.find("\tOnQ\t" + todayCompact() + "\t"), std::string::npos) << settings;
}

INSTANTIATE_TEST_SUITE_P(Signals, KvdcopyStopTest,
                         ::testing::Values(StopCase{"AfterTheFirstFile", 0, false},
                                           StopCase{"InsideTheSecondFile", 1, true},
                                           StopCase{"InsideTheLastFile", 2, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Stopped while it lists: no file copied, no record written, LASTCOPY as it was.
TEST_F(KvdcopyTest, AStopBeforeTheCopyStartsCopiesAndRecordsNothing) {
    makeTables(kGood);
    extract("A030605.xml", "<a/>");
    extract("B030605.xml", "<b/>");
    const auto before = snapshot(data.path());
    testing::TempDir io;

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int out = ::open(io.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        ::dup2(out, 2);
        catchStopSignals();
        std::raise(SIGTERM);
        extract::CopyRunner copier;
        ::_exit(runCommand({"--data", data.path().string()}, {}, copier, false));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), int(kDone));
    EXPECT_EQ(snapshot(data.path()), before);
    EXPECT_EQ(readWholeFile(io.file("out")),
              "kvdcopy: stopped by SIGTERM before copying: nothing copied or recorded\n");
}

// A user who may read the tables but not write them: refused at once, as it cannot record what
// it would copy; listing still works. Root writes whatever the modes say, so root runs it as
// nobody.
TEST_F(KvdcopyTest, TablesItCannotWriteAreRefusedBeforeAnythingIsCopied) {
    makeTables(kGood);
    extract("A030605.xml", "<a/>");
    fs::create_directory(destination());
    fs::permissions(destination(), fs::perms::all);  // the destination is not what stops it
    fs::permissions(data.path(), fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
    for (const char* table : {"RNQSYS.DBF", "FILELOG.DBF", "FILELOG.CDX"})
        fs::permissions(data.file(table),
                        fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const std::string asUser =
        ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    const auto before = snapshot(data.path());
    const std::string dataArg = "--data " + quoted(data.path().string());

    for (const std::string mode : {"", " --set LOCCODE=XYZ"}) {
        SCOPED_TRACE(mode);
        std::string out, err;
        EXPECT_EQ(runKvdcopy(dataArg + mode, &out, &err, asUser), kCannotRun);
        EXPECT_EQ(out, "");
        EXPECT_NE(err.find(data.file("RNQSYS.DBF") + " cannot be written (Permission denied)"),
                  std::string::npos)
            << err;
        if (mode.empty()) {
            EXPECT_NE(err.find(data.file("FILELOG.DBF") + " cannot be written"), std::string::npos);
        }
        EXPECT_EQ(snapshot(data.path()), before);
    }
    std::string out, err;
    EXPECT_EQ(runKvdcopy("--list " + dataArg, &out, &err, asUser), kDone) << err;
    EXPECT_NE(out.find("\tA030605.xml\t"), std::string::npos) << out;
}

// Pages of the log's index zeroed under 3,000 names: the listing meets them, rebuilds the index
// (it is derived from the log) and tells the logged files from the new one as before.
TEST_F(KvdcopyTest, ADamagedIndexMetByTheListingIsRebuiltAndTheListIsRight) {
    makeTables(kGood);
    std::string rows;
    for (int i = 0; i < 3000; ++i)
        rows += "20260301\tL" + std::to_string(100000 + i) + ".xml\t00000000\tYes\n";
    ASSERT_EQ(testing::runKvdtables("append " + quoted(data.file("FILELOG.DBF")), nullptr, rows),
              0);
    std::string index = readWholeFile(data.file("FILELOG.CDX"));
    ASSERT_GT(index.size(), 16u * 512);
    std::fill_n(index.begin() + 8 * 512, 4 * 512, '\0');
    std::ofstream(data.file("FILELOG.CDX"), std::ios::binary) << index;
    for (int i = 0; i < 3000; i += 150) extract("L" + std::to_string(100000 + i) + ".xml", "<a/>");
    extract("A030605.xml", "<a/>");

    std::string out, err;
    EXPECT_EQ(runKvdcopy("--list --data " + quoted(data.path().string()), &out, &err), kDone)
        << err;
    size_t logged = 0;
    for (const std::string& row : lines(out)) {
        const bool isNew = row.find("\tA030605.xml\t") != std::string::npos;
        EXPECT_TRUE(row.ends_with(isNew ? "\tNo" : "\tYes")) << row;
        logged += !isNew;
    }
    EXPECT_EQ(logged, 20u) << out;
    EXPECT_NE(err.find("rebuilt the file log's index"), std::string::npos) << err;
    EXPECT_EQ(testing::runKvdtables("check " + quoted(data.file("FILELOG.DBF"))), 0);
}

// The journal the log's writes go through, or the folder it is to be made in, that this user
// cannot write: refused before anything is copied, as the copy could not be recorded.
TEST_F(KvdcopyTest, AJournalItCannotWriteIsRefusedBeforeAnythingIsCopied) {
    const std::string asUser =
        ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    for (const bool journalThere : {true, false}) {
        SCOPED_TRACE(journalThere ? "a journal of root's" : "no journal, a folder of root's");
        fs::remove_all(data.path());
        fs::create_directory(data.path());
        makeTables(kGood);
        extract("A030605.xml", "<a/>");
        fs::create_directory(destination());
        fs::permissions(destination(), fs::perms::all);
        fs::remove(data.file("FILELOG.JNL"));
        if (journalThere) std::ofstream(data.file("FILELOG.JNL"), std::ios::binary);
        for (const char* table : {"RNQSYS.DBF", "FILELOG.DBF", "FILELOG.CDX"})
            fs::permissions(data.file(table), fs::perms::all);
        fs::permissions(data.path(), journalThere ? fs::perms::all
                                                  : fs::perms::owner_all | fs::perms::others_read |
                                                        fs::perms::others_exec);
        const auto before = snapshot(data.path());
        std::string out, err;
        EXPECT_EQ(runKvdcopy("--data " + quoted(data.path().string()), &out, &err, asUser),
                  kCannotRun);
        EXPECT_NE(err.find(data.file("FILELOG.JNL") +
                           (journalThere ? " cannot be written" : " cannot be made")),
                  std::string::npos)
            << err;
        EXPECT_EQ(snapshot(data.path()), before);
        EXPECT_FALSE(fs::exists(fs::path(destination()) / "A030605.xml"));
        fs::permissions(data.path(), fs::perms::all);
    }
}

// The product's version, then the build's as its package is named: the commit's time and hash.
TEST_F(KvdcopyTest, VersionNamesTheProgramAndItsVersion) {
    std::string out, err;
    EXPECT_EQ(runKvdcopy("--version", &out, &err), kDone);
    const std::regex build(
        R"(kvdcopy 1\.1 \(build 1\.1\+(git[0-9]{14}\.[0-9a-f]{8}(\.local)?|build[0-9]{14})\)\n)");
    EXPECT_TRUE(std::regex_match(out, build)) << out;
    EXPECT_EQ(err, "");
}

}  // namespace
}  // namespace kvd::copytool
