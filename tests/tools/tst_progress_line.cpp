// The progress bar's text: files and bytes of the whole, the rate, and the time left.
#include <gtest/gtest.h>

#include "ProgressLine.h"

namespace kvd::copytool {
namespace {

struct LineCase {
    const char* name;
    // The progress fields run in this order: current file name, files done, files in all, bytes
    // done, bytes in all.
    extract::CopyProgress progress;
    double seconds;
    const char* expected;
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name on failure instead
// of a dump of its bytes.
void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr uint64_t kMB = 1024 * 1024;

// The bar has 20 cells. HalfWay: 2 of 4 MB fills 10 of them, 2 MB in 2 s is 1.0 MB/s, and the 2 MB
// left take 0:02. When more bytes are done than the total, the total is shown raised to the bytes
// done.
const LineCase kLines[] = {
    {"BeforeAnyByte",
     {"", 0, 3, 0, 3 * kMB},
     0.0,
     "[....................]  0 of 3 files  0 bytes of 3.0 MB  -- /s  -- left"},
    {"HalfWay",
     {"B.xml", 1, 3, 2 * kMB, 4 * kMB},
     2.0,
     "[##########..........]  1 of 3 files  2.0 MB of 4.0 MB  1.0 MB/s  0:02 left"},
    {"HoursLeft",
     {"C.xml", 0, 1, kMB, 7201 * kMB},
     1.0,
     "[....................]  0 of 1 files  1.0 MB of 7201.0 MB  1.0 MB/s  2:00:00 left"},
    {"EmptyFilesOnly",
     {"", 2, 2, 0, 0},
     1.0,
     "[....................]  2 of 2 files  0 bytes of 0 bytes  -- /s  -- left"},
    {"SourceGrewWhileCopied",
     {"A.xml", 0, 1, 5 * kMB, 4 * kMB},
     1.0,
     "[####################]  0 of 1 files  5.0 MB of 5.0 MB  5.0 MB/s  0:00 left"},
    {"GrewFromNothing",
     {"A.xml", 0, 1, kMB, 0},
     1.0,
     "[####################]  0 of 1 files  1.0 MB of 1.0 MB  1.0 MB/s  0:00 left"},
};

class ProgressLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(ProgressLineTest, ShowsFilesBytesRateAndTimeLeft) {
    EXPECT_EQ(progressLine(GetParam().progress, GetParam().seconds), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Lines, ProgressLineTest, ::testing::ValuesIn(kLines),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kvd::copytool
