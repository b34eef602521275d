// Each kind of damaged table file is refused with an error naming the file and the fault, and
// the file is left exactly as it was, whichever way it is opened.
#include <gtest/gtest.h>

#include "Table.h"
#include "TableError.h"
#include "TableFiles.h"
#include "TempDir.h"

using kvd::tables::Table;
using namespace kvd::testing;

namespace {

// The name becomes part of the test's name, so it may hold only letters and digits. The fault is
// searched for as a substring, so it can leave out the parts of the message that do not matter.
struct Damage {
    const char* name;
    // Turns a sound FILELOG.DBF (fox-small: header 162, record 45, 3 records) into a bad one.
    std::function<std::string(std::string)> apply;
    const char* fault;  // part of the error text
};

// GoogleTest finds this by argument lookup and prints the name instead of the raw bytes of the
// struct.
void PrintTo(const Damage& d, std::ostream* os) {
    *os << d.name;
}

// Low byte first, as the header stores it: 60000 is 0xEA60 and becomes 60 EA. Both bytes must
// already exist, since indexing does not lengthen the string.
std::string setLe16(std::string b, size_t at, uint16_t v) {
    b[at] = char(v & 0xFF);
    b[at + 1] = char(v >> 8);
    return b;
}

std::string setByte(std::string b, size_t at, uint8_t v) {
    b.replace(at, 1, 1, char(v));
    return b;
}

// Used for the record count at offset 4. The count 0xFFFFFFFF also probes overflow: 162 + 45 *
// 0xFFFFFFFF wraps to 117 in 32 bits, which would seem to fit the file, so the size must be worked
// out in a wider type or by division.
std::string setLe32(std::string b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = char(v >> (8 * i));
    return b;
}

// The sound file has 162 + 3 * 45 = 297 bytes and an end marker, 298 in all. Cutting 10 leaves
// 288, and the 126 bytes after the header hold only 2 whole records. Field descriptors are 32
// bytes each and start at offset 32, with the field length at byte 16, so 32 + 32 + 16 is the
// length of the second field. Changing a field length also upsets the record length sum, so the
// expected text shows which check speaks first.
const Damage kDamages[] = {
    {"Empty", [](std::string) { return std::string(); }, "too short for a header"},
    {"CutInsideHeader", [](std::string b) { return b.substr(0, 20); }, "too short"},
    {"CutInsideDescriptors", [](std::string b) { return b.substr(0, 100); },
     "beyond the end of the file"},
    {"CountBeyondFile", [](std::string b) { return setLe32(b, 4, 4); },
     "counts 4 records but the file holds only 3"},
    {"CountHuge", [](std::string b) { return setLe32(b, 4, 0xFFFFFFFF); }, "records but the file"},
    {"LastRecordCut", [](std::string b) { return b.substr(0, b.size() - 10); },
     "counts 3 records but the file holds only 2"},
    {"HeaderLengthPastEnd", [](std::string b) { return setLe16(b, 8, 60000); },
     "header length 60000 is beyond the end"},
    {"HeaderLengthTooSmall", [](std::string b) { return setLe16(b, 8, 40); },
     "header length 40 is too small"},
    {"RecordLengthTooLong", [](std::string b) { return setLe16(b, 10, 46); },
     "record length 46 is not 1 + the sum of the field lengths (45)"},
    {"RecordLengthZero", [](std::string b) { return setLe16(b, 10, 0); }, "record length 0"},
    {"FieldLengthZero", [](std::string b) { return setByte(b, 32 + 32 + 16, 0); }, "has length 0"},
    {"FieldPastRecord", [](std::string b) { return setByte(b, 32 + 32 + 16, 200); },
     "is not 1 + the sum of the field lengths"},
    {"DateFieldWidth", [](std::string b) { return setByte(b, 32 + 16, 9); },
     "date field DATE has length 9"},
    {"UnknownVersion", [](std::string b) { return setByte(b, 0, 0x04); },
     "version byte 0x04 is not a supported table type"},
    {"NoFields", [](std::string b) { return setByte(b, 32, 0x0D); }, "describes no fields"},
    {"UnnamedField", [](std::string b) { return setByte(b, 32 + 32, 0); }, "has no name"},
    {"UnknownCodePage", [](std::string b) { return setByte(b, 29, 0xC9); },
     "code page mark 0xC9 is not supported"},
};

// The bool is the exclusive flag, so each damage is tried in both open modes.
class DamagedTable : public ::testing::TestWithParam<std::tuple<Damage, bool>> {};

TEST_P(DamagedTable, IsRefusedAndLeftUntouched) {
    const auto& [damage, exclusive] = GetParam();
    TempDir dir;
    copyFixtureFiles("fox-small", dir.path(), {"FILELOG.DBF"});
    const auto file = dir.path() / "FILELOG.DBF";
    // The damaged bytes are kept to compare with the file after the refused open.
    const std::string bad = damage.apply(readWholeFile(file));
    writeWholeFile(file, bad);

    Table log("AdsFileLog");
    log.setDatabaseName(dir.path().string());
    log.setTableName("FILELOG.DBF");
    log.setExclusive(exclusive);
    try {
        log.open();
        // FAIL returns from the test at once. An exception of another type is not caught here and
        // fails the test too.
        FAIL() << "opened";
    } catch (const kvd::tables::TableError& e) {
        const std::string message = e.what();
        // rfind from position 0 can match only at the start, so the message must begin with the
        // name given to the Table.
        EXPECT_EQ(message.rfind("AdsFileLog: ", 0), 0u) << message;
        EXPECT_NE(message.find("FILELOG.DBF"), std::string::npos) << message;
        EXPECT_NE(message.find(damage.fault), std::string::npos) << message;
    }
    EXPECT_FALSE(log.active());
    // A refused open must not repair, extend or truncate the file, even in exclusive mode.
    EXPECT_EQ(readWholeFile(file), bad);
}

INSTANTIATE_TEST_SUITE_P(Kinds, DamagedTable,
                         ::testing::Combine(::testing::ValuesIn(kDamages), ::testing::Bool()),
                         [](const auto& info) {
                             // The suffix keeps the names unique, as each damage occurs twice.
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "Exclusive" : "Shared");
                         });

TEST(OddButSoundTables, OpenWithoutEndMarkerOrTerminatorSlack) {
    TempDir dir;
    copyFixtureFiles("fox-small", dir.path(), {"FILELOG.DBF"});
    const auto file = dir.path() / "FILELOG.DBF";
    std::string bytes = readWholeFile(file);
    // Leaves 297 bytes, so the file ends exactly with its third record. The empty check() result
    // below shows that a missing marker does not count as a problem.
    bytes.pop_back();  // other software leaves out the 0x1A
    writeWholeFile(file, bytes);
    Table log("AdsFileLog");
    log.setDatabaseName(dir.path().string());
    log.setTableName("FILELOG.DBF");
    log.open();
    EXPECT_EQ(log.recordCount(), 3u);
    EXPECT_EQ(log.fieldText("FILENAME"), "GS000123030705.xml");
    EXPECT_EQ(log.check(), std::vector<std::string>{});
}

}  // namespace
