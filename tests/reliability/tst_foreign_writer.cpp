// Beside another xBase program that appends the way they do on Linux (its header lock as a
// classic POSIX lock, the record at the end of the file, the count taken from the file's size,
// then its key under the index lock, written by its own index code that knows nothing of ours), kvdtables append is killed at random moments, round after
// round. After each round the other program stops, the table opens as our programs open it,
// and then: the check is clean, a reader counting by size and the header agree, every record
// the other program acknowledged is there once and found by a seek, and no name is in the file
// twice; a kvdtables append that finished is there whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "Child.h"
#include "FileLogRecords.h"
#include "OtherEngine.h"
#include "TableError.h"
#include "TableFiles.h"
#include "TempDir.h"
#include "io/ByteCodec.h"

namespace kvd::testing {
namespace {

namespace fs = std::filesystem;
using tables::Table;

// The other program: appends until the stop file appears, reporting each record it finished.
// It writes its keys with its own index code, which knows nothing of our journal.
void foreignAppends(const fs::path& dir, uint32_t firstId, const Reporter& report) {
    for (uint32_t id = firstId; !fs::exists(dir / "stop"); ++id) {
        const std::string name = LogName{id, 0}.text();
        const uint32_t recno = other::append(dir, name, other::Share::Shared);
        report.line("F " + std::to_string(recno) + " " + name);
    }
}

// One file log serves all rounds of a test, so each round starts from what the earlier kills left
// behind.
class ForeignWriter : public ::testing::Test {
protected:
    void SetUp() override { makeFileLog(dir.path()); }

    // Stops the other program and takes in the records it reported as finished.
    void stop(Child& other, std::map<std::string, uint32_t>& acknowledged) {
        // The file must exist before the wait, or the other program would go on appending and the
        // wait would not end.
        writeWholeFile(dir.path() / "stop", "");
        ASSERT_EQ(other.wait(), 0) << (other.lines().empty() ? "" : other.lines().back());
        for (const auto& line : other.lines()) {
            std::istringstream in(line);
            char kind = 0;
            uint32_t recno = 0;
            std::string name;
            in >> kind >> recno >> name;
            acknowledged[name] = recno;
        }
    }

    // The table is opened before the raw file is read, because the open may take in what a kill
    // left half done. Record numbers are compared as well as names, so an acknowledged record that
    // was moved or logged anew elsewhere also fails.
    void expectSound(const std::map<std::string, uint32_t>& acknowledged) {
        Table log("AdsFileLog");
        ASSERT_NO_THROW(openFileLog(log, dir.path()));
        const auto problems = log.check();
        ASSERT_TRUE(problems.empty()) << problems.front();
        const auto records = readFileLog(dir.path());
        const std::string bytes = readWholeFile(dir.path() / "FILELOG.DBF");
        const size_t byteCount =
            (bytes.size() - tables::io::readLe16(reinterpret_cast<const uint8_t*>(&bytes[8]))) /
            tables::io::readLe16(reinterpret_cast<const uint8_t*>(&bytes[10]));
        ASSERT_EQ(byteCount, records.size()) << "the header and a reader by size disagree";
        std::map<std::string, int> seen;
        for (const auto& r : records) {
            ASSERT_TRUE(r.sound) << "torn record " << r.recno;
            // The count is raised before the comparison, so the second record with the same name
            // fails at once.
            ASSERT_EQ(++seen[r.fileName], 1) << r.fileName << " twice";
        }
        for (const auto& [name, recno] : acknowledged) {
            ASSERT_TRUE(log.seek(name)) << name;
            ASSERT_EQ(log.recordNumber(), recno) << name;
        }
    }

    TempDir dir, rows;
};

TEST_F(ForeignWriter, KilledAppendsBesideAnotherProgramLoseNothingAndLogNothingTwice) {
    const int rounds = countFromEnv("FOREIGN_ROUNDS", 12);
    std::mt19937 rng(20261219);
    // Kept across rounds, so a later kill that damages an earlier round's record is noticed too.
    std::map<std::string, uint32_t> acknowledged;
    int killed = 0;
    for (int round = 0; round < rounds; ++round) {
        // A stop file left from the last round would end the new writer before its first record.
        fs::remove(dir.path() / "stop");
        std::string input;
        for (uint32_t i = 0; i < 20000; ++i) {
            // In round 2 these ids run from 1200000 to 1219999 while the other program starts at
            // 5200000, so a name seen twice is a real duplicate and not a clash of inputs.
            const std::string name = LogName{1000000 + uint32_t(round) * 100000 + i, 0}.text();
            input += "20050307\t" + name + "\t" + checkOf(name) + "\tYes\n";
        }
        writeWholeFile(rows.path() / "rows.tsv", input);
        Child other([&, round](const Reporter& report) {
            foreignAppends(dir.path(), 5000000 + uint32_t(round) * 100000, report);
        });
        const pid_t ours = ::fork();
        if (ours == 0) {
            const std::string in = (rows.path() / "rows.tsv").string();
            const int fd = ::open(in.c_str(), O_RDONLY);
            ::dup2(fd, 0);
            const int devnull = ::open("/dev/null", O_WRONLY);
            ::dup2(devnull, 2);
            ::execl(KVDTABLES_EXE, "kvdtables", "append", (dir.path() / "FILELOG.DBF").c_str(),
                    nullptr);
            ::_exit(127);
        }
        // Waits 5 to 124 ms. The seed repeats the delays, but where the kill lands still depends
        // on scheduling.
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + rng() % 120));
        ::kill(ours, SIGKILL);
        int status = 0;
        ::waitpid(ours, &status, 0);
        // The append may have ended before the kill. It is then still unreaped, the signal changes
        // nothing and its own exit status is returned.
        if (WIFSIGNALED(status)) ++killed;
        ASSERT_NO_FATAL_FAILURE(stop(other, acknowledged));
        std::map<std::string, uint32_t> expected = acknowledged;
        ASSERT_NO_FATAL_FAILURE(expectSound(expected)) << "round " << round;
        // Only a run that exited with 0 promises all its rows. The last one is looked up, id
        // 1219999 in round 2.
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            Table log("AdsFileLog");
            openFileLog(log, dir.path());
            ASSERT_TRUE(log.seek(LogName{1000000 + uint32_t(round) * 100000 + 19999, 0}.text()))
                << "a finished append is not whole";
        }
    }
    std::printf(
        "[figure] foreign-writer: %d rounds of kvdtables append (20000 rows) beside "
        "another program appending by file size, %d killed part way; %zu of the other "
        "program's records acknowledged, none lost, no name twice, check clean after "
        "every round\n",
        rounds, killed, acknowledged.size());
}

