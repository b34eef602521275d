// A child process copying extract files is killed with SIGKILL at a random moment, again and
// again into the same destination, with the sources rewritten before each round. After every
// kill each file under an extract's name is a whole copy of some round's source (never
// truncated or mixed); the next full copy leaves exactly the sources and no temporaries.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "Child.h"
#include "CopyJob.h"
#include "TempDir.h"

namespace kvd::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

const std::vector<std::pair<std::string, size_t>> kFiles = {
    {"A030605.xml", 0},          {"B030605.xml", 900},     {"C030605.xml", 100 * 1024},
    {"D030605.xml", 700 * 1024}, {"E030605.xml", 2 << 20}, {"F030605.xml", 3 << 20}};

// The bytes of one round's source: a line naming file, round and size, then a pattern of both.
std::string contentOf(const std::string& name, int round, size_t size) {
    char head[64];
    std::snprintf(head, sizeof head, "%s round %d size %zu\n", name.c_str(), round, size);
    std::string bytes = head;
    bytes.resize(size + bytes.size());
    for (size_t i = std::strlen(head); i < bytes.size(); ++i)
        bytes[i] = char('a' + (i * 31 + size_t(round) * 7 + name[0]) % 26);
    return bytes;
}

// The round of a whole copy, -1 when the file is not one.
int roundOfWhole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    char name[32];
    int round = 0;
    size_t size = 0;
    if (std::sscanf(bytes.c_str(), "%31s round %d size %zu", name, &round, &size) != 3) return -1;
    return contentOf(name, round, size) == bytes && file.filename() == name ? round : -1;
}

class CopyCrash : public ::testing::Test {
protected:
    void writeSources(int round) {
        for (const auto& [name, size] : kFiles) {
            std::ofstream out(src.path() / name, std::ios::binary | std::ios::trunc);
            out << contentOf(name, round, size + size_t(round % 3) * 512);
        }
    }
    std::vector<std::string> sources() const {
        std::vector<std::string> list;
        for (const auto& file : kFiles) list.push_back((src.path() / file.first).string());
        return list;
    }
    std::string destination() const { return (dst.path() / "out").string(); }

    TempDir src, dst;
};

TEST_F(CopyCrash, KilledMidCopyLeavesOnlyWholeFilesUnderExtractNames) {
    const int kills = countFromEnv("COPY_KILLS", 100);
    std::mt19937 rng(20260307);
    writeSources(0);
    auto started = steady_clock::now();
    ASSERT_TRUE(kvd::extract::CopyJob(sources(), destination()).run().succeeded);
    const auto fullCopy = duration_cast<microseconds>(steady_clock::now() - started);

    int temporariesSeen = 0, wholeOfThisRound = 0, olderKept = 0, finishedFirst = 0;
    for (int round = 1; round <= kills; ++round) {
        writeSources(round);
        {
            Child child([&](const Reporter& report) {
                const auto result = kvd::extract::CopyJob(sources(), destination()).run();
                report.line(result.succeeded ? "done" : "failed: " + result.message());
            });
            std::this_thread::sleep_for(microseconds(rng() % (3 * fullCopy.count() + 1)));
            child.kill();
            for (const auto& line : child.lines()) ASSERT_EQ(line, "done") << "round " << round;
            finishedFirst += int(!child.lines().empty());
        }
        for (const auto& entry : fs::directory_iterator(destination())) {
            const std::string name = entry.path().filename().string();
            if (name.front() == '.') {
                EXPECT_TRUE(name.ends_with(".kvdpart")) << name;
                ++temporariesSeen;
                continue;
            }
            const int whole = roundOfWhole(entry.path());
            ASSERT_GE(whole, 0) << "round " << round << ": " << name << " is not a whole copy";
            ++(whole == round ? wholeOfThisRound : olderKept);
        }
        if (round % 5 == 0) {  // a copy that runs to the end clears the leftovers
            ASSERT_TRUE(kvd::extract::CopyJob(sources(), destination()).run().succeeded);
            for (const auto& entry : fs::directory_iterator(destination())) {
                const std::string name = entry.path().filename().string();
                ASSERT_NE(name.front(), '.') << "a temporary stayed: " << name;
                ASSERT_EQ(roundOfWhole(entry.path()), round) << name;
            }
        }
    }
    std::printf(
        "[figure] copy-crash: %d kills during copies of 6 files (0 B to 3 MB, one full "
        "copy %.0f ms; %d copies ended before their kill); every file under an extract's name "
        "whole: %d of the killed "
        "round, %d of an earlier round; %d temporaries seen after kills, none left after "
        "the next full copy\n",
        kills, fullCopy.count() / 1000.0, finishedFirst, wholeOfThisRound, olderKept,
        temporariesSeen);
}

// A source whose name is longer than any file system here allows: the copy fails naming it,
// the files before it stay whole, and no temporary is left.
TEST(CopyNameLimit, ANameTooLongForTheDestinationFailsCleanly) {
    TempDir src, dst;
    std::ofstream(src.path() / "A030605.xml") << "alpha";
    const std::string tooLong = std::string(300, 'L') + "030605.xml";
    const auto result = kvd::extract::CopyJob({(src.path() / "A030605.xml").string(),
                                               (src.path() / tooLong).string()},
                                              dst.path().string())
                            .run();
    EXPECT_FALSE(result.succeeded);
    EXPECT_NE(result.message().find(tooLong), std::string::npos) << result.message();
    EXPECT_FALSE(result.reason.empty());
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dst.path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"A030605.xml"});
}

}  // namespace
}  // namespace kvd::testing
