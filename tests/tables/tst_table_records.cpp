// The dataset behaviour of Table on tables we make: record states, fields by name, text and
// date access, the error texts, code pages, file naming, and two opens of one file.
#include <gtest/gtest.h>

#include <chrono>

#include "Table.h"
#include "TableError.h"
#include "TableFiles.h"
#include "TempDir.h"

using kvd::tables::Date;
using kvd::tables::RecordState;
using kvd::tables::Table;
using kvd::tables::TableError;
using namespace kvd::testing;

namespace {

// Drives Table through its record states and compares what it reads back with the bytes in the
// file. Most cases share an empty table with the fields below; two parameterised groups make their
// own tables for wide number fields and for code pages. Where a test alters file bytes by hand, it
// does so while no Table has the file open, then opens it so that the change is met as a stored
// fact. Expected failures go through errorOf, which turns the exception into text to compare.
constexpr const char* kLogFields =
    "DATE D, FILENAME C(25), FILCREATED C(8), COPIED C(3), AMOUNT N(8,2), PAID L";

// Returns a fixed text when nothing was thrown, so a comparison with an expected message fails
// instead of passing unnoticed. Only TableError is caught; another exception type goes on to the
// test framework and fails the test.
std::string errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const TableError& e) {
        return e.what();
    }
    return "(no error)";
}

class TableRecords : public ::testing::Test {
protected:
    void SetUp() override { makeTable(m_dir.path() / "FILELOG.DBF", kLogFields); }
    // The names and the mode are set before open because an open table refuses such changes, as
    // the last test shows for the directory.
    void openOn(Table& table, bool exclusive = false) {
        table.setDatabaseName(m_dir.path().string());
        table.setTableName("FILELOG.DBF");
        table.setExclusive(exclusive);
        table.open();
    }
    void appendNamed(Table& table, const std::string& name) {
        table.append();
        table.setFieldText("FILENAME", name);
        table.post();
    }
    std::string fileBytes() const { return readWholeFile(m_dir.path() / "FILELOG.DBF"); }

    // Members are destroyed in reverse order, so m_log goes before the directory that holds its
    // file.
    TempDir m_dir;
    Table m_log{"AdsFileLog"};
};

TEST_F(TableRecords, EditOnAnEmptyTableStartsAnInsertThatPostStores) {
    openOn(m_log);
    EXPECT_TRUE(m_log.eof());
    // There is no record to edit at the end of an empty table, so edit starts an insert, and the
    // post makes it record 1.
    m_log.edit();
    EXPECT_EQ(m_log.state(), RecordState::Insert);
    m_log.setFieldText("copied", "YES");
    m_log.post();
    EXPECT_EQ(m_log.state(), RecordState::Browse);
    EXPECT_EQ(m_log.recordNumber(), 1u);
    m_log.close();

    openOn(m_log);
    EXPECT_EQ(m_log.recordCount(), 1u);
    EXPECT_EQ(m_log.fieldText("COPIED"), "YES");
    m_log.edit();
    EXPECT_EQ(m_log.state(), RecordState::Edit) << "a table with a record edits it";
}

TEST_F(TableRecords, CancelDiscardsEditsAndInserts) {
    openOn(m_log);
    appendNamed(m_log, "first.xml");
    m_log.edit();
    m_log.setFieldText("FILENAME", "changed.xml");
    EXPECT_TRUE(m_log.modified());
    m_log.cancel();
    EXPECT_EQ(m_log.fieldText("FILENAME"), "first.xml");
    m_log.append();
    m_log.setFieldText("FILENAME", "dropped.xml");
    // Dropping an insert also brings back the record that was current before the append, as the
    // field read below shows.
    m_log.cancel();
    EXPECT_EQ(m_log.recordCount(), 1u);
    EXPECT_EQ(m_log.fieldText("FILENAME"), "first.xml");
    m_log.post();  // browse: nothing
    EXPECT_EQ(m_log.recordCount(), 1u);
}

