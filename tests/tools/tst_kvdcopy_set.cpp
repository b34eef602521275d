// kvdcopy --set on a real settings table: the fields stored as the Configuration page's Save
// stores them, every refusal naming its fault and changing nothing, a warning for what is stored
// but will not run, and the window's record lock respected.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include "Command.h"
#include "Table.h"
#include "TempDir.h"

namespace kvd::copytool {
namespace {

namespace fs = std::filesystem;

const char* const kSettingsFields =
    "LOCCODE C(10), PMS C(10), LASTCOPY D, COPYFROM C(254), COPYTO C(254)";

std::string quoted(const std::string& text) {
    return "'" + text + "'";
}

struct SetRun {
    int status = -1;
    std::string out, err;
};

class KvdcopySetTest : public ::testing::Test {
protected:
    // record: tab-separated LOCCODE PMS LASTCOPY COPYFROM COPYTO; empty for no record.
    void makeSettings(const std::string& record) {
        ASSERT_EQ(
            testing::runKvdtables("create " + quoted(settings()) + " " + quoted(kSettingsFields)),
            0);
        if (!record.empty()) {
            ASSERT_EQ(testing::runKvdtables("append " + quoted(settings()), nullptr, record + "\n"),
                      0);
        }
        fs::create_directory(data.path() / "src");
        fs::create_directory(data.path() / "dst");
    }
    std::string settings() const { return data.file("RNQSYS.DBF"); }
    std::string source() const { return data.file("src"); }
    std::string destination() const { return data.file("dst"); }

    // text with {src} and {dst} standing for the two folders.
    std::string withFolders(std::string text) const {
        for (const auto& [mark, path] : {std::pair{"{src}", source()}, {"{dst}", destination()}})
            for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, 5, path);
        return text;
    }

    // Arguments after "--data DIR --set", each quoted and given withFolders.
    SetRun set(std::vector<std::string> assignments) const {
        for (std::string& a : assignments) a = withFolders(a);
        std::string command =
            quoted(KVDCOPY_EXE) + " --data " + quoted(data.path().string()) + " --set";
        for (const std::string& a : assignments) command += " " + quoted(a);
        testing::TempDir io;
        command += " >" + quoted(io.file("out")) + " 2>" + quoted(io.file("err"));
        SetRun run;
        const int status = std::system(command.c_str());
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.out = testing::readWholeFile(io.file("out"));
        run.err = testing::readWholeFile(io.file("err"));
        return run;
    }
    // The stored records as kvdtables dumps them, without the header line.
    std::string stored() const {
        std::string out;
        testing::runKvdtables("dump " + quoted(settings()), &out);
        return out.substr(out.find('\n') + 1);
    }

