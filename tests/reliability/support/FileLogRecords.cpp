/*
 * Makes a file log whose records can be judged from their own content, writes such records and
 * reads them all back with a verdict. One LogName decides a whole record: fill writes its text,
 * the hash of that text and a COPIED value, and readFileLog derives them again from the name it
 * finds. The table must come from makeFileLog before the others can open it. readFileLog walks the
 * records through Table, then turns to the raw bytes to account for record numbers the walk did
 * not show.
 */
#include "FileLogRecords.h"

#include <cstdio>

#include "DbfCreate.h"
#include "FieldList.h"
#include "TempDir.h"

namespace kvd::testing {

namespace fs = std::filesystem;

std::string LogName::text() const {
    char out[32];
    std::snprintf(out, sizeof out, "R%07u-v%04u.xml", id, version);
    return out;
}

std::optional<LogName> LogName::parse(const std::string& text) {
    LogName name;
    char tail[8] = {};
    // sscanf alone is too lenient: R12-v3.xml scans as id 12, version 3, and text after .xml goes
    // unread. Comparing with text(), here R0000012-v0003.xml, rejects both.
    if (std::sscanf(text.c_str(), "R%7u-v%4u%4s", &name.id, &name.version, tail) != 3 ||
        std::string(tail) != ".xml" || name.text() != text)
        return std::nullopt;
    return name;
}

std::string checkOf(const std::string& fileName) {
    uint32_t h = 2166136261u;
    // 32-bit FNV-1a, which relies on unsigned wrap-around; the unsigned char keeps bytes above 127
    // from being sign-extended.
    for (unsigned char c : fileName) h = (h ^ c) * 16777619u;
    char out[16];
    std::snprintf(out, sizeof out, "%08X", h);
    return out;
}

void makeFileLog(const fs::path& dir) {
    tables::NewTable layout;
    layout.fields = tables::parseFieldList("DATE D, FILENAME C(25), FILCREATED C(8), COPIED C(3)");
    tables::createTable((dir / "FILELOG.DBF").string(), layout);
    tables::Table table("AdsFileLog");
    table.setDatabaseName(dir.string());
    table.setTableName("FILELOG.DBF");
    table.setExclusive(true);
    table.open();
    table.addIndex("FILENAME", "FILENAME");
}

void openFileLog(tables::Table& table, const fs::path& dir, bool physical) {
    table.setDatabaseName(dir.string());
    table.setTableName("FILELOG.DBF");
    if (!physical) table.setIndexName("FILENAME");
    table.open();
}

namespace {

void fill(tables::Table& table, const LogName& name) {
    const std::string text = name.text();
    table.setFieldText("FILENAME", text);
    table.setFieldText("FILCREATED", checkOf(text));
    table.setFieldText("DATE", "03/07/05");
    // Odd and even versions differ here, so a rewrite to the next version changes this field too.
    table.setFieldText("COPIED", name.version % 2 ? "No" : "Yes");
}

}  // namespace

uint32_t appendRecord(tables::Table& table, const LogName& name) {
    table.append();
    fill(table, name);
    table.post();
    return table.recordNumber();
}

void rewriteCurrent(tables::Table& table, const LogName& name) {
    table.edit();
    fill(table, name);
    table.post();
}

std::vector<ReadRecord> readFileLog(const fs::path& dir) {
    tables::Table table("AdsFileLog");
    openFileLog(table, dir, true);
    std::vector<ReadRecord> records;
    const uint32_t count = table.recordCount();
    for (table.first(); !table.eof(); table.next()) {
        ReadRecord r;
        r.recno = table.recordNumber();
        r.fileName = table.fieldText("FILENAME");
        r.filCreated = table.fieldText("FILCREATED");
        const auto name = LogName::parse(r.fileName);
        r.sound = name && r.filCreated == checkOf(r.fileName) &&
                  table.fieldText("DATE") == "03/07/05" &&
                  table.fieldText("COPIED") == (name->version % 2 ? "No" : "Yes");
        records.push_back(std::move(r));
    }
    // A skipped record would go unseen in the walk. Only a torn record nobody acknowledged may
    // be skipped, kept by the settle as a deleted blank one so that later numbers stand.
    const std::string bytes = readWholeFile(dir / "FILELOG.DBF");
    const size_t headerLength = uint8_t(bytes[8]) | uint8_t(bytes[9]) << 8;
    const size_t recordLength = uint8_t(bytes[10]) | uint8_t(bytes[11]) << 8;
    const auto deletedBlank = [&](uint32_t recno) {
        const std::string raw =
            bytes.substr(headerLength + (recno - 1) * recordLength, recordLength);
        return raw.size() == recordLength && raw[0] == '*' &&
               raw.find_first_not_of(' ', 1) == std::string::npos;
    };
    // Record numbers must run without unexplained gaps. If the walk gives 1, 2 and 4, and 3 is a
    // deleted blank, blanks becomes 1 and 3 + 1 matches a count of 4. If 3 is anything else,
    // record 4 is marked unsound.
    uint32_t expected = 1, blanks = 0;
    for (auto& r : records) {
        while (expected < r.recno && deletedBlank(expected)) ++expected, ++blanks;
        if (r.recno != expected) r.sound = false;
        expected = r.recno + 1;
    }
    while (expected <= count && deletedBlank(expected)) ++expected, ++blanks;
    if (records.size() + blanks != count)
        records.push_back(ReadRecord{0, "(records not visible)", "", false});
    return records;
}

}  // namespace kvd::testing