TEST_F(TableRecords, PendingChangesArePostedBeforeMovingOrAppending) {
    openOn(m_log);
    appendNamed(m_log, "a.xml");
    m_log.append();
    m_log.setFieldText("FILENAME", "b.xml");
    m_log.append();  // posts b, starts another
    // The insert started by the second append was never modified, so it leaves no record; the list
    // at the end holds two names, not three.
    m_log.cancel();
    m_log.first();
    m_log.edit();
    m_log.setFieldText("FILENAME", "a2.xml");
    m_log.next();  // posts the edit
    EXPECT_EQ(m_log.state(), RecordState::Browse);
    std::vector<std::string> names;
    for (m_log.first(); !m_log.eof(); m_log.next()) names.push_back(m_log.fieldText("FILENAME"));
    EXPECT_EQ(names, (std::vector<std::string>{"a2.xml", "b.xml"}));
}

TEST_F(TableRecords, ErrorTextsAreTheOnesUsersSee) {
    openOn(m_log);
    EXPECT_EQ(errorOf([&] { m_log.fieldText("NoSuch"); }), "AdsFileLog: Field 'NoSuch' not found");
    EXPECT_EQ(errorOf([&] { m_log.setFieldText("FILENAME", "x"); }),
              "AdsFileLog: Dataset not in edit mode");
    EXPECT_EQ(errorOf([&] {
                  m_log.setFieldDate("date", Date{2005, 3, 7});
              }),
              "AdsFileLog: Dataset not in edit mode");
    m_log.append();
    EXPECT_EQ(errorOf([&] { m_log.setFieldText("NOSUCH", "x"); }),
              "AdsFileLog: Field 'NOSUCH' not found");
    // The message for a bad date carries no table name, unlike the others here. February has no
    // day 30.
    EXPECT_EQ(errorOf([&] { m_log.setFieldText("DATE", "02/30/05"); }),
              "'02/30/05' is not a valid date");
    EXPECT_EQ(errorOf([&] { m_log.setFieldText("AMOUNT", "12,5"); }).rfind("AdsFileLog: ", 0), 0u);
    // With two decimals this value needs 12 characters (123456789.00), but AMOUNT is 8 wide. Only
    // the start of the message is compared, so its wording may change.
    EXPECT_EQ(errorOf([&] { m_log.setFieldText("AMOUNT", "123456789"); }).rfind("AdsFileLog: ", 0),
              0u);
}

TEST_F(TableRecords, TextIsCutToWidthAndReadWithoutTrailingBlanks) {
    openOn(m_log);
    m_log.append();
    // The text has 32 characters and the field 25, so the last seven are dropped without an error.
    // A caller that must know beforehand can ask textFault.
    m_log.setFieldText("FILENAME", "GS000123030705.xml-and-much-more");
    m_log.setFieldText("COPIED", "Y  ");
    m_log.setFieldText("FILCREATED", "   ");
    m_log.post();
    EXPECT_EQ(m_log.fieldText("FILENAME"), "GS000123030705.xml-and-mu");
    EXPECT_EQ(m_log.fieldText("FILENAME").size(), 25u);
    EXPECT_EQ(m_log.fieldText("COPIED"), "Y");
    EXPECT_EQ(m_log.fieldText("FILCREATED"), "");
}

TEST_F(TableRecords, DateFieldsTakeDateTextAndEmptyClears) {
    openOn(m_log);
    m_log.append();
    m_log.setFieldText("DATE", "3/7/05");
    EXPECT_EQ(m_log.fieldText("DATE"), "03/07/05");
    EXPECT_EQ(m_log.fieldDate("DATE"), (Date{2005, 3, 7}));
    m_log.setFieldText("FILCREATED", "03/07/05");  // a character field keeps the text
    m_log.post();
    const std::string stored = fileBytes();
    // DATE is the first field, so its eight digits, stored as year, month, day, come right after
    // the blank that marks a live record.
    EXPECT_NE(stored.find(" 20050307"), std::string::npos);

    m_log.edit();
    m_log.setFieldText("DATE", "");
    EXPECT_EQ(m_log.fieldText("DATE"), "");
    EXPECT_TRUE(m_log.fieldDate("DATE").isNull());
    // A cleared date orders before every real one, here even before the first day of year 1.
    EXPECT_LT(m_log.fieldDate("DATE"), (Date{1, 1, 1}));
    // FILCREATED is a character field, so fieldDate has to parse its text, 03/07/05, into a date.
    EXPECT_EQ(m_log.fieldDate("FILCREATED"), (Date{2005, 3, 7}));
    m_log.setFieldDate("DATE", Date{2024, 2, 29});
    EXPECT_EQ(m_log.fieldText("DATE"), "02/29/24");
}

