// Every state a crash can leave, rebuilt from the recorded writes of real workloads through the
// engine's file seam: each prefix of the writes, truncates and syncs (a kill at any system
// call) and a seeded sample of power cuts (the last synced image of each file plus any subset
// of the 512-byte blocks written since, the machine restarted). Four workloads: batched
// appends, the Copy's log, a key-changing edit and a rebuild. Each state is opened as the programs open it, then
// checked: the engine's check is clean, a reader that counts records by the file's size finds
// every record whole, and every acknowledged name is found by a seek, exactly once in the file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "DbfCreate.h"
#include "FieldList.h"
#include "FileLogRecords.h"
#include "OtherEngine.h"
#include "RecordedWrites.h"
#include "TableError.h"
#include "TableFiles.h"
#include "TempDir.h"
#include "io/File.h"

namespace kvd::testing {
namespace {

using tables::Table;
namespace io = tables::io;

// Each file as its last sync left it, plus a random subset of the blocks written since.
Image powerCutAt(const Image& start, const std::vector<Op>& ops, size_t k, std::mt19937& rng) {
    Image current = start, synced = start;
    std::map<std::string, std::vector<Op>> since;
    for (size_t i = 0; i < k; ++i) {
        const Op& op = ops[i];
        apply(current[op.name], op);
        if (op.kind == Op::Sync) {
            synced[op.name] = current[op.name];
            since[op.name].clear();
        } else {
            since[op.name].push_back(op);
        }
    }
    Image cut = synced;
    // A file made since the folder's last flush may lose its name.
    std::set<std::string> unnamed;
    for (size_t i = 0; i < k; ++i) {
        if (ops[i].kind == Op::Create && !start.count(ops[i].name)) unnamed.insert(ops[i].name);
        if (ops[i].kind == Op::SyncFolder) unnamed.clear();
    }
    for (const auto& name : unnamed) {
        if (rng() % 2) {
            cut.erase(name);
            since.erase(name);
        }
    }
    for (const auto& [name, pending] : since) {
        for (const Op& op : pending) {
            if (op.kind == Op::Truncate) {
                if (rng() % 2) apply(cut[name], op);
                continue;
            }
            for (uint64_t at = op.offset / 512 * 512; at < op.offset + op.bytes.size(); at += 512) {
                if (rng() % 2) continue;
                const uint64_t from = std::max(at, op.offset);
                const uint64_t to = std::min<uint64_t>(at + 512, op.offset + op.bytes.size());
                apply(cut[name],
                      {Op::Write, name, from, op.bytes.substr(from - op.offset, to - from)});
            }
        }
    }
    return cut;
}

// Fixed states that a random sample may miss: each flush of the journal (its seal among them)
// cut short with exactly one 512-byte block of what it was to flush lost, all else on disk.
std::vector<std::pair<size_t, Image>> oneJournalBlockLost(const Image& start,
                                                          const std::vector<Op>& ops) {
    std::vector<std::pair<size_t, Image>> states;
    size_t since = 0;  // the first operation after the journal's last flush
    for (size_t i = 0; i < ops.size(); ++i) {
        if (ops[i].kind != Op::Sync || ops[i].name != "FILELOG.JNL") continue;
        for (size_t w = since; w < i; ++w) {
            const Op& op = ops[w];
            if (op.kind != Op::Write || op.name != "FILELOG.JNL") continue;
            for (uint64_t at = op.offset / 512 * 512; at < op.offset + op.bytes.size(); at += 512) {
                Image image = start;
                for (size_t j = 0; j < i; ++j) {
                    if (j != w) {
                        apply(image[ops[j].name], ops[j]);
                        continue;
                    }
                    const uint64_t from = std::max(at, op.offset);
                    const uint64_t to = std::min<uint64_t>(at + 512, op.offset + op.bytes.size());
                    std::string& bytes = image[op.name];
                    const std::string kept =
                        bytes.size() > from ? bytes.substr(from, to - from) : std::string();
                    apply(bytes, op);
                    std::string lost = kept;
                    lost.resize(to - from, '\0');
                    bytes.replace(from, to - from, lost);
                }
                states.push_back({i, std::move(image)});
            }
        }
        since = i + 1;
    }
    return states;
}

// Names by the number of recorded operations after which their post had returned.
struct Acknowledged {
    std::vector<std::pair<size_t, std::string>> names;
    std::set<std::string> upTo(size_t k) const {
        std::set<std::string> done;
        for (const auto& [at, name] : names)
            if (at <= k) done.insert(name);
        return done;
    }
};

struct Tally {
    int states = 0;
    int settled = 0;
};

// What any of our programs sees at its next open, and what a reader counting by size sees.
void expectSound(const std::filesystem::path& dir, const std::set<std::string>& acknowledged,
                 Tally& tally) {
    ++tally.states;
    Table log("AdsFileLog");
    ASSERT_NO_THROW(openFileLog(log, dir));
    if (!log.settled().empty()) ++tally.settled;
    const auto problems = log.check();
    ASSERT_TRUE(problems.empty()) << problems.front();
    std::map<std::string, int> inFile;
    const std::string bytes = readWholeFile(dir / "FILELOG.DBF");
    const size_t headerLength = uint8_t(bytes[8]) | uint8_t(bytes[9]) << 8;
    const size_t recordLength = uint8_t(bytes[10]) | uint8_t(bytes[11]) << 8;
    for (const auto& r : readFileLog(dir)) {
        ASSERT_TRUE(r.sound) << "torn record " << r.recno;
        ++inFile[r.fileName];
    }
    const uint32_t counted = uint8_t(bytes[4]) | uint8_t(bytes[5]) << 8 | uint8_t(bytes[6]) << 16 |
                             uint32_t(uint8_t(bytes[7])) << 24;
    ASSERT_EQ((bytes.size() - headerLength) / recordLength, counted)
        << "a reader counting by size sees records the header does not";
    for (const auto& name : acknowledged) {
        ASSERT_EQ(inFile[name], 1) << name;
        ASSERT_TRUE(log.seek(name)) << name;
    }
    for (const auto& [name, n] : inFile) ASSERT_EQ(n, 1) << name << " logged twice";
}

class CrashStates : public ::testing::Test {
protected:
    void SetUp() override {
        makeFileLog(work.path());
        Table log("AdsFileLog");
        openFileLog(log, work.path());
        for (uint32_t id = 1; id <= 40; ++id) appendRecord(log, {id, 0});
        for (uint32_t id = 1; id <= 40; ++id) seeded.insert(LogName{id, 0}.text());
    }

