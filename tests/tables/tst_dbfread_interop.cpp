// Tables we create and append to are read back with the same values by python3-dbfread, an
// independent DBF reader from Debian.
#include <gtest/gtest.h>

#include <cstdlib>

#include "Table.h"
#include "TableFiles.h"
#include "TempDir.h"

using namespace kvd::testing;

namespace {

// A fixed path, so the check for the module and the dump use the same interpreter whatever PATH
// says.
const char* const kPython = "/usr/bin/python3";

bool haveDbfread() {
    // The status is nonzero when either the interpreter or the module is missing, and both lead to
    // a skip.
    return std::system((std::string(kPython) + " -c 'import dbfread' 2>/dev/null").c_str()) == 0;
}

std::string dbfreadDump(const std::filesystem::path& table) {
    TempDir io;
    const std::string out = io.file("out");
    // Error output goes into the same file, so a Python traceback appears in the failure message
    // below.
    const std::string command = std::string(kPython) + " '" +
                                testSourceFile("dbfread_dump.py").string() + "' '" +
                                table.string() + "' >'" + out + "' 2>&1";
    const int status = std::system(command.c_str());
    const std::string text = readWholeFile(out);
    // ASSERT cannot be used in a function that returns a value, so a failed run still returns its
    // text and the caller's comparison fails as well.
    EXPECT_EQ(status, 0) << text;
    return text;
}

// The options are pasted into the create command; the name only labels the test.
struct Layout {
    const char* name;
    const char* createOptions;
};

void PrintTo(const Layout& l, std::ostream* os) {
    *os << l.name;
}

class ReadByDbfread : public ::testing::TestWithParam<Layout> {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running.
        if (!haveDbfread()) GTEST_SKIP() << "python3-dbfread is not installed";
    }
    TempDir m_dir;
};

TEST_P(ReadByDbfread, SeesWhatKvdtablesWrote) {
    const std::string file = m_dir.file("FILELOG.DBF");
    ASSERT_EQ(runKvdtables(std::string("create ") + GetParam().createOptions + " '" + file +
                           "' 'DATE D, FILENAME C(25), FILCREATED C(8), COPIED C(3), "
                           "AMOUNT N(9,2), PAID L'"),
              0);
    // One line per record, with tabs between fields in the order of the create command. The values
    // are deliberately not in stored form: 12.5 must come back as 12.50 and n as F, while an empty
    // amount stays empty instead of turning into 0.00.
    const std::string input =
        "20050307\tGS000123030705.xml\t03/07/05\tYES\t12.5\tT\n"
        "\tCaf\xC3\xA9 M\xC3\xBCller.xml\t\t\t-3\tn\n"
        "20240229\tGS000122030605.xml\t02/29/24\tYES\t\t\n";
    std::string err;
    ASSERT_EQ(runKvdtables("append '" + file + "'", nullptr, input, &err), 0) << err;

    // And one record through the engine's API, as the utility writes the file log.
    kvd::tables::Table log("AdsFileLog");
    log.setDatabaseName(m_dir.path().string());
    // The file was created as FILELOG.DBF, so opening it also relies on the engine ignoring case
    // in table names.
    log.setTableName("filelog.dbf");
    log.open();
    log.append();
    log.setFieldDate("DATE", kvd::tables::Date{1999, 12, 31});
    // The field holds 25 bytes of the code page. Å and ö take one byte each there but two in
    // UTF-8, so the cut must come after encoding: the expected text has 25 characters and 27 UTF-8
    // bytes.
    log.setFieldText("FILENAME", "\xC3\x85ngstr\xC3\xB6m-and-a-name-cut-to-25-chars.xml");
    log.setFieldText("COPIED", "YES");
    log.post();
    // Closed before other processes read the file.
    log.close();

    const std::string expected =
        "DATE\tFILENAME\tFILCREATED\tCOPIED\tAMOUNT\tPAID\n"
        "20050307\tGS000123030705.xml\t03/07/05\tYES\t12.50\tT\n"
        "\tCaf\xC3\xA9 M\xC3\xBCller.xml\t\t\t-3.00\tF\n"
        "20240229\tGS000122030605.xml\t02/29/24\tYES\t\t\n"
        "19991231\t\xC3\x85ngstr\xC3\xB6m-and-a-name-cut-t\t\tYES\t\t\n";
    // The independent reader comes first: a mistake shared by our writer and our reader would
    // cancel out in our own dump but not here.
    EXPECT_EQ(dbfreadDump(file), expected);
    std::string ours;
    ASSERT_EQ(runKvdtables("dump '" + file + "'", &ours), 0);
    EXPECT_EQ(ours, expected);
}

// Both table types and three code pages are covered. The accented letters in the records exist in
// all three, so one expected text serves every layout.
INSTANTIATE_TEST_SUITE_P(Layouts, ReadByDbfread,
                         ::testing::Values(Layout{"Dbase3Cp1252", ""},
                                           Layout{"VisualFoxProCp1252", "--vfp"},
                                           Layout{"Dbase3Cp437", "--codepage 437"},
                                           Layout{"VisualFoxProCp850", "--vfp --codepage 850"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
