// Beside another xBase program that appends the way they do on Linux (its header lock as a
// classic POSIX lock, the record at the end of the file, the count taken from the file's size,
// then its key under the index lock), kvdtables append is killed at random moments, round after
// round. After each round the other program stops, the table opens as our programs open it,
// and then: the check is clean, a reader counting by size and the header agree, every record
// the other program acknowledged is there once and found by a seek, and no name is in the file
// twice; a kvdtables append that finished is there whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "Child.h"
#include "DbfFile.h"
#include "FileLogRecords.h"
#include "TableError.h"
#include "TableFiles.h"
#include "TempDir.h"
#include "cdx/StructuralIndex.h"
#include "io/ByteCodec.h"
#include "io/File.h"

namespace kvd::testing {
namespace {

namespace fs = std::filesystem;
using tables::Table;

// Byte that lockHeader locks. A POSIX lock may cover a byte past the end of the file, so nothing
// has to be stored there.
constexpr off_t kHeaderLock = 0x7FFFFFFE;

// Takes (F_WRLCK) or gives back (F_UNLCK) the header lock on one byte. F_SETLKW waits for the
// current holder instead of failing. The lock belongs to the process, not to fd: closing any other
// descriptor of the same file drops it, so the table must not be opened and closed by another
// route while it is held.
bool lockHeader(int fd, short type) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = kHeaderLock;
    fl.l_len = 1;
    return ::fcntl(fd, F_SETLKW, &fl) == 0;
}

// The record as the other program writes it: the self-checking fields of FileLogRecords.
std::string recordOf(const std::vector<tables::FieldInfo>& fields, uint16_t length,
                     const LogName& name) {
    // The blank fill also leaves a space in the first byte, the xBase deletion mark, which means a
    // live record.
    std::string record(length, ' ');
    const std::string text = name.text();
    for (const auto& f : fields) {
        std::string value = f.name == "DATE"         ? "20050307"
                            : f.name == "FILENAME"   ? text
                            : f.name == "FILCREATED" ? checkOf(text)
                                                     : "Yes";
        // Pads a short value and cuts a long one to the field's width. Without this, replace would
        // change the record's length and shift every field after it.
        value.resize(f.length, ' ');
        record.replace(f.offset, f.length, value);
    }
    return record;
}

// The other program: appends until the stop file appears, reporting each record it finished.
void foreignAppends(const fs::path& dir, uint32_t firstId, const Reporter& report) {
    const std::string dbf = (dir / "FILELOG.DBF").string();
    const int fd = ::open(dbf.c_str(), O_RDWR);
    // On a local Linux file system flock and fcntl locks do not see each other, so this shared
    // lock stays in place while the header lock is taken and released for each record.
    if (fd < 0 || ::flock(fd, LOCK_SH) != 0) throw std::runtime_error("cannot open the table");
    const auto fields = tables::DbfFile::open(dbf, false)->header().fields;
    // Its own index code knows nothing of our journal.
    auto index = tables::cdx::StructuralIndex::open(
        tables::io::openFile((dir / "FILELOG.CDX").string(), tables::io::OpenMode::ReadWrite),
        fields, false);
    uint8_t head[12];
    // The stop file is looked for only between records, so a record once begun also gets its
    // count, key and report line.
    for (uint32_t id = firstId; !fs::exists(dir / "stop"); ++id) {
        // Held from before the size is read until the count is written. Another writer that takes
        // the same lock therefore cannot choose the same record number.
        if (!lockHeader(fd, F_WRLCK)) throw std::runtime_error("header lock");
        if (::pread(fd, head, sizeof head, 0) != ssize_t(sizeof head))
            throw std::runtime_error("header");
        const uint16_t headerLength = tables::io::readLe16(head + 8);
        const uint16_t recordLength = tables::io::readLe16(head + 10);
        struct stat st {};
        ::fstat(fd, &st);
        // The division drops the end mark. With a 100-byte header, 50-byte records and a size of
        // 251, (251 - 100) / 50 gives 3, so the new record is number 4 and starts at byte 250,
        // over the old mark. A whole record that the header does not count is included here too.
        const uint32_t count = uint32_t((uint64_t(st.st_size) - headerLength) / recordLength);
        std::string bytes = recordOf(fields, recordLength, {id, 0}) + "\x1A";
        if (::pwrite(fd, bytes.data(), bytes.size(),
                     off_t(headerLength) + off_t(count) * recordLength) != ssize_t(bytes.size()))
            throw std::runtime_error("record write");
        uint8_t counted[4];
        tables::io::writeLe32(counted, count + 1);
        // The count, at byte 4 of the header, follows the record, so the header does not announce
        // a record that has yet to be written.
        if (::pwrite(fd, counted, 4, 4) != 4) throw std::runtime_error("count write");
        ::fdatasync(fd);
        lockHeader(fd, F_UNLCK);
        // The header lock is already released, so for a moment other programs can see a counted
        // record without its key. The substr leaves out the end mark, which is not part of the
        // record.
        index->recordAppended(count + 1, bytes.substr(0, recordLength));
        // Comes last, so a reported line stands for a record, count and key that have all been
        // written. The test's stop() splits the line at its spaces.
        report.line("F " + std::to_string(count + 1) + " " + LogName{id, 0}.text());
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