    // Runs the workload through a recording opener, then tries its crash states; after each
    // crash, before our next open, the other engine's step (when given) writes what it names.
    using OtherStep = std::function<std::set<std::string>(const std::filesystem::path&)>;
    void tryEveryState(const std::function<void(Table&, Acknowledged&, RecordingFiles&)>& work_,
                       int powerCuts, const OtherStep& other = {}) {
        const Image start = imageOf(work.path());
        RecordingFiles files;
        Acknowledged acked;
        {
            Table log("AdsFileLog");
            log.setFileOpener(files);
            openFileLog(log, work.path());
            work_(log, acked, files);
        }
        Tally tally;
        const auto expectSoundAfter = [&](size_t k) {
            auto names = acked.upTo(k);
            names.insert(seeded.begin(), seeded.end());
            if (other) {
                const auto theirs = other(state.path());
                names.insert(theirs.begin(), theirs.end());
            }
            expectSound(state.path(), names, tally);
        };
        for (size_t k = 0; k <= files.ops.size(); ++k) {
            writeImage(state.path(), killedAt(start, files.ops, k));
            ASSERT_NO_FATAL_FAILURE(expectSoundAfter(k)) << "killed at " << k;
        }
        for (const auto& [k, image] : oneJournalBlockLost(start, files.ops)) {
            writeImage(state.path(), image);
            ASSERT_NO_FATAL_FAILURE(expectSoundAfter(k))
                << "a block of the journal's flush before operation " << k << " lost";
        }
        const unsigned seed =
            unsigned(std::strtoul(std::getenv("CRASH_SEED") ?: "20261219", nullptr, 10));
        std::mt19937 rng(seed);
        for (int i = 0; i < powerCuts; ++i) {
            const size_t k = rng() % (files.ops.size() + 1);
            writeImage(state.path(), powerCutAt(start, files.ops, k, rng));
            ASSERT_NO_FATAL_FAILURE(expectSoundAfter(k))
                << "power cut after " << k << " (seed " << seed << ", cut " << i << ")";
        }
        std::printf(
            "[figure] crash-states %s: %zu recorded operations, %d states (%d power "
            "cuts, seed %u); the next open settled %d; none lost an acknowledged name, "
            "logged one twice or failed the check\n",
            testName().c_str(), files.ops.size(), tally.states, powerCuts, seed, tally.settled);
    }

