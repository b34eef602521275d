// Helpers shared by the compound index tests: records held in memory, a small reader for the
// fixture tables, the expected order of the 5000-record fixtures, and raw page access.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "FieldInfo.h"
#include "TempDir.h"
#include "cdx/StructuralIndex.h"
#include "io/ByteCodec.h"

namespace kvd::testing::cdx {

using kvd::tables::FieldInfo;

class MemoryRecords final : public kvd::tables::cdx::RecordSource {
public:
    uint32_t count() const override { return uint32_t(m_records.size()); }
    std::string record(uint32_t recno) const override { return m_records.at(recno - 1); }
    uint32_t add(std::string record) {
        m_records.push_back(std::move(record));
        return count();
    }
    std::string& at(uint32_t recno) { return m_records.at(recno - 1); }

private:
    std::vector<std::string> m_records;
};

// A table of one character field KEY of the given width (record: flag byte, then the field).
inline std::vector<FieldInfo> keyFields(uint32_t width) {
    return {FieldInfo{"KEY", 'C', 1, width, 0, 0}};
}
inline std::string keyRecord(std::string key, uint32_t width, char flag = ' ') {
    key.resize(width, ' ');
    return std::string(1, flag) + key;
}

struct DbfContents {
    std::vector<FieldInfo> fields;
    MemoryRecords records;
};

// Header fields and records of a .DBF, enough for index tests.
inline DbfContents readDbf(const std::filesystem::path& file) {
    const std::string bytes = readWholeFile(file);
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    DbfContents dbf;
    const uint32_t count = kvd::tables::io::readLe32(p + 4);
    const uint16_t headerLength = kvd::tables::io::readLe16(p + 8);
    const uint16_t recordLength = kvd::tables::io::readLe16(p + 10);
    uint32_t offset = 1;
    for (size_t at = 32; at + 32 <= headerLength && p[at] != 0x0D; at += 32) {
        FieldInfo f;
        f.name = std::string(reinterpret_cast<const char*>(p + at), strnlen(bytes.data() + at, 11));
        f.type = char(p[at + 11]);
        f.offset = offset;
        f.length = p[at + 16];
        f.decimals = p[at + 17];
        offset += f.length;
        dbf.fields.push_back(f);
    }
    for (uint32_t r = 0; r < count; ++r)
        dbf.records.add(bytes.substr(headerLength + size_t(r) * recordLength, recordLength));
    return dbf;
}

struct ExpectedKey {
    uint32_t recno;
    std::string filename;  // right-trimmed
};

// expected/filelog-5000-index.csv: position,recno,FILENAME
inline std::vector<ExpectedKey> expectedIndex5000() {
    std::ifstream in(fixtureDir("expected") / "filelog-5000-index.csv");
    std::vector<ExpectedKey> keys;
    std::string line;
    while (std::getline(in, line)) {
        std::stringstream fields(line);
        std::string position, recno, name;
        std::getline(fields, position, ',');
        std::getline(fields, recno, ',');
        std::getline(fields, name);
        if (!name.empty() && name.back() == '\r') name.pop_back();
        keys.push_back({uint32_t(std::stoul(recno)), name});
    }
    return keys;
}

inline std::vector<uint8_t> readBytes(const std::string& path) {
    const std::string s = readWholeFile(path);
    return std::vector<uint8_t>(s.begin(), s.end());
}

inline void patchBytes(const std::string& path, uint64_t offset,
                       const std::vector<uint8_t>& bytes) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(std::streamoff(offset));
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Bytes changed behind an open index, as another program's update would leave them: with the
// change counter (file header 8..11, big-endian) one higher, so open indexes read afresh.
inline void patchAsAnotherWriter(const std::string& path, uint64_t offset,
                                 const std::vector<uint8_t>& bytes) {
    patchBytes(path, offset, bytes);
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    uint8_t counter[4] = {};
    f.seekg(8);
    f.read(reinterpret_cast<char*>(counter), 4);
    kvd::tables::io::writeBe32(counter, kvd::tables::io::readBe32(counter) + 1);
    f.seekp(8);
    f.write(reinterpret_cast<const char*>(counter), 4);
}

inline std::vector<uint8_t> le32(uint32_t v) {
    std::vector<uint8_t> b(4);
    kvd::tables::io::writeLe32(b.data(), v);
    return b;
}
inline std::vector<uint8_t> be32(uint32_t v) {
    std::vector<uint8_t> b(4);
    kvd::tables::io::writeBe32(b.data(), v);
    return b;
}

inline std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const auto& l : lines) all += l + "\n";
    return all;
}

}  // namespace kvd::testing::cdx