TEST_F(TableRecords, NumbersAndLogicalsAreStoredAsText) {
    openOn(m_log);
    m_log.append();
    m_log.setFieldText("AMOUNT", "12.5");
    m_log.setFieldText("PAID", "yes");
    m_log.post();
    EXPECT_EQ(m_log.fieldText("AMOUNT"), "12.50");
    EXPECT_EQ(m_log.fieldText("PAID"), "T");
    // AMOUNT is right-aligned in its 8 characters, three blanks and then 12.50, and PAID follows
    // directly as the single letter T.
    EXPECT_NE(fileBytes().find("   12.50T"), std::string::npos);
}

// A foreign table's number field can be as wide as a descriptor byte allows (255), far wider
// than the tables we make; every such width is laid out whole or refused as too wide.
struct WideNumber {
    char type;
    uint8_t width, decimals;
    std::string text, stored;  // stored: the field's text as read back; empty when refused
};

class WideNumberField : public ::testing::TestWithParam<WideNumber> {
protected:
    // One number field, made narrow by the engine's writer and widened in its descriptor.
    void SetUp() override {
        const auto& c = GetParam();
        const auto file = m_dir.path() / "WIDE.DBF";
        makeTable(file, "AMOUNT N(20,2)");
        // The first field descriptor follows the 32-byte file header; within it byte 11 is the
        // type, byte 16 the width and byte 17 the decimals. The table has no records yet, so no
        // stored data is moved by the new width.
        patchFile(file, 32 + 11, std::string(1, c.type));
        patchFile(file, 32 + 16, std::string{char(c.width), char(c.decimals)});
        // The record length must grow with the field; the extra 1 is the deletion mark. Width 255
        // gives 256, written low byte first as 00 01.
        const uint16_t recordLength = uint16_t(1 + c.width);
        patchFile(file, 10, std::string{char(recordLength & 0xFF), char(recordLength >> 8)});
        m_table.setDatabaseName(m_dir.path().string());
        m_table.setTableName("WIDE.DBF");
        m_table.open();
    }
    TempDir m_dir;
    Table m_table{"AdsWide"};
};

TEST_P(WideNumberField, IsLaidOutWholeOrRefusedAsTooWide) {
    const auto& c = GetParam();
    m_table.append();
    // A refused value must fail when it is set, before any post, and the cancelled insert must
    // leave the count at 0.
    if (c.stored.empty()) {
        EXPECT_NE(errorOf([&] { m_table.setFieldText("AMOUNT", c.text); }).find("does not fit"),
                  std::string::npos);
        m_table.cancel();
        EXPECT_EQ(m_table.recordCount(), 0u);
        return;
    }
    m_table.setFieldText("AMOUNT", c.text);
    m_table.post();
    EXPECT_EQ(m_table.fieldText("AMOUNT"), c.stored);
    const std::string bytes = readWholeFile(m_dir.path() / "WIDE.DBF");
    // The offset skips the header and the deletion mark of the first record.
    const std::string field = bytes.substr(le16At(bytes, 8) + 1, c.width);
    // The number is right-aligned over the full width: 12.50 in a field of 63 is 58 blanks and
    // five characters.
    EXPECT_EQ(field, std::string(c.width - c.stored.size(), ' ') + c.stored);
    EXPECT_TRUE(m_table.check().empty());
}

