// kvdtables create, append and dump: what they print, what they refuse, and that they work on
// the foreign fixtures.
#include <gtest/gtest.h>

#include "TableFiles.h"
#include "TempDir.h"

using namespace kvd::testing;

namespace {

// Runs the kvdtables command line and judges it by exit status, printed text and the bytes left on
// disk. Tables are made or copied in a temporary folder, filled through append's standard input
// and read back through dump; one foreign fixture is dumped where it lies. Refusals are checked by
// comparing the whole file before and after. The field list carries its own quotes, since it is
// pasted into a command where its spaces and brackets must stay one argument.
const char* const kLogFields = "'DATE D, FILENAME C(25), FILCREATED C(8), COPIED C(3)'";

TEST(CreateVerb, MakesAnEmptyTableOfEitherVersionAndRefusesToOverwrite) {
    TempDir dir;
    ASSERT_EQ(runKvdtables("create '" + dir.file("FILELOG.DBF") + "' " + kLogFields), 0);
    ASSERT_EQ(runKvdtables("create --vfp '" + dir.file("VFP.DBF") + "' " + kLogFields), 0);
    const std::string dbase = readWholeFile(dir.path() / "FILELOG.DBF");
    const std::string vfp = readWholeFile(dir.path() / "VFP.DBF");
    EXPECT_EQ(uint8_t(dbase[0]), 0x03);
    // The header is 32 bytes, a 32-byte descriptor for each of the four fields and one terminator:
    // 193. The VFP one below has 263 bytes more, so 456.
    EXPECT_EQ(le16At(dbase, 8), 32 + 4 * 32 + 1);
    EXPECT_EQ(uint8_t(vfp[0]), 0x30);
    EXPECT_EQ(le16At(vfp, 8), 32 + 4 * 32 + 1 + 263);
    // The second descriptor starts at 32 + 32 and its offset sits 12 bytes in. FILENAME begins at
    // 9, after the deletion flag (1) and DATE (8).
    EXPECT_EQ(le32At(vfp, 32 + 32 + 12), 9u) << "VFP descriptors hold the field offset";
    for (const std::string* bytes : {&dbase, &vfp}) {
        // 1 flag byte + 8 + 25 + 8 + 3 = 45.
        EXPECT_EQ(le16At(*bytes, 10), 45);
        EXPECT_EQ(le32At(*bytes, 4), 0u);
        EXPECT_EQ(bytes->size(), le16At(*bytes, 8) + 1u);
        EXPECT_EQ(bytes->back(), '\x1A');
    }

    std::string err;
    // The name differs from the existing table only in case, and must still count as taken.
    EXPECT_NE(runKvdtables("create '" + dir.file("filelog.dbf") + "' 'A C(1)'", nullptr, "", &err),
              0);
    EXPECT_NE(err.find("filelog.dbf"), std::string::npos) << err;
    EXPECT_EQ(readWholeFile(dir.path() / "FILELOG.DBF"), dbase);
    // Q is no accepted field type; the refusal must leave no half-made file behind.
    EXPECT_NE(runKvdtables("create '" + dir.file("BAD.DBF") + "' 'A Q'", nullptr, "", &err), 0);
    EXPECT_NE(err.find("BAD.DBF"), std::string::npos) << err;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "BAD.DBF"));
}

TEST(AppendVerb, AddsEachLineAndDumpListsThem) {
    TempDir dir;
    const std::string file = dir.file("FILELOG.DBF");
    ASSERT_EQ(runKvdtables("create '" + file + "' " + kLogFields), 0);
    // Covers a CRLF ending, an empty line, which adds no record, and a line with an empty date and
    // too few values, whose remaining fields stay blank.
    const std::string lines =
        "20050307\tGS000123030705.xml\t03/07/05\tYES\r\n"
        "\n"
        "\tshort.xml\n";
    ASSERT_EQ(runKvdtables("append '" + file + "'", nullptr, lines), 0);
    std::string out;
    ASSERT_EQ(runKvdtables("dump '" + file + "'", &out), 0);
    EXPECT_EQ(out,
              "DATE\tFILENAME\tFILCREATED\tCOPIED\n"
              "20050307\tGS000123030705.xml\t03/07/05\tYES\n"
              "\tshort.xml\t\t\n");
}