// Runs the program with the arguments, standard input from a file (or nothing), output dropped;
// returns its pid.
pid_t start(const char* program, const std::vector<std::string>& args, const std::string& input) {
    // Returns without waiting, so each pid must go to finish() to be reaped. If the program cannot
    // be started, the child exits with 127.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(::open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY), 0);
        ::dup2(::open("/dev/null", O_WRONLY), 1);
        ::dup2(::open("/dev/null", O_WRONLY), 2);
        std::vector<char*> argv{const_cast<char*>(program)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program, argv.data());
        ::_exit(127);
    }
    return pid;
}

// Gives -1 for a process ended by a signal, which the copy test uses to count its kills.
int finish(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// kvdcopy killed at random moments (while it copies or logs) beside the same other program;
// after each kill a full kvdcopy run: every extract copied so far is logged exactly once.
TEST_F(ForeignWriter, KilledNightlyCopiesBesideAnotherProgramLogEachNameOnce) {
    const int rounds = countFromEnv("FOREIGN_ROUNDS", 12) / 2;
    const fs::path data = dir.path();
    const std::string kvdtables = KVDTABLES_EXE;
    ASSERT_EQ(finish(start(KVDTABLES_EXE,
                           {"create", (data / "RNQSYS.DBF").string(),
                            "LOCCODE C(10), PMS C(10), LASTCOPY D, COPYFROM C(254), COPYTO C(254)"},
                           "")),
              0);
    // One tab-separated row, its values in the order of the columns created above.
    writeWholeFile(rows.path() / "settings.tsv", "ABC\tOnQ\t20260301\t" + (data / "src").string() +
                                                     "/\t" + (data / "dst").string() + "\n");
    ASSERT_EQ(finish(start(KVDTABLES_EXE, {"append", (data / "RNQSYS.DBF").string()},
                           (rows.path() / "settings.tsv").string())),
              0);
    fs::create_directories(data / "src");
    fs::create_directories(data / "dst");
    std::mt19937 rng(20261220);
    std::map<std::string, uint32_t> acknowledged;
    std::vector<std::string> extracts;
    int killed = 0;
    for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < 300; ++i) {
            char name[32];
            // Round 2, file 7 gives E020007121826.xml, so names do not repeat between rounds.
            std::snprintf(name, sizeof name, "E%02d%04d121826.xml", round, i);
            writeWholeFile(data / "src" / name, std::string(2000, 'x'));
            // Grows by 300 a round, and the check below goes over the whole list each time.
            extracts.push_back(name);
        }
        fs::remove(data / "stop");
        Child other([&, round](const Reporter& report) {
            foreignAppends(data, 8000000 + uint32_t(round) * 100000, report);
        });
        const pid_t copy = start(KVDCOPY_EXE, {"--data", data.string()}, "");
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + rng() % 100));
        ::kill(copy, SIGKILL);
        if (finish(copy) == -1) ++killed;
        // The other program ends before the full run, so that run finishes the interrupted work
        // without a rival writer.
        ASSERT_NO_FATAL_FAILURE(stop(other, acknowledged));
        ASSERT_EQ(finish(start(KVDCOPY_EXE, {"--data", data.string()}, "")), 0) << round;

        Table log("AdsFileLog");
        ASSERT_NO_THROW(openFileLog(log, data));
        const auto problems = log.check();
        ASSERT_TRUE(problems.empty()) << problems.front();
        // Counting over a walk of the table shows a name logged twice, which a seek that finds one
        // record would not.
        std::map<std::string, int> logged;
        Table physical("AdsFileLog");
        openFileLog(physical, data, true);
        for (physical.first(); !physical.eof(); physical.next())
            ++logged[physical.fieldText("FILENAME")];
        // A name missing from the map reads as 0, so a lost extract fails here just as a doubled
        // one does.
        for (const auto& name : extracts) ASSERT_EQ(logged[name], 1) << name << ", round " << round;
        for (const auto& [name, recno] : acknowledged) {
            ASSERT_EQ(logged[name], 1) << name;
            ASSERT_TRUE(log.seek(name)) << name;
        }
    }
    std::printf(
        "[figure] foreign-copy: %d rounds of kvdcopy killed (%d part way) beside another "
        "program appending by file size, each followed by a full run: all %zu extracts "
        "logged exactly once, %zu of the other program's records kept\n",
        rounds, killed, extracts.size(), acknowledged.size());
}

}  // namespace
}  // namespace kvd::testing