// Widths 63 and 64 and the largest, 255, are laid out whole; 1 with 250 decimals takes 252
// characters and still fits in 255. The last two are refused: 101 digits in 100 places, and 1 with
// nine decimals, 11 characters, in a width of 5.
INSTANTIATE_TEST_SUITE_P(
    Widths, WideNumberField,
    ::testing::Values(WideNumber{'N', 63, 2, "12.5", "12.50"},
                      WideNumber{'N', 64, 2, "-12.5", "-12.50"}, WideNumber{'N', 255, 0, "7", "7"},
                      WideNumber{'N', 255, 250, "1", "1." + std::string(250, '0')},
                      WideNumber{'F', 80, 3, "0.5", "0.500"},
                      WideNumber{'N', 100, 0, "1" + std::string(100, '0'), ""},
                      WideNumber{'N', 5, 9, "1", ""}),
    [](const auto& info) {
        // Test names must be unique and may hold only letters, digits and underscores, so a case
        // reads like N63_2 or N5_9_refused. A new case needs its own mix of type, width and
        // decimals.
        const WideNumber& c = info.param;
        return std::string(1, c.type) + std::to_string(c.width) + "_" + std::to_string(c.decimals) +
               (c.stored.empty() ? "_refused" : "");
    });

TEST_F(TableRecords, DeletedRecordsAreInvisible) {
    openOn(m_log);
    for (const char* name : {"one", "two", "three"}) appendNamed(m_log, name);
    m_log.close();
    const uint16_t headerLength = le16At(fileBytes(), 8);
    const uint16_t recordLength = le16At(fileBytes(), 10);
    // The first byte of a record is its deletion mark, so these two patches delete records 1 and
    // 3.
    patchFile(m_dir.path() / "FILELOG.DBF", headerLength, "*");
    patchFile(m_dir.path() / "FILELOG.DBF", headerLength + 2u * recordLength, "*");
    openOn(m_log);
    EXPECT_EQ(m_log.recordNumber(), 2u);
    EXPECT_EQ(m_log.fieldText("FILENAME"), "two");
    m_log.next();
    EXPECT_TRUE(m_log.eof());
    // Deleted records are skipped when moving but still counted.
    EXPECT_EQ(m_log.recordCount(), 3u);
}

TEST_F(TableRecords, NamesMatchIgnoringCaseAndWindowsPathsWork) {
    std::filesystem::rename(m_dir.path() / "FILELOG.DBF", m_dir.path() / "filelog.dbf");
    // The file is now in lower case while the table name is in mixed case, and the directory has
    // backslashes and a trailing separator; open has to cope with all of it.
    std::string windowsDir = m_dir.path().string() + "/";
    std::replace(windowsDir.begin(), windowsDir.end(), '/', '\\');
    m_log.setDatabaseName(windowsDir);
    m_log.setTableName("FileLog.DBF");
    m_log.open();
    EXPECT_TRUE(m_log.active());

    Table missing("AdsRNQSys");
    missing.setDatabaseName(m_dir.path().string());
    missing.setTableName("RNQSYS.DBF");
    const std::string error = errorOf([&] { missing.open(); });
    EXPECT_EQ(error.rfind("AdsRNQSys: ", 0), 0u) << error;
    EXPECT_NE(error.find("RNQSYS.DBF"), std::string::npos) << error;
}

TEST_F(TableRecords, TextTheCodePageCannotHoldIsRefusedAndNothingIsWritten) {
    // SetUp has already made this file with its default settings, so it is replaced by one in code
    // page 437.
    std::filesystem::remove(m_dir.path() / "FILELOG.DBF");
    makeTable(m_dir.path() / "FILELOG.DBF", kLogFields, false, 437);
    openOn(m_log);
    appendNamed(m_log, "Z\xC3\xBCrich");  // ü is in 437
    const std::string before = fileBytes();
    m_log.edit();
    const std::string error = errorOf([&] { m_log.setFieldText("FILENAME", "5 \xE2\x82\xAC"); });
    EXPECT_EQ(error.rfind("AdsFileLog: ", 0), 0u);
    EXPECT_NE(error.find("437"), std::string::npos) << error;
    // The refused text left the record as it was, so the post that follows has nothing to store
    // and the file stays the same byte for byte.
    EXPECT_FALSE(m_log.modified());
    m_log.post();
    m_log.close();
    EXPECT_EQ(fileBytes(), before);
}

