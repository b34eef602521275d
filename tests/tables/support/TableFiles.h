// Helpers for tests that look at table files byte by byte or make small tables to work on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kvd::testing {

// Copies only the named files of a fixture variant (writable), e.g. the DBF without its CDX.
void copyFixtureFiles(const std::string& variant, const std::filesystem::path& dir,
                      const std::vector<std::string>& names);
// Overwrites bytes of a file in place.
void patchFile(const std::filesystem::path& file, uint64_t offset, const std::string& bytes);
void writeWholeFile(const std::filesystem::path& file, const std::string& bytes);
uint32_t le32At(const std::string& bytes, size_t offset);
uint16_t le16At(const std::string& bytes, size_t offset);
// A new empty table made with the engine's own writer.
void makeTable(const std::filesystem::path& file, const std::string& fieldList,
               bool visualFoxPro = false, int codePage = 1252);
// A new FILELOG.DBF in dir, "FILENAME C(20)" with the tag FILENAME, holding the one name "A.xml".
void makeSmallFileLog(const std::filesystem::path& dir);
// A file beside the test sources (scripts the tests run).
std::filesystem::path testSourceFile(const std::string& name);

}  // namespace kvd::testing