    static std::string testName() {
        return ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }

    static int powerCuts() {
        const char* n = std::getenv("POWER_CUTS");
        return n ? std::atoi(n) : 100;
    }

    TempDir work, state;
    std::set<std::string> seeded;
};

// kvdtables append's way: batches of rows, each acknowledged when its batch ended.
TEST_F(CrashStates, AppendsInBatches) {
    tryEveryState(
        [](Table& log, Acknowledged& acked, RecordingFiles& files) {
            uint32_t id = 100;
            for (int batch = 0; batch < 3; ++batch) {
                std::vector<std::string> names;
                log.beginBatch();
                for (int i = 0; i < 40; ++i) {
                    const LogName name{id++, 0};
                    appendRecord(log, name);
                    names.push_back(name.text());
                }
                log.endBatch();
                for (const auto& n : names) acked.names.push_back({files.ops.size(), n});
            }
        },
        powerCuts());
}

// The Copy's log: a lookup of each name, a rewrite when found, an append when not, one batch.
TEST_F(CrashStates, TheCopysLog) {
    tryEveryState(
        [](Table& log, Acknowledged& acked, RecordingFiles& files) {
            // Record 8 lies across two 512-byte blocks: its rewrite goes through the journal.
            const std::vector<LogName> rows{{3, 0}, {200, 0}, {17, 0}, {8, 0}, {201, 0}};
            log.beginBatch();
            for (const auto& name : rows) {
                if (log.seek(name.text()))
                    rewriteCurrent(log, name);
                else
                    appendRecord(log, name);
            }
            log.endBatch();
            for (const auto& name : rows) acked.names.push_back({files.ops.size(), name.text()});
        },
        powerCuts());
}

// An edit that changes the key: the old name must go, the new one be found.
TEST_F(CrashStates, AKeyChangingEdit) {
    seeded.erase(LogName{9, 0}.text());
    tryEveryState(
        [](Table& log, Acknowledged& acked, RecordingFiles& files) {
            ASSERT_TRUE(log.seek(LogName{9, 0}.text()));
            rewriteCurrent(log, {9, 1});
            acked.names.push_back({files.ops.size(), LogName{9, 1}.text()});
        },
        powerCuts());
}

// kvdtables reindex's way: the table held exclusively and every tag rebuilt in place.
TEST_F(CrashStates, ARebuild) {
    tryEveryState(
        [](Table& log, Acknowledged&, RecordingFiles& files) {
            log.close();
            Table alone("AdsFileLog");
            alone.setFileOpener(files);
            alone.setDatabaseName(log.databaseName());
            alone.setTableName("FILELOG.DBF");
            alone.setExclusive(true);
            alone.open();
            alone.reindex();
        },
        powerCuts());
}

// The settings record (537 bytes, across two 512-byte blocks) saved with new folders: after a
// kill at every operation and a power cut keeping any subset of the blocks written since each
// file's last flush, the next open leaves the record exactly as it was or as it was saved.
TEST(SettingsCrash, ASaveLeavesTheOldRecordOrTheNewOne) {
    TempDir work, state;
    const auto settings = [](const std::string& folder) {
        return std::map<std::string, std::string>{{"LOCCODE", "QMR"},
                                                  {"PMS", "OnQ"},
                                                  {"COPYFROM", folder + "/src/"},
                                                  {"COPYTO", folder + folder + "/dst/"}};
    };
    tables::NewTable layout;
    layout.fields = tables::parseFieldList(
        "LOCCODE C(10), PMS C(10), LASTCOPY D, COPYFROM C(120), COPYTO C(120)");
    layout.fields.back().length = 254;  // COPYTO's text reaches into the record's second block
    tables::createTable((work.path() / "RNQSYS.DBF").string(), layout);
    const auto open = [](Table& t, const std::filesystem::path& dir, io::FileOpener* files) {
        if (files) t.setFileOpener(*files);
        t.setDatabaseName(dir.string());
        t.setTableName("RNQSYS.DBF");
        t.open();
    };
    const auto fill = [](Table& t, const std::map<std::string, std::string>& values) {
        for (const auto& [field, value] : values) t.setFieldText(field, value);
        t.post();
    };
    {
        Table t("AdsRNQSys");
        open(t, work.path(), nullptr);
        t.append();
        fill(t, settings(std::string(100, 'o')));
    }
    const Image start = imageOf(work.path());
    RecordingFiles files;
    {
        Table t("AdsRNQSys");
        open(t, work.path(), &files);
        t.edit();
        fill(t, settings(std::string(100, 'n')));
    }
    const auto expectOldOrNew = [&](const std::string& where) {
        Table t("AdsRNQSys");
        ASSERT_NO_THROW(open(t, state.path(), nullptr)) << where;
        const std::string from = t.fieldText("COPYFROM"), to = t.fieldText("COPYTO");
        const bool old = from == settings(std::string(100, 'o')).at("COPYFROM") &&
                         to == settings(std::string(100, 'o')).at("COPYTO");
        const bool saved = from == settings(std::string(100, 'n')).at("COPYFROM") &&
                           to == settings(std::string(100, 'n')).at("COPYTO");
        EXPECT_TRUE(old || saved) << where << ": " << from << " / " << to;
    };
    int states = 0;
    for (size_t k = 0; k <= files.ops.size(); ++k, ++states) {
        writeImage(state.path(), killedAt(start, files.ops, k));
        expectOldOrNew("killed at " + std::to_string(k));
    }
    std::mt19937 rng(20270104);
    for (size_t k = 0; k <= files.ops.size(); ++k) {
        for (int cut = 0; cut < 16; ++cut, ++states) {
            writeImage(state.path(), powerCutAt(start, files.ops, k, rng));
            expectOldOrNew("power cut after " + std::to_string(k));
        }
    }
    std::printf(
        "[figure] crash-states SettingsSave: %zu recorded operations, %d states; every "
        "one left the old record or the new one\n",
        files.ops.size(), states);
}

// What another xBase engine does between our crash and our next open, the way such engines
// write: a shared append that moves the index's change counter, an exclusive one that does not,
// and a REINDEX that resets it to 0 followed by shared appends that count it up again.
struct OtherWriter {
    const char* name;
    std::function<std::set<std::string>(const std::filesystem::path&)> step;
};

std::set<std::string> otherAppends(const std::filesystem::path& dir, other::Share share, int n) {
    std::set<std::string> names;
    for (int i = 0; i < n; ++i) {
        const std::string name = LogName{900u + uint32_t(i), 0}.text();
        other::append(dir, name, share);
        names.insert(name);
    }
    return names;
}

const OtherWriter kOtherWriters[] = {
    {"SharedAppends", [](const auto& dir) { return otherAppends(dir, other::Share::Shared, 2); }},
    {"ExclusiveAppends",
     [](const auto& dir) { return otherAppends(dir, other::Share::Exclusive, 2); }},
    {"ReindexThenAppends",
     [](const auto& dir) {
         other::reindex(dir);
         return otherAppends(dir, other::Share::Shared, 3);
     }},
};

class CrashThenOtherEngine : public CrashStates,
                             public ::testing::WithParamInterface<OtherWriter> {};

// The append kvdtables makes, killed or cut anywhere, then the other engine: our next open
// never writes an old page over theirs, and nothing of either side is lost or doubled.
TEST_P(CrashThenOtherEngine, AppendsInBatchesThenTheirWrites) {
    tryEveryState(
        [](Table& log, Acknowledged& acked, RecordingFiles& files) {
            uint32_t id = 100;
            for (int batch = 0; batch < 2; ++batch) {
                std::vector<std::string> names;
                log.beginBatch();
                for (int i = 0; i < 30; ++i) {
                    const LogName name{id++, 0};
                    appendRecord(log, name);
                    names.push_back(name.text());
                }
                log.endBatch();
                for (const auto& n : names) acked.names.push_back({files.ops.size(), n});
            }
        },
        powerCuts() / 4, GetParam().step);
}

INSTANTIATE_TEST_SUITE_P(Writers, CrashThenOtherEngine, ::testing::ValuesIn(kOtherWriters),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kvd::testing