TEST_F(TableRecords, TextFaultTellsWhetherACharacterFieldHoldsTheTextWhole) {
    std::filesystem::remove(m_dir.path() / "FILELOG.DBF");
    makeTable(m_dir.path() / "FILELOG.DBF", kLogFields, false, 437);
    openOn(m_log);  // empty table, browse: the question needs no record
    const std::string width25(25, 'x');
    // The Zhe literal is split in two because a hex escape takes in every hex digit that follows,
    // and the digits of the name would become part of it.
    const struct {
        std::string text;
        std::string fault;
    } cases[] = {
        {"A051506.xml", ""},
        {width25, ""},
        {std::string(24, 'x') + "\xC3\xBC", ""},     // two UTF-8 bytes, one byte in 437
        {"A051506.xml" + std::string(30, ' '), ""},  // trailing blanks are never stored
        {width25 + "y", "field FILENAME holds only 25 characters"},
        {"\xD0\x96"
         "051506.xml",
         "code page 437 has no such character"},  // Cyrillic Zhe
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Width is measured in the table's code page, not in UTF-8: 24 letters and one u-umlaut
        // are 26 bytes here but 25 in the field. An empty answer means the text is held whole.
        EXPECT_EQ(m_log.textFault("filename", c.text), c.fault);
    }
    EXPECT_EQ(m_log.state(), RecordState::Browse);
    // For a field that is not a character field the question itself is an error, so it throws
    // instead of returning a fault text.
    const std::string error = errorOf([&] { (void)m_log.textFault("DATE", "03/07/26"); });
    EXPECT_EQ(error, "AdsFileLog: field DATE is a date field");
}

class CodePageRoundTrip : public ::testing::TestWithParam<int> {};

