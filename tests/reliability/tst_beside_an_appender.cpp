// Our programs beside another one that appends the way xBase programs do: under the header lock
// (a classic POSIX lock at 0x7FFFFFFE), the record where the file ends, the count, then its key.
// What it sees of our appends while it holds that lock, and what our check says of its appends
// while they are in flight.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "Child.h"
#include "FileLogRecords.h"
#include "OtherEngine.h"
#include "TableError.h"
#include "TempDir.h"
#include "io/ByteCodec.h"

namespace kvd::testing {
namespace {

namespace fs = std::filesystem;
using tables::Table;

bool headerLock(int fd, short type) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0x7FFFFFFE;
    fl.l_len = 1;
    return ::fcntl(fd, F_SETLKW, &fl) == 0;
}

// Takes the header lock again and again until the stop file appears; each time the count must
// name exactly the records the file holds, as another program that appends by the file's size
// and counts under that lock relies on.
void pollHeader(const fs::path& dir, const Reporter& report) {
    const int fd = ::open((dir / "FILELOG.DBF").c_str(), O_RDWR);
    if (fd < 0) throw std::runtime_error("cannot open the table");
    int polls = 0;
    while (!fs::exists(dir / "stop")) {
        if (!headerLock(fd, F_WRLCK)) throw std::runtime_error("header lock");
        uint8_t head[12];
        if (::pread(fd, head, sizeof head, 0) != ssize_t(sizeof head))
            throw std::runtime_error("header");
        const off_t size = ::lseek(fd, 0, SEEK_END);
        const uint32_t counted = tables::io::readLe32(head + 4);
        const uint64_t held =
            (uint64_t(size) - tables::io::readLe16(head + 8)) / tables::io::readLe16(head + 10);
        if (held != counted)
            report.line("mismatch: the header counts " + std::to_string(counted) +
                        ", the file holds " + std::to_string(held));
        headerLock(fd, F_UNLCK);
        ++polls;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ::close(fd);
    report.line("polls " + std::to_string(polls));
}

class BesideAnAppender : public ::testing::Test {
protected:
    void SetUp() override { makeFileLog(dir.path()); }
    std::vector<std::string> stop(Child& other) {
        std::ofstream(dir.path() / "stop");
        EXPECT_EQ(other.wait(), 0) << (other.lines().empty() ? "" : other.lines().back());
        return other.lines();
    }
    TempDir dir;
};

// Our count is written before our header lock is given up: whoever holds the lock next finds
// every record of ours counted.
TEST_F(BesideAnAppender, OurCountIsWrittenBeforeTheHeaderLockGoes) {
    Child poller([&](const Reporter& report) { pollHeader(dir.path(), report); });
    {
        Table log("AdsFileLog");
        openFileLog(log, dir.path());
        for (uint32_t batch = 0; batch < 30; ++batch) {
            log.beginBatch();
            for (uint32_t i = 0; i < 20; ++i) appendRecord(log, {batch * 100 + i + 1, 0});
            log.endBatch();
        }
    }
    const auto lines = stop(poller);
    ASSERT_FALSE(lines.empty());
    for (size_t i = 0; i + 1 < lines.size(); ++i) ADD_FAILURE() << lines[i];
    std::printf(
        "[figure] beside-an-appender: 600 rows in 30 batches; %s of the header lock by "
        "another program, each finding the count and the file agree\n",
        lines.back().c_str());
}

// Another program's record is counted before its key is in, and some take no record lock: our
// check sees a record without a key for a moment. It may say the table is in use, never that it
// is damaged.
TEST_F(BesideAnAppender, OurCheckNeverCallsAnAppendInFlightDamage) {
    Child other([&](const Reporter& report) {
        uint32_t id = 1;
        for (; !fs::exists(dir.path() / "stop"); ++id)
            other::append(dir.path(), LogName{id, 0}.text(), other::Share::Shared, -1,
                          {false, std::chrono::microseconds(300)});
        report.line(std::to_string(id - 1));
    });
    int checks = 0, inUse = 0;
    Table log("AdsFileLog");
    openFileLog(log, dir.path());
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
         std::chrono::steady_clock::now() < until; ++checks) {
        try {
            const auto problems = log.check();
            ASSERT_TRUE(problems.empty()) << problems.front();
        } catch (const tables::InUseError&) {
            ++inUse;
        }
    }
    const auto lines = stop(other);
    ASSERT_FALSE(lines.empty());
    const auto after = log.check();  // the appender stopped: nothing is in flight now
    EXPECT_TRUE(after.empty()) << after.front();
    std::printf(
        "[figure] check-beside-an-appender: %d checks beside %s appends of another "
        "program; %d said in use, none reported damage\n",
        checks, lines.back().c_str(), inUse);
}

}  // namespace
}  // namespace kvd::testing
