// A child process appends and rewrites file-log records through the engine (tag FILENAME) and
// is killed with SIGKILL at a random moment, again and again on the same table. After each kill
// the table opens as the programs open it (settling what the kill left, never rebuilding);
// the check passes; every post that returned before the kill is there exactly once and whole;
// the index finds each record.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "Child.h"
#include "FileLogRecords.h"
#include "TableError.h"
#include "TempDir.h"

namespace kvd::testing {
namespace {

using tables::Table;

struct Posted {
    uint32_t recno;
    LogName name;
};

// The child: appends new records and rewrites (key changed) ones it knows, reporting each post
// after it returned as "A|E <recno> <FILENAME>".
void appendAndRewrite(const std::filesystem::path& dir, std::vector<Posted> known, uint32_t nextId,
                      unsigned seed, const Reporter& report) {
    Table table("AdsFileLog");
    openFileLog(table, dir);
    std::mt19937 rng(seed);
    while (true) {
        if (known.empty() || rng() % 2) {
            const LogName name{nextId++, 0};
            const uint32_t recno = appendRecord(table, name);
            report.line("A " + std::to_string(recno) + " " + name.text());
            known.push_back({recno, name});
        } else {
            Posted& p = known[rng() % known.size()];
            if (!table.seek(p.name.text()) || table.recordNumber() != p.recno)
                throw std::runtime_error("seek lost " + p.name.text());
            ++p.name.version;
            rewriteCurrent(table, p.name);
            report.line("E " + std::to_string(p.recno) + " " + p.name.text());
        }
    }
}

struct Tally {
    int kills = 0;
    int settled = 0;       // kills after which the open settled something the kill left
    int openAppends = 0;   // an append under way at the kill that reached the table
    int openRewrites = 0;  // a rewrite under way at the kill that reached the table
    int posts = 0;
};

class TableCrash : public ::testing::Test {
protected:
    void SetUp() override { makeFileLog(dir.path()); }

    std::vector<Posted> knownList() const {
        std::vector<Posted> list;
        for (const auto& [recno, name] : model) list.push_back({recno, name});
        return list;
    }

    void takeReports(const std::vector<std::string>& lines) {
        for (const auto& line : lines) {
            ASSERT_NE(line.rfind("error:", 0), 0u) << "the child failed: " << line;
            std::istringstream in(line);
            char kind = 0;
            uint32_t recno = 0;
            std::string text;
            in >> kind >> recno >> text;
            const auto name = LogName::parse(text);
            ASSERT_TRUE(name) << line;
            if (kind == 'A') {
                ASSERT_EQ(model.count(recno), 0u) << "two appends got record " << recno;
            }
            model[recno] = *name;
            nextId = std::max(nextId, name->id + 1);
            ++tally.posts;
        }
    }

    // Compares the table with the posts that returned; a post under way may have landed.
    void compareWithModel() {
        const auto records = readFileLog(dir.path());
        std::set<uint32_t> ids;
        bool openPostSeen = false;
        for (const auto& r : records) {
            ASSERT_TRUE(r.sound) << "torn record " << r.recno << ": " << r.fileName;
            const auto name = *LogName::parse(r.fileName);
            ASSERT_TRUE(ids.insert(name.id).second) << "record " << name.id << " twice";
            const auto it = model.find(r.recno);
            if (it != model.end() && it->second.id == name.id && it->second.version == name.version)
                continue;
            ASSERT_FALSE(openPostSeen) << "more than one post under way at record " << r.recno;
            openPostSeen = true;
            if (it == model.end()) {
                ASSERT_EQ(r.recno, model.empty() ? 1u : model.rbegin()->first + 1);
                ASSERT_GE(name.id, nextId) << "an old record came back at " << r.recno;
                ++tally.openAppends;
            } else {
                ASSERT_EQ(name.id, it->second.id) << "record " << r.recno << " changed hands";
                ASSERT_EQ(name.version, it->second.version + 1) << "record " << r.recno;
                ++tally.openRewrites;
            }
            model[r.recno] = name;
            nextId = std::max(nextId, name.id + 1);
        }
        ASSERT_EQ(records.size(), model.size()) << "posted records are missing";
    }

    void openAndCheck() {
        Table table("AdsFileLog");
        openFileLog(table, dir.path());
        if (!table.settled().empty()) ++tally.settled;
        const auto problems = table.check();
        std::string all;
        for (const auto& p : problems) all += p + "\n";
        ASSERT_TRUE(problems.empty()) << "after the open:\n" << all;
    }

    // Every record touched lately, and a sample of the rest, found through the index.
    void seekSome(std::mt19937& rng) {
        Table table("AdsFileLog");
        openFileLog(table, dir.path());
        auto it = model.rbegin();
        for (int i = 0; i < 40 && it != model.rend(); ++i, ++it) expectFound(table, it->first);
        for (int i = 0; i < 20 && !model.empty(); ++i) {
            auto pick = model.begin();
            std::advance(pick, rng() % model.size());
            expectFound(table, pick->first);
        }
    }

    void expectFound(Table& table, uint32_t recno) {
        const std::string text = model[recno].text();
        ASSERT_TRUE(table.seek(text)) << text;
        ASSERT_EQ(table.recordNumber(), recno) << text;
    }

    TempDir dir;
    std::map<uint32_t, LogName> model;
    uint32_t nextId = 1;
    Tally tally;
};

TEST_F(TableCrash, KilledDuringPostsLosesNothingAndTheNextOpenSettles) {
    const int kills = countFromEnv("CRASH_KILLS", 200);
    std::mt19937 rng(20260307);
    for (int k = 0; k < kills; ++k) {
        {
            Child child([&, known = knownList(), start = nextId,
                         seed = unsigned(rng())](const Reporter& report) {
                appendAndRewrite(dir.path(), known, start, seed, report);
            });
            std::this_thread::sleep_for(std::chrono::microseconds(500 + rng() % 60000));
            child.kill();
            ++tally.kills;
            ASSERT_NO_FATAL_FAILURE(takeReports(child.lines())) << "kill " << k;
        }
        ASSERT_NO_FATAL_FAILURE(openAndCheck()) << "kill " << k;
        ASSERT_NO_FATAL_FAILURE(compareWithModel()) << "kill " << k;
        ASSERT_NO_FATAL_FAILURE(seekSome(rng)) << "kill " << k;
    }
    std::printf(
        "[figure] filelog-crash: %d kills, %d posts acknowledged, %zu records; none lost, "
        "duplicated or torn; %d appends and %d rewrites under way at the kill landed "
        "whole; the next open settled what %d kills left, and every check after it was clean\n",
        tally.kills, tally.posts, model.size(), tally.openAppends, tally.openRewrites,
        tally.settled);
}

}  // namespace
}  // namespace kvd::testing