TEST_P(CodePageRoundTrip, AccentedTextComesBackAndIsStoredInTheCodePage) {
    TempDir dir;
    makeTable(dir.path() / "T.DBF", "NAME C(20)", GetParam() == 850, GetParam());
    const std::string text = "Caf\xC3\xA9 M\xC3\xBCller \xC3\x85";  // Café Müller Å
    {
        Table t("T");
        t.setDatabaseName(dir.path().string());
        t.setTableName("t.dbf");
        t.open();
        t.append();
        t.setFieldText("name", text);
        t.post();
    }
    // The first Table ended with its block, so this one can take the text only from the file.
    Table t("T");
    t.setDatabaseName(dir.path().string());
    t.setTableName("T.DBF");
    t.open();
    EXPECT_EQ(t.fieldText("NAME"), text);
    const std::string bytes = readWholeFile(dir.path() / "T.DBF");
    // The letter é is E9 in 1252 but 82 in both 437 and 850. The blank in front of the name below
    // is the mark of a live record, as NAME is the first field.
    const std::string e = GetParam() == 1252 ? "\xE9" : "\x82";
    EXPECT_NE(bytes.find(" Caf" + e + " M"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Supported, CodePageRoundTrip, ::testing::Values(437, 850, 1252));

// A crash after a record was written and before the count was: other programs that count by
// the file's size already see the record, so the next open takes it in and the next append
// goes after it, never over it.
TEST_F(TableRecords, RecordsLeftBeyondTheCountAreTakenInBeforeTheNextAppend) {
    openOn(m_log);
    appendNamed(m_log, "kept");
    m_log.close();
    const std::string before = fileBytes();
    const uint16_t recordLength = le16At(before, 10);
    // The file ends with one 1A byte, so the last record lies just before it.
    const std::string kept = before.substr(before.size() - 1 - recordLength, recordLength);
    // The copy goes in ahead of the end mark while the header still counts one record, which is
    // the state the crash leaves.
    writeWholeFile(m_dir.path() / "FILELOG.DBF",
                   before.substr(0, before.size() - 1) + kept + "\x1A");

    openOn(m_log);
    EXPECT_EQ(m_log.recordCount(), 2u);
    EXPECT_FALSE(m_log.settled().empty());
    appendNamed(m_log, "second");
    m_log.close();
    const std::string after = fileBytes();
    EXPECT_EQ(le32At(after, 4), 3u);
    // The file held one record at first and now holds three, so it grew by two record lengths;
    // overwriting the record taken in would have given only one.
    EXPECT_EQ(after.size(), before.size() + 2u * recordLength);
    EXPECT_EQ(after.back(), '\x1A');
    openOn(m_log);
    const auto problems = m_log.check();
    // The message part is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(problems.empty()) << problems.front();
    m_log.next();
    EXPECT_EQ(m_log.fieldText("FILENAME"), "kept");
    m_log.next();
    EXPECT_EQ(m_log.fieldText("FILENAME"), "second");
}

TEST_F(TableRecords, AnotherOpenSeesAppendsAndIsRefusedALockedRecord) {
    openOn(m_log);
    appendNamed(m_log, "one");
    Table other("Other");
    openOn(other);
    appendNamed(m_log, "two");
    EXPECT_EQ(other.recordCount(), 2u);
    // This Table was opened when the file had one record; it reaches the second without being
    // opened again.
    other.next();
    EXPECT_EQ(other.fieldText("FILENAME"), "two");

    m_log.first();
    // Starting the edit locks the record, before any field is changed. The other open can still
    // read it, but its own edit is refused.
    m_log.edit();
    other.first();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(errorOf([&] { other.edit(); }),
              "Other: record 1 of FILELOG.DBF is locked by another user");
    // The refusal must come within two seconds, so a waiting user is not held until the lock is
    // released.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(other.state(), RecordState::Browse);
    m_log.setFieldText("FILENAME", "uno");
    m_log.post();
    // This Table last read the record before the post, when it still said one, so edit must fetch
    // it again or old text could be written back.
    other.edit();  // released by the post
    EXPECT_EQ(other.fieldText("FILENAME"), "uno") << "edit re-reads the record";
}

TEST_F(TableRecords, ExclusiveOpenIsRefusedWhileAnotherOpenHoldsTheTable) {
    openOn(m_log);
    Table admin("Admin");
    const std::string error = errorOf([&] { openOn(admin, true); });
    EXPECT_EQ(error,
              "Admin: FILELOG.DBF is open in another program; it cannot be opened exclusively");
    EXPECT_FALSE(admin.active());
    // Exclusion works both ways: an existing open blocks the exclusive one, and once that
    // succeeds, a later shared open is refused with a message of its own.
    m_log.close();
    openOn(admin, true);
    Table late("Late");
    EXPECT_EQ(errorOf([&] { openOn(late); }),
              "Late: FILELOG.DBF is opened exclusively by another program");
}

TEST_F(TableRecords, SettersAndOpenWhileOpenOrClosedFailCleanly) {
    EXPECT_EQ(errorOf([&] { m_log.first(); }).rfind("AdsFileLog: ", 0), 0u);
    openOn(m_log);
    EXPECT_EQ(errorOf([&] { m_log.setDatabaseName("/elsewhere"); }).rfind("AdsFileLog: ", 0), 0u);
    // This open has no index tag to search and is shared, so both seek and addIndex must fail with
    // the table's name in front of the message.
    EXPECT_EQ(errorOf([&] { m_log.seek("x"); }).rfind("AdsFileLog: ", 0), 0u);
    EXPECT_EQ(errorOf([&] { m_log.addIndex("FILENAME", "FILENAME"); }).rfind("AdsFileLog: ", 0),
              0u);
}

}  // namespace
