// Four workstations on one file log: processes that append and rewrite records under the
// FoxPro record and header locks and share two "hot" records whose counters each one raises
// under the record lock. Afterwards every record is there once and whole, no raise was lost, and
// the index checks clean. A lock another process holds is refused at once, never waited on.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "Child.h"
#include "FileLogRecords.h"
#include "LockScheme.h"
#include "TableError.h"
#include "TempDir.h"
#include "io/File.h"

namespace kvd::testing {
namespace {

using namespace std::chrono;
using tables::Table;
using tables::TableError;

constexpr int kWorkers = 4;
// SetUp appends these first, so they are records 1 and 2; the final comparison tells them from the
// workers' records by number.
constexpr int kHot = 2;

// Gives H1000000.xml for k = 0 and H1000001.xml for k = 1.
std::string hotName(int k) {
    return "H" + std::to_string(1000000 + k) + ".xml";
}

// Tells a lock refusal from any other table error by its wording, so changing that message in the
// engine would make workers stop on an ordinary refusal.
bool isLockedError(const TableError& e) {
    return std::string(e.what()).find("locked by another user") != std::string::npos;
}

// Each worker fills its own in its own process; the numbers come back to the test as one line of
// text.
struct WorkerTally {
    int appends = 0, rewrites = 0, raises = 0, refusals = 0;
    double slowestRefusalMs = 0;
    double slowestEditMs = 0;  // an edit that waited out another's lock within the retry
};

// Raises the counter in FILCREATED of a hot record; false when another process holds it.
bool raiseHot(Table& table, int k, WorkerTally& tally) {
    if (!table.seek(hotName(k))) throw std::runtime_error("hot record lost: " + hotName(k));
    // Started after the seek, so the time covers only edit() and its wait for the record lock.
    const auto started = steady_clock::now();
    try {
        table.edit();
    } catch (const TableError& e) {
        // Any other error goes on to the caller and ends the worker, so it is not mistaken for a
        // busy record.
        if (!isLockedError(e)) throw;
        tally.slowestRefusalMs =
            std::max(tally.slowestRefusalMs,
                     duration<double, std::milli>(steady_clock::now() - started).count());
        ++tally.refusals;
        // The caller sleeps 1 ms and draws a counter again, perhaps the other one. A refusal thus
        // delays a raise but never drops it: each worker makes one raise per record.
        return false;
    }
    tally.slowestEditMs = std::max(
        tally.slowestEditMs, duration<double, std::milli>(steady_clock::now() - started).count());
    char text[16];
    // The value is read only after edit() has succeeded. If two workers both read 00000041 before
    // locking, both would write 00000042 and one raise would be lost.
    std::snprintf(text, sizeof text, "%08lu", std::stoul(table.fieldText("FILCREATED")) + 1);
    table.setFieldText("FILCREATED", text);
    table.post();
    ++tally.raises;
    return true;
}

// One workstation: appends its records, rewrites (key changed) one of its own after each and
// raises a hot counter; the final names go to a side file at the end.
void workstation(const std::filesystem::path& dir, int worker, int records,
                 const Reporter& report) {
    Table table("AdsFileLog");
    openFileLog(table, dir);
    // A fixed seed per worker (0, 7919, 15838, 23757) repeats its choices from run to run; how the
    // processes interleave still varies.
    std::mt19937 rng(unsigned(worker) * 7919u);
    std::vector<std::pair<uint32_t, LogName>> mine;
    WorkerTally tally;
    for (int i = 0; i < records; ++i) {
        // Worker 0 counts from 1000000 and worker 3 from 4000000, so names cannot clash while
        // records stays below 1000000.
        const LogName name{uint32_t(worker + 1) * 1000000u + uint32_t(i), 0};
        // The record number has to be kept: other workers append in between, so it does not follow
        // from i.
        mine.emplace_back(appendRecord(table, name), name);
        ++tally.appends;
        // A reference into the vector, so raising the version below also updates the list written
        // to the side file. It may pick the record just appended.
        auto& [recno, own] = mine[rng() % mine.size()];
        // The index still holds the old name, so this seek must come before the version is raised.
        if (!table.seek(own.text()) || table.recordNumber() != recno)
            throw std::runtime_error("seek lost " + own.text());
        ++own.version;
        rewriteCurrent(table, own);
        ++tally.rewrites;
        while (!raiseHot(table, int(rng() % kHot), tally)) std::this_thread::sleep_for(1ms);
    }
    // Written only after the loop, when each name has its final version.
    std::ofstream side(dir / ("worker-" + std::to_string(worker) + ".txt"));
    for (const auto& [recno, name] : mine) side << recno << " " << name.text() << "\n";
    // The order of these six numbers must match the sscanf in the test that reads them back.
    report.line(std::to_string(tally.appends) + " " + std::to_string(tally.rewrites) + " " +
                std::to_string(tally.raises) + " " + std::to_string(tally.refusals) + " " +
                std::to_string(tally.slowestRefusalMs) + " " + std::to_string(tally.slowestEditMs));
}

class Workstations : public ::testing::Test {
protected:
    void SetUp() override {
        makeFileLog(dir.path());
        Table table("AdsFileLog");
        openFileLog(table, dir.path());
        for (int k = 0; k < kHot; ++k) {
            table.append();
            table.setFieldText("FILENAME", hotName(k));
            // Eight digits, the same form raiseHot writes back.
            table.setFieldText("FILCREATED", "00000000");
            table.post();
        }
    }