    testing::TempDir data;
};

TEST_F(KvdcopySetTest, AnEmptyTableGetsItsRecordAndLaterCommandsChangeOnlyTheirFields) {
    makeSettings("");

    const SetRun first =
        set({"loccode=abc", "PMS=OnQ", "LASTCOPY=03/01/26", "COPYFROM={src}", "COPYTO={dst}"});

    EXPECT_EQ(first.status, int(kDone)) << first.err;
    EXPECT_EQ(first.err, "");
    EXPECT_EQ(first.out, "LOCCODE=ABC\nPMS=OnQ\nLASTCOPY=03/01/26\nCOPYFROM=" + source() +
                             "\\\nCOPYTO=" + destination() + "\n");
    EXPECT_EQ(stored(), "ABC\tOnQ\t20260301\t" + source() + "\\\t" + destination() + "\n");

    // A source already closed by "\" stays as it is; an empty date clears LASTCOPY.
    const SetRun second = set({"COPYFROM={src}\\", "LASTCOPY="});

    EXPECT_EQ(second.status, int(kDone)) << second.err;
    EXPECT_EQ(stored(), "ABC\tOnQ\t\t" + source() + "\\\t" + destination() + "\n");
}

// The install steps' form: --set before every FIELD=VALUE, --data after them.
TEST_F(KvdcopySetTest, TakesSetRepeatedAndTheDataFolderAnywhere) {
    makeSettings("");

    const SetRun run = set({"LOCCODE=QMR", "--set", "PMS=Corvessa", "--set", "COPYFROM={src}",
                            "--data", data.path().string(), "--set", "COPYTO={dst}"});

    EXPECT_EQ(run.status, int(kDone)) << run.err;
    EXPECT_EQ(stored(), "QMR\tCorvessa\t\t" + source() + "\\\t" + destination() + "\n");
}

struct WarningCase {
    const char* name;
    std::string assignment;
    std::string storedRecord;  // {src} and {dst} stand for the folders, as in warning
    std::string warning;
};

void PrintTo(const WarningCase& c, std::ostream* os) {
    *os << c.name;
}

// Stored as the page would store them, but a later run will not do what is meant: said so.
const WarningCase kWarnings[] = {
    {"PmsInAnotherCase", "PMS=onq", "ABC\tonq\t20260301\t{src}\\\t{dst}",
     "PMS: \"onq\" is stored, but it is neither \"OnQ\" nor \"Corvessa\" (letter case counts)"},
    {"PmsUnknown", "PMS=Bogus", "ABC\tBogus\t20260301\t{src}\\\t{dst}",
     "no extract file will be listed or copied"},
    {"DestinationToBeMade", "COPYTO={dst}/new", "ABC\tOnQ\t20260301\t{src}\\\t{dst}/new",
     "COPYTO: \"{dst}/new\" is not there yet; the first copy makes it"},
    {"DestinationParentMissing", "COPYTO={dst}/gone/new",
     "ABC\tOnQ\t20260301\t{src}\\\t{dst}/gone/new",
     "nor its parent folder \"{dst}/gone\": every copy fails"},
};

class KvdcopySetWarningTest : public KvdcopySetTest,
                              public ::testing::WithParamInterface<WarningCase> {};

TEST_P(KvdcopySetWarningTest, StoresTheValueAndWarns) {
    makeSettings("ABC\tOnQ\t20260301\t" + source() + "\\\t" + destination());

    const SetRun run = set({GetParam().assignment});

    EXPECT_EQ(run.status, int(kDone)) << run.err;
    EXPECT_EQ(stored(), withFolders(GetParam().storedRecord) + "\n");
    EXPECT_NE(run.err.find(withFolders(GetParam().warning)), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Values, KvdcopySetWarningTest, ::testing::ValuesIn(kWarnings),
                         [](const auto& info) { return std::string(info.param.name); });

struct RefusalCase {
    const char* name;
    std::vector<std::string> assignments;  // as set() takes them
    std::vector<std::string> named;        // each on standard error
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

const RefusalCase kRefusals[] = {
    {"NoSuchDate", {"LASTCOPY=02/30/26"}, {"LASTCOPY: '02/30/26' is not a valid date"}},
    {"SourceMissing", {"COPYFROM={src}/gone"}, {"names no existing folder"}},
    {"SourceEmpty", {"COPYFROM="}, {"COPYFROM: \"\" names no existing folder"}},
    {"SourceIsAFile", {"COPYFROM={src}/../RNQSYS.DBF"}, {"names no existing folder"}},
    // "." is a folder wherever kvdcopy runs, but not where a later run starts.
    {"SourceRelative", {"COPYFROM=."}, {"COPYFROM: \".\" is not a full path"}},
    {"DestinationRelative", {"COPYTO=relative/dst"}, {"COPYTO: \"relative/dst\" is not a full"}},
    {"DestinationOnADrive", {"COPYTO=A:\\"}, {"is a drive-letter path, which this system"}},
    {"DestinationIsAFile", {"COPYTO={src}/../RNQSYS.DBF"}, {"RNQSYS.DBF\" is not a folder"}},
    {"DestinationEmpty", {"COPYTO="}, {"COPYTO: empty: a copy needs a destination folder"}},
    // What Windows' command line makes of "COPYFROM=\\HOST\KVD\" --set "COPYTO=D:\Out\".
    {"FinalBackslashBeforeAQuote",
     {"COPYFROM=\\\\QMRSERVER\\KVD\" --set COPYTO=D:\\Out\""},
     {"holds a '\"': on the Windows command line a final \\\" is a quote"}},
    {"WiderThanItsField",
     {"LOCCODE=ABCDEFGHIJK"},
     {"LOCCODE: field LOCCODE holds only 10 characters"}},
    {"UnknownField", {"DESTINATION=/tmp"}, {"'DESTINATION' is not a field of the settings"}},
    {"NoEqualsSign", {"LOCCODE"}, {"'LOCCODE' is not FIELD=VALUE"}},
    {"GivenTwice", {"PMS=OnQ", "pms=Corvessa"}, {"PMS is given twice"}},
    // A good field beside a bad one is not written either.
    {"EveryFaultNamed",
     {"LOCCODE=XYZ", "LASTCOPY=13/01/26", "COPYFROM={src}/gone"},
     {"LASTCOPY: '13/01/26'", "COPYFROM: \""}},
};

class KvdcopySetRefusalTest : public KvdcopySetTest,
                              public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(KvdcopySetRefusalTest, NamesEachFaultAndChangesNothing) {
    const std::string record = "ABC\tOnQ\t20260301\t" + source() + "\\\t" + destination();
    makeSettings(record);
    const std::string before = testing::readWholeFile(settings());
    const SetRun run = set(GetParam().assignments);

    EXPECT_EQ(run.status, int(kCannotRun));
    EXPECT_EQ(run.out, "");
    for (const std::string& named : GetParam().named)
        EXPECT_NE(run.err.find(named), std::string::npos) << named << "\nin: " << run.err;
    EXPECT_NE(run.err.find("nothing was changed"), std::string::npos) << run.err;
    EXPECT_EQ(testing::readWholeFile(settings()), before);
}

INSTANTIATE_TEST_SUITE_P(Values, KvdcopySetRefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// The window holds the record while its Configuration page edits it: refused at once.
TEST_F(KvdcopySetTest, RefusedWhileAnotherProgramEditsTheRecord) {
    makeSettings("ABC\tOnQ\t20260301\t" + source() + "\\\t" + destination());
    const std::string before = testing::readWholeFile(settings());
    tables::Table window("AdsRNQSys");
    window.setDatabaseName(data.path().string());
    window.setTableName("RNQSYS.DBF");
    window.open();
    window.edit();

    const SetRun run = set({"LOCCODE=XYZ"});

    EXPECT_EQ(run.status, int(kCannotRun));
    EXPECT_NE(run.err.find("locked"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("nothing was changed"), std::string::npos) << run.err;
    window.cancel();
    EXPECT_EQ(testing::readWholeFile(settings()), before);
}

}  // namespace
}  // namespace kvd::copytool
