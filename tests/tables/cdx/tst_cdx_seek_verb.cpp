// kvdtables seek with keys on standard input: answers in order across the groups the keys are
// read in, and each key answered before the tool waits for the next, so a script that writes
// a key and waits for its answer is never left waiting.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "TempDir.h"

namespace kvd::testing {
namespace {

std::string nameOf(int i) {
    char text[32];
    std::snprintf(text, sizeof text, "GS%09d.xml", (i * 7919) % 100003);
    return text;
}

class SeekVerb : public ::testing::Test {
protected:
    void SetUp() override {
        m_dbf = m_dir.file("FILELOG.DBF");
        ASSERT_EQ(runKvdtables("create '" + m_dbf + "' 'DATE D, FILENAME C(25)'"), 0);
        ASSERT_EQ(runKvdtables("index '" + m_dbf + "' FILENAME FILENAME"), 0);
        std::string rows;
        for (int i = 1; i <= kRecords; ++i) rows += "20260201\t" + nameOf(i) + "\n";
        ASSERT_EQ(runKvdtables("append '" + m_dbf + "'", nullptr, rows), 0);
    }
    static constexpr int kRecords = 3000;
    TempDir m_dir;
    std::string m_dbf;
};

// More keys than one hold takes, a CR before a newline, a key not there, a last line without
// its newline.
TEST_F(SeekVerb, AnswersEveryLineInOrder) {
    std::string keys, expected;
    for (int i = 1; i <= 1000; ++i) {
        const int r = 1 + (i * 37) % kRecords;
        keys += nameOf(r) + (i % 3 ? "\n" : "\r\n");
        expected += std::to_string(r) + "\n";
    }
    keys += "nothing\n" + nameOf(5);
    expected += "not found\n5\n";
    std::string out;
    EXPECT_EQ(runKvdtables("seek '" + m_dbf + "' FILENAME -", &out, keys), 1);
    EXPECT_EQ(out, expected);
}

// A line read back from fd within a few seconds; empty when none came.
std::string readLine(int fd) {
    std::string line;
    char c = 0;
    while (line.empty() || line.back() != '\n') {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 5000) != 1 || read(fd, &c, 1) != 1) return {};
        line += c;
    }
    return line;
}

TEST_F(SeekVerb, AnswersEachKeyBeforeWaitingForTheNext) {
    int toTool[2], fromTool[2];
    ASSERT_EQ(pipe(toTool), 0);
    ASSERT_EQ(pipe(fromTool), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(toTool[0], 0);
        dup2(fromTool[1], 1);
        close(toTool[1]);
        close(fromTool[0]);
        execl(KVDTABLES_EXE, KVDTABLES_EXE, "seek", m_dbf.c_str(), "FILENAME", "-", nullptr);
        _exit(127);
    }
    close(toTool[0]);
    close(fromTool[1]);
    for (const int r : {7, 2999, 1}) {
        const std::string key = nameOf(r) + "\n";
        ASSERT_EQ(write(toTool[1], key.data(), key.size()), ssize_t(key.size()));
        EXPECT_EQ(readLine(fromTool[0]), std::to_string(r) + "\n") << "no answer for " << r;
    }
    close(toTool[1]);
    int status = 0;
    waitpid(child, &status, 0);
    close(fromTool[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace kvd::testing
