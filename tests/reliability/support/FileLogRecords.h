// File-log records that prove themselves: FILENAME "R<id>-v<version>.xml" and FILCREATED the
// 8 hex digits of a hash of FILENAME, so a record mixed from two writes (torn) is seen at once.
// Helpers make the file log (tag FILENAME) and read it back whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Table.h"

namespace kvd::testing {

struct LogName {
    uint32_t id = 0;
    uint32_t version = 0;
    std::string text() const;
    static std::optional<LogName> parse(const std::string& text);
};

// The FILCREATED that belongs to a FILENAME.
std::string checkOf(const std::string& fileName);

// A new FILELOG.DBF in dir with the program's fields and the tag FILENAME.
void makeFileLog(const std::filesystem::path& dir);

// The file log opened shared, with tag FILENAME unless physical.
void openFileLog(tables::Table& table, const std::filesystem::path& dir, bool physical = false);

// Appends (or rewrites the current record in) the file log with a self-checking record.
uint32_t appendRecord(tables::Table& table, const LogName& name);
void rewriteCurrent(tables::Table& table, const LogName& name);

struct ReadRecord {
    uint32_t recno = 0;
    std::string fileName;
    std::string filCreated;
    bool sound = false;  // deletion flag, date, FILCREATED and name as written
};

// Every record in physical order, each judged.
std::vector<ReadRecord> readFileLog(const std::filesystem::path& dir);

}  // namespace kvd::testing