TEST(AppendVerb, ABadLineWritesNothingAndNamesTheFileAndLine) {
    TempDir dir;
    const std::string file = dir.file("FILELOG.DBF");
    ASSERT_EQ(runKvdtables("create '" + file + "' " + kLogFields), 0);
    const std::string before = readWholeFile(file);
    // The second line fails each time: 30 February, five values for four fields, a 28-character
    // name for C(25), and a name holding a multi-byte character. The good first line must not be
    // written either.
    for (const char* input :
         {"20050307\tok.xml\n20050230\tbad.xml\n", "20050307\tok.xml\n20050307\ta\tb\tc\textra\n",
          "20050307\tok.xml\n20050307\tGS_REVENUE_SUMMARY121826.xml\n",
          "20050307\tok.xml\n20050307\t\xE4\xB8\xAD.xml\n"}) {
        std::string err;
        EXPECT_EQ(runKvdtables("append '" + file + "'", nullptr, input, &err), 1);
        EXPECT_NE(err.find("FILELOG.DBF: line 2"), std::string::npos) << err;
        // The first newline being the last character proves the message is a single line.
        EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line";
        EXPECT_EQ(readWholeFile(file), before);
    }
}

// A re-run after a refusal must not duplicate rows, so nothing goes in before every line passed.
TEST(AppendVerb, ANumberTooWideOnTheThirdLineWritesNothing) {
    TempDir dir;
    const std::string file = dir.file("COUNTS.DBF");
    ASSERT_EQ(runKvdtables("create '" + file + "' \"N N(3)\""), 0);
    const std::string before = readWholeFile(file);
    std::string err;
    EXPECT_EQ(runKvdtables("append '" + file + "'", nullptr, "1\n2\n12345\n", &err), 1);
    EXPECT_NE(err.find("COUNTS.DBF: line 3: '12345' does not fit field N"), std::string::npos)
        << err;
    EXPECT_EQ(readWholeFile(file), before);
}

TEST(DumpVerb, ListsForeignTablesAndFailsClearlyOnMissingOnes) {
    std::string out;
    ASSERT_EQ(
        runKvdtables("dump '" + (fixtureDir("fox-blankloc-deleted") / "RNQSYS.DBF").string() + "'",
                     &out),
        0);
    // The leading tab is a blank LOCCODE and the doubled one a blank LASTCOPY; backslashes are
    // printed as stored.
    EXPECT_EQ(out, "LOCCODE\tPMS\tLASTCOPY\tCOPYFROM\tCOPYTO\n\tOnQ\t\tC:\\Data\\\tA:\\\n");

    TempDir dir;
    std::string err;
    EXPECT_EQ(runKvdtables("dump '" + dir.file("NOSUCH.DBF") + "'", &out, "", &err), 1);
    EXPECT_NE(err.find("NOSUCH.DBF"), std::string::npos) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line";
}

// Needs the compound index.
TEST(DumpVerb, ListsInTagOrderWithTag) {
    TempDir dir;
    copyFixture("vfp-blankloc-deleted", dir.path());
    std::string out, err;
    ASSERT_EQ(runKvdtables("dump '" + dir.file("filelog.dbf") + "' --tag FILENAME", &out, "", &err),
              0)
        << err;
    // Capitals sort before small letters, so GS000123 precedes gs000001; an order blind to case
    // would swap them.
    EXPECT_EQ(out,
              "DATE\tFILENAME\tFILCREATED\tCOPIED\n"
              "20050307\tGS000123030705.xml\t03/07/05\tYES\n"
              "20050307\tgs000001030705.xml\t03/07/05\tYES\n");
    ASSERT_EQ(runKvdtables("dump '" + dir.file("FILELOG.DBF") + "' --tag NOPE", &out, "", &err), 1);
    EXPECT_NE(err.find("index tag 'NOPE' not found"), std::string::npos) << err;
}

TEST(DumpVerb, FiveThousandRecordsInBothOrders) {
    TempDir dir;
    copyFixture("fox-5000", dir.path());
    std::string physical, indexed;
    ASSERT_EQ(runKvdtables("dump '" + dir.file("FILELOG.DBF") + "'", &physical), 0);
    // 5000 records and the heading line.
    EXPECT_EQ(std::count(physical.begin(), physical.end(), '\n'), 5001);
    // A row takes 41 characters with its newline, so 43 reach two characters into the next row.
    EXPECT_EQ(physical.substr(physical.find('\n') + 1, 43),
              "20050622\tGS000172062205.xml\t06/22/05\tYES\n20");
    ASSERT_EQ(runKvdtables("dump '" + dir.file("FILELOG.DBF") + "' --tag filename", &indexed), 0);
    EXPECT_EQ(std::count(indexed.begin(), indexed.end(), '\n'), 5001);
    EXPECT_NE(indexed.find("\n20050102\tGS000001010205.xml\t01/02/05\tYES\n"), std::string::npos);
    // From the heading's newline, 1 + 8 date digits + 1 tab = 10 leads to the first row's name.
    EXPECT_EQ(indexed.find("GS000001010205.xml"), indexed.find('\n') + 10) << "first in tag order";
}

}  // namespace
