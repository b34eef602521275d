// The key sorter's front-coded runs: written as the format in SortedRun.h says, byte for byte,
// read back to the same entries, and a damaged run read as an error, never past its bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MemoryFile.h"
#include "TableError.h"
#include "cdx/SortedRun.h"

namespace {

using kvd::tables::TableError;
using kvd::tables::cdx::RunReader;
using kvd::tables::cdx::RunWriter;
using kvd::testing::MemoryDisk;

// Keys are padded to this many bytes, so with the four record number bytes an entry is 12 bytes
// long.
constexpr uint16_t kKeyLength = 8;

// The number goes in high byte first, so plain byte order sorts entries by key and then by record
// number: 0x01020304 is appended as 01 02 03 04. The key must come already padded.
std::string entryOf(const std::string& key, uint32_t recno) {
    std::string entry = key;
    for (int i = 3; i >= 0; --i) entry += char(recno >> (8 * i));
    return entry;
}

// The second entry shares two bytes with the first. The third repeats a key, so all 8 bytes are
// shared and its trailing blanks are not counted again. The last has no blanks to drop.
const std::vector<std::string> kEntries = {entryOf("AB      ", 1), entryOf("ABC     ", 2),
                                           entryOf("ABC     ", 7),
                                           entryOf("BZ\xFF\xFF\xFF\xFF\xFF\xFF", 0x01020304)};

// shared, blanks, the bytes between, the record number.
const std::string kWritten = std::string(
                                 "\x00\x06"
                                 "AB\x00\x00\x00\x01",
                                 8) +
                             std::string(
                                 "\x02\x05"
                                 "C\x00\x00\x00\x02",
                                 7) +
                             std::string("\x08\x00\x00\x00\x00\x07", 6) +
                             std::string(
                                 "\x00\x00"
                                 "BZ\xFF\xFF\xFF\xFF\xFF\xFF\x01\x02\x03\x04",
                                 14);

const uint8_t* bytes(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

TEST(SortedRun, WritesTheEntriesFrontCoded) {
    MemoryDisk disk("run");
    const auto file = disk.open();
    RunWriter out(*file, 0, kKeyLength);
    // Each entry is coded against the one before it; the first has none, so it gets null and
    // shares nothing.
    for (size_t i = 0; i < kEntries.size(); ++i)
        out.add(bytes(kEntries[i]), i ? bytes(kEntries[i - 1]) : nullptr);
    EXPECT_EQ(out.finish(), kWritten.size());
    EXPECT_EQ(disk.current(), kWritten);
}

TEST(SortedRun, ReadsBackTheEntries) {
    MemoryDisk disk("run", kWritten);
    const auto file = disk.open();
    RunReader run(*file, 0, kWritten.size(), kKeyLength);
    for (const std::string& expected : kEntries) {
        ASSERT_TRUE(run.advance());
        // The length is given because the record number holds zero bytes, which would end a C
        // string early.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(run.entry()), expected.size()),
                  expected);
    }
    EXPECT_FALSE(run.advance());
    EXPECT_TRUE(run.done());
}

struct DamagedRun {
    const char* name;
    std::string bytes;
};

class SortedRunDamaged : public ::testing::TestWithParam<DamagedRun> {};

TEST_P(SortedRunDamaged, IsAnError) {
    MemoryDisk disk("run", GetParam().bytes);
    const auto file = disk.open();
    RunReader run(*file, 0, GetParam().bytes.size(), kKeyLength);
    // Reading goes on until the error, since a damaged run may begin with sound entries.
    EXPECT_THROW(
        {
            while (run.advance()) {
            }
        },
        TableError);
}

// The first run claims 5 shared and 4 blank bytes, 9 in a key of 8. The second keeps 32 of 35
// bytes, so 11 of the last entry's 14 are left.
INSTANTIATE_TEST_SUITE_P(
    Runs, SortedRunDamaged,
    ::testing::Values(DamagedRun{"CountsBeyondTheKey", std::string("\x05\x04xyz\0\0\0\1", 9)},
                      DamagedRun{"EndsInsideAnEntry", kWritten.substr(0, kWritten.size() - 3)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