    // recno -> FILENAME as the workers last wrote them.
    std::map<uint32_t, std::string> sideFiles() const {
        // A record number listed twice, in one side file or in two, means that two appends were
        // given the same record; the emplace below catches it.
        std::map<uint32_t, std::string> names;
        for (int w = 0; w < kWorkers; ++w) {
            std::ifstream in(dir.path() / ("worker-" + std::to_string(w) + ".txt"));
            uint32_t recno;
            std::string name;
            while (in >> recno >> name) EXPECT_TRUE(names.emplace(recno, name).second) << recno;
        }
        return names;
    }

    TempDir dir;
};

TEST_F(Workstations, FourProcessesAppendAndRewriteWithoutLosingOrTearingARecord) {
    const int records = countFromEnv("WORKSTATION_RECORDS", 2500);
    const auto started = steady_clock::now();
    // All the workers are started before the first is waited for, so that they compete for the
    // locks.
    std::vector<std::unique_ptr<Child>> children;
    for (int w = 0; w < kWorkers; ++w)
        children.push_back(std::make_unique<Child>(
            [&, w](const Reporter& report) { workstation(dir.path(), w, records, report); }));
    WorkerTally total;
    for (auto& child : children) {
        // A worker that threw should not exit with 0; its last line, if there is one, is shown
        // with the failure.
        ASSERT_EQ(child->wait(), 0) << (child->lines().empty() ? "" : child->lines().back());
        WorkerTally t;
        ASSERT_EQ(
            std::sscanf(child->lines().back().c_str(), "%d %d %d %d %lf %lf", &t.appends,
                        &t.rewrites, &t.raises, &t.refusals, &t.slowestRefusalMs, &t.slowestEditMs),
            6);
        // Counts are added up over the workers, while for the two times the slowest of any worker
        // is kept.
        total.appends += t.appends, total.rewrites += t.rewrites, total.raises += t.raises;
        total.refusals += t.refusals;
        total.slowestRefusalMs = std::max(total.slowestRefusalMs, t.slowestRefusalMs);
        total.slowestEditMs = std::max(total.slowestEditMs, t.slowestEditMs);
    }
    const double seconds = duration<double>(steady_clock::now() - started).count();

    const auto expected = sideFiles();
    ASSERT_EQ(expected.size(), size_t(kWorkers * records));
    const auto onDisk = readFileLog(dir.path());
    // With the default 2500 that is 4 * 2500 + 2 = 10002 records; a lost or doubled append changes
    // the number.
    ASSERT_EQ(onDisk.size(), size_t(kWorkers * records + kHot));
    unsigned long raised = 0;
    for (const auto& r : onDisk) {
        // Hot records carry only a name and a counter, so they skip the soundness test; their
        // counters are summed instead.
        if (r.recno <= kHot) {
            EXPECT_EQ(r.fileName, hotName(int(r.recno) - 1));
            raised += std::stoul(r.filCreated);
            continue;
        }
        EXPECT_TRUE(r.sound) << "torn record " << r.recno << ": " << r.fileName;
        const auto it = expected.find(r.recno);
        ASSERT_NE(it, expected.end()) << "record " << r.recno << " nobody appended";
        EXPECT_EQ(r.fileName, it->second) << "record " << r.recno;
    }
    // Compares the counters on disk with the raises the workers counted. Two raises that wrote the
    // same value would leave the sum one short.
    EXPECT_EQ(raised, unsigned(total.raises)) << "raises of the hot counters were lost";
    EXPECT_LT(total.slowestRefusalMs, 1000.0) << "a refusal waited";

    Table table("AdsFileLog");
    openFileLog(table, dir.path());
    const auto problems = table.check();
    EXPECT_TRUE(problems.empty()) << problems.front();
    // Seeks each final name and compares record numbers, so a key that points at the wrong record
    // is caught as well as a missing one.
    for (const auto& [recno, name] : expected) {
        ASSERT_TRUE(table.seek(name)) << name;
        ASSERT_EQ(table.recordNumber(), recno) << name;
    }
    std::printf(
        "[figure] workstations: %d processes, %d records each (%d appends, %d rewrites, "
        "%d raises of 2 shared counters) in %.1f s; all %zu records present and whole, "
        "no raise lost, index check clean, every key found; %d edits refused as locked "
        "(slowest refusal %.0f ms), slowest edit that got the lock %.0f ms\n",
        kWorkers, records, total.appends, total.rewrites, total.raises, seconds, expected.size(),
        total.refusals, total.slowestRefusalMs, total.slowestEditMs);
}

// What another process holds, and what this one tries meanwhile: refused with a clear error
// within the lock's short retry, and done once the other process is gone.
struct HeldLock {
    // Also selects the action in the test body and becomes the suffix of the test's name.
    const char* name;
    const char* file;      // the file whose lock byte is held
    uint64_t offset;       // the byte held (FILELOG has a structural index: new scheme)
    const char* expected;  // part of the error text
    double limitSeconds;   // the longest a refusal may take
};

class HeldByAnother : public ::testing::TestWithParam<HeldLock> {
protected:
    // Record 1 is the one whose byte the "record" case holds and whose name the test seeks.
    void SetUp() override {
        makeFileLog(dir.path());
        Table table("AdsFileLog");
        openFileLog(table, dir.path());
        appendRecord(table, LogName{1, 0});
    }
    TempDir dir;
};

TEST_P(HeldByAnother, IsRefusedAtOnceAndFreedWhenTheHolderDies) {
    const HeldLock& held = GetParam();
    // The lock is held in a process of its own, so that killing it frees the lock with no unlock
    // call.
    Child holder([&](const Reporter& report) {
        auto file = tables::io::openFile((dir.path() / held.file).string(),
                                         tables::io::OpenMode::ReadWrite);
        if (!file->tryLock(held.offset, 1, tables::io::LockKind::Exclusive))
            throw std::runtime_error("could not take the lock");
        report.line("holding");
        while (true) std::this_thread::sleep_for(1s);
    });
    // Waits at most 500 * 10 ms = 5 s for the holder to report; trying earlier could find the lock
    // still free.
    for (int i = 0; i < 500 && holder.lines().empty(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(holder.lines(), std::vector<std::string>{"holding"});

    const std::string first = LogName{1, 0}.text();
    const std::string what = held.name;
    Table table("AdsFileLog");
    // In the index case the open itself is what should be refused, so the table is left closed
    // until the attempt.
    if (what != "index") {
        openFileLog(table, dir.path());
        ASSERT_TRUE(table.seek(first));
        EXPECT_EQ(table.fieldText("FILENAME"), first) << "reads go on beside a lock";
    }
    // Run twice unchanged: once while the lock is held, where it must throw, and once after the
    // holder is gone, where it must succeed.
    const auto attempt = [&] {
        if (what == "record") rewriteCurrent(table, LogName{1, 1});
        if (what == "header") appendRecord(table, LogName{2, 0});
        if (what == "index") openFileLog(table, dir.path());  // reads the tag at once
    };
    const auto started = steady_clock::now();
    try {
        attempt();
        ADD_FAILURE() << "not refused";
    } catch (const TableError& e) {
        EXPECT_NE(std::string(e.what()).find(held.expected), std::string::npos) << e.what();
        // The message must also name the table, so the user can tell which file is busy.
        EXPECT_NE(std::string(e.what()).find("FILELOG"), std::string::npos) << e.what();
    }
    EXPECT_LT(duration<double>(steady_clock::now() - started).count(), held.limitSeconds);
    // A refused post can leave the table in the middle of an edit or append; cancelling it lets
    // the second attempt start afresh.
    if (table.active()) table.cancel();

    // The system drops a process's file locks when it dies, even by a kill.
    holder.kill();
    if (what != "index") {
        // Goes back to record 1, since rewriteCurrent works on the current record and the refused
        // attempt may have left the table elsewhere.
        ASSERT_TRUE(table.seek(first));
    }
    EXPECT_NO_THROW(attempt());
    const auto problems = table.check();
    EXPECT_TRUE(problems.empty()) << problems.front();
}

// The record case holds the byte just below the header's, which belongs to record 1. The time
// limits differ by lock: 1 s for a record, 5 s for the header and 8 s for the index.
INSTANTIATE_TEST_SUITE_P(
    Locks, HeldByAnother,
    ::testing::Values(HeldLock{"record", "FILELOG.DBF", tables::kNewSchemeHeaderLock - 1,
                               "locked by another user", 1.0},
                      HeldLock{"header", "FILELOG.DBF", tables::kNewSchemeHeaderLock,
                               "locked by another user", 5.0},
                      HeldLock{"index", "FILELOG.CDX", 0x7FFFFFFE, "locked by another user", 8.0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kvd::testing
