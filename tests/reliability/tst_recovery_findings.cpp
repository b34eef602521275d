// States the field met, rebuilt on real files: a group of ours stopped at a chosen write (the
// journal's seal, the records' flush, a power cut that lost the index's header page), then what
// another xBase engine wrote before our next open, or a journal beside the table that is not the
// table's own. Our next open must keep every write of both programs, never replay an old page
// over a newer one, and leave an index both engines' checks find sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "FileLogRecords.h"
#include "OtherEngine.h"
#include "RecordedWrites.h"
#include "TableError.h"
#include "TableFiles.h"
#include "TempDir.h"
#include "io/File.h"

namespace kvd::testing {
namespace {

namespace fs = std::filesystem;
namespace io = tables::io;
using other::Share;
using tables::Table;

constexpr const char* kTable = "FILELOG.DBF";
constexpr const char* kIndex = "FILELOG.CDX";
constexpr const char* kJournal = "FILELOG.JNL";

// One batch of our appends, run through the recording opener: the folder before it and every
// write it made, so that any stop can be rebuilt.
struct RecordedBatch {
    Image start;
    std::vector<Op> ops;
    std::vector<std::string> names;

    Image killedAt(size_t k) const {
        Image image = start;
        for (size_t i = 0; i < k; ++i) apply(image[ops[i].name], ops[i]);
        return image;
    }
    // The op after the first flush of `file` for which `when` holds of the image then.
    size_t afterSyncOf(const std::string& file,
                       const std::function<bool(const Image&)>& when = {}) const {
        Image image = start;
        for (size_t i = 0; i < ops.size(); ++i) {
            apply(image[ops[i].name], ops[i]);
            if (ops[i].kind == Op::Sync && ops[i].name == file && (!when || when(image)))
                return i + 1;
        }
        ADD_FAILURE() << "no flush of " << file << " in the recorded batch";
        return ops.size();
    }
    bool writesTo(const std::string& file, size_t from, size_t to) const {
        return writesBelow(file, UINT64_MAX, from, to);
    }
    // Writes that reach below end (pages past it, new ones nobody points at, may come first).
    bool writesBelow(const std::string& file, uint64_t end, size_t from, size_t to) const {
        for (size_t i = from; i < to; ++i)
            if (ops[i].kind == Op::Write && ops[i].name == file && ops[i].offset < end) return true;
        return false;
    }
};

RecordedBatch recordBatch(const fs::path& dir, const std::vector<LogName>& rows) {
    RecordedBatch run;
    run.start = imageOf(dir);
    RecordingFiles files;
    {
        Table log("AdsFileLog");
        log.setFileOpener(files);
        openFileLog(log, dir);
        log.beginBatch();
        for (const auto& name : rows) {
            appendRecord(log, name);
            run.names.push_back(name.text());
        }
        log.endBatch();
    }
    run.ops = std::move(files.ops);
    return run;
}

// ---- the journal's frames (tables/journal/Journal.h) ---------------------------------------

struct Frame {
    char kind;
    size_t at;  // of its first byte
    uint32_t length;
};

uint32_t le32(const std::string& s, size_t at) {
    return le32At(s, at);
}

void putLe32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = char(v >> (8 * i));
}

// Frames as laid out, whatever their checks say.
std::vector<Frame> framesOf(const std::string& journal) {
    std::vector<Frame> frames;
    for (size_t at = 0; at + 13 <= journal.size();) {
        const uint32_t n = le32(journal, at + 1);
        if (at + 13 + uint64_t(n) > journal.size()) break;
        frames.push_back({journal[at], at, n});
        at += 13 + n;
    }
    return frames;
}

bool sealed(const Image& image) {
    const auto it = image.find(kJournal);
    if (it == image.end()) return false;
    bool pages = false;
    for (const auto& f : framesOf(it->second)) {
        pages = pages || f.kind == 'P';
        if (f.kind == 'S' && pages) return true;
    }
    return false;
}

// Written from the zlib polynomial alone, so the test does not lean on the engine's own.
uint32_t zlibCrc32(std::string_view bytes) {
    uint32_t c = 0xFFFFFFFFu;
    for (const unsigned char b : bytes) {
        c ^= b;
        for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return ~c;
}

uint32_t storedCrc(const std::string& journal, const Frame& f) {
    return le32(journal, f.at + 9 + f.length);
}

void resealFrame(std::string& journal, const Frame& f) {
    putLe32(journal, f.at + 9 + f.length,
            zlibCrc32(std::string_view(journal).substr(f.at, 9 + f.length)));
}

// ---- what every state must come to ----------------------------------------------------------

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

std::set<std::string> namesOf(uint32_t first, uint32_t count) {
    std::set<std::string> names;
    for (uint32_t id = first; id < first + count; ++id) names.insert(LogName{id, 0}.text());
    return names;
}

// A new file log in dir holding `count` records from id `first`, appended in one batch; in
// id order, or shuffled as names arrive from the field (a tree that no packed rebuild repeats).
void seedFileLog(const fs::path& dir, uint32_t first, uint32_t count, bool shuffled = false) {
    makeFileLog(dir);
    makeTable(dir / "RNQSYS.DBF", "LASTCOPY D, BACKUPDIR C(60)");
    std::vector<uint32_t> ids;
    for (uint32_t id = first; id < first + count; ++id) ids.push_back(id);
    if (shuffled) std::shuffle(ids.begin(), ids.end(), std::mt19937(20261219));
    Table log("AdsFileLog");
    openFileLog(log, dir);
    log.beginBatch();
    for (const uint32_t id : ids) appendRecord(log, {id, 0});
    log.endBatch();
}

std::vector<LogName> rowsOf(uint32_t first, uint32_t count) {
    std::vector<LogName> rows;
    for (uint32_t id = first; id < first + count; ++id) rows.push_back({id, 0});
    return rows;
}

struct Sound {
    uint32_t records = 0;
};

// Both engines' checks clean; every record in the file found by a seek on its own number, each
// name once; `present` all there, `gone` found nowhere. Records whose name another engine's
// rename wrote keep the old check field, so only the others are judged whole.
void expectSound(const fs::path& dir, const std::set<std::string>& present,
                 const std::set<std::string>& gone, Sound* sound = nullptr) {
    Table log("AdsFileLog");
    openFileLog(log, dir);
    const auto problems = log.check();
    ASSERT_EQ(joined(problems), "");
    std::map<std::string, int> inFile;
    const auto records = readFileLog(dir);
    for (const auto& r : records) {
        ASSERT_NE(r.recno, 0u) << "records the walk does not see";
        ++inFile[r.fileName];
        if (LogName::parse(r.fileName)) {
            EXPECT_TRUE(r.sound) << "torn record " << r.recno;
        }
        ASSERT_TRUE(log.seek(r.fileName)) << r.fileName << " (record " << r.recno << ")";
        EXPECT_EQ(log.recordNumber(), r.recno) << r.fileName;
    }
    for (const auto& [name, n] : inFile) EXPECT_EQ(n, 1) << name << " logged " << n << " times";
    for (const auto& name : present) EXPECT_EQ(inFile[name], 1) << name << " lost";
    for (const auto& name : gone) {
        EXPECT_FALSE(log.seek(name)) << name << " still found";
        EXPECT_EQ(inFile.count(name), 0u) << name << " still in the table";
    }
    if (sound) sound->records = uint32_t(records.size());
    log.close();
    EXPECT_EQ(joined(other::check(dir)), "");
}

// The Copy's way with the log: each name looked up, appended only when not found, one batch.
void copyLikeBatch(const fs::path& dir, const std::vector<std::string>& names) {
    Table log("AdsFileLog");
    openFileLog(log, dir);
    log.beginBatch();
    for (const auto& text : names) {
        if (log.seek(text)) continue;
        const auto name = LogName::parse(text);
        ASSERT_TRUE(name) << text;
        appendRecord(log, *name);
    }
    log.endBatch();
}

std::string settledText(const Table& log) {
    return joined(log.settled());
}

// ---- a stop of ours, then the other engine, then our next open -------------------------------

enum class Stop {
    AtTheSeal,          // the journal sealed and flushed, the index not yet written
    HeaderPageLost,     // a power cut: every index page written but the file header's
    AfterRecordsFlush,  // the records flushed, nothing of the index in the journal
};

const char* stopName(Stop stop) {
    switch (stop) {
        case Stop::AtTheSeal:
            return "killed at the seal";
        case Stop::HeaderPageLost:
            return "power cut, the index's header page as before";
        case Stop::AfterRecordsFlush:
            return "killed after the records' flush";
    }
    return "";
}

// What the other engine wrote: names it put in, names it took out.
struct Written {
    std::set<std::string> added, removed;
};

struct AfterStop {
    const char* name;
    uint32_t seeded;  // records before our batch, shuffled when more than a few dozen
    uint32_t batch;   // appends in the batch that is stopped
    Stop stop;
    bool journalDeleted;
    std::function<Written(const fs::path&)> other;
};

// A rename that takes the key from the first leaf to the last, past our batch's keys, so that
// it writes leaves our update wrote too.
Written renameRecord(const fs::path& dir, uint32_t recno, Share share) {
    const std::string from = LogName{recno, 0}.text();
    const std::string to = "Z-renamed-" + std::to_string(recno) + ".xml";
    const uint32_t counter = other::counter(dir);
    other::rename(dir, recno, to, share);
    EXPECT_EQ(other::counter(dir), share == Share::Shared ? counter + 1 : counter)
        << "the other engine's counter, as the state needs it";
    return {{to}, {from}};
}

Written otherAppends(const fs::path& dir, int n) {
    Written w;
    for (int i = 0; i < n; ++i) {
        const std::string name = LogName{90000u + uint32_t(i), 0}.text();
        other::append(dir, name, Share::Shared);
        w.added.insert(name);
    }
    return w;
}

const AfterStop kAfterStops[] = {
    {"ExclusiveRenameAfterAKillAtTheSealStands", 40, 10, Stop::AtTheSeal, false,
     [](const fs::path& dir) { return renameRecord(dir, 2, Share::Exclusive); }},
    {"SharedRenameAfterAPowerCutLostOurCounterMoveStands", 40, 10, Stop::HeaderPageLost, false,
     [](const fs::path& dir) { return renameRecord(dir, 2, Share::Shared); }},
    {"ReindexThenTwoSharedRenamesAfterAKillAtTheSealStand", 40, 10, Stop::AtTheSeal, false,
     [](const fs::path& dir) {
         other::reindex(dir);
         EXPECT_EQ(other::counter(dir), 0u);
         Written w = renameRecord(dir, 2, Share::Shared);
         const Written second = renameRecord(dir, 5, Share::Shared);
         w.added.insert(second.added.begin(), second.added.end());
         w.removed.insert(second.removed.begin(), second.removed.end());
         return w;
     }},
    {"ReindexThenSevenAppendsOnALargeLogAfterAKillAtTheSealLoseNothing", 3000, 40, Stop::AtTheSeal,
     false,
     [](const fs::path& dir) {
         other::reindex(dir);
         return otherAppends(dir, 7);
     }},
    {"SharedAppendAfterAKillAtTheSealWithTheJournalDeletedLeavesNoRecordUnkeyed", 40, 10,
     Stop::AtTheSeal, true, [](const fs::path& dir) { return otherAppends(dir, 1); }},
    {"RecordsFlushedBeforeAKillAreTakenInAndKeyed", 40, 10, Stop::AfterRecordsFlush, false,
     [](const fs::path&) { return Written{}; }},
};

class AfterOurStop : public ::testing::TestWithParam<AfterStop> {};

TEST_P(AfterOurStop, BothProgramsWritesStandAndNothingIsLoggedTwice) {
    const AfterStop& c = GetParam();
    TempDir dir;
    seedFileLog(dir.path(), 1, c.seeded, c.seeded > 100);
    const RecordedBatch run = recordBatch(dir.path(), rowsOf(50000, c.batch));
    const uint32_t ourCounter = other::counter(dir.path());  // what our whole update wrote

    const size_t seal = run.afterSyncOf(kJournal, sealed);
    ASSERT_FALSE(run.writesBelow(kIndex, run.start.at(kIndex).size(), 0, seal))
        << "the index's old pages written before the seal";
    ASSERT_TRUE(run.writesTo(kIndex, seal, run.ops.size()));
    size_t k = seal;
    Image state;
    if (c.stop == Stop::AtTheSeal) {
        state = run.killedAt(seal);
    } else if (c.stop == Stop::HeaderPageLost) {
        // Every index write issued, none flushed; the header page (free list, counter) alone
        // did not reach the disk.
        k = run.afterSyncOf(kIndex) - 1;
        state = run.killedAt(k);
        const std::string before = run.killedAt(seal)[kIndex];
        state[kIndex].replace(0, 512, before, 0, 512);
    } else {
        k = run.afterSyncOf(kTable);
        ASSERT_LT(k, seal);
        state = run.killedAt(k);
    }
    if (c.journalDeleted) state.erase(kJournal);
    writeImage(dir.path(), state);
    if (c.stop == Stop::HeaderPageLost) {
        EXPECT_EQ(other::counter(dir.path()) + 1, ourCounter) << "the counter our update lost";
    }

    const Written theirs = c.other(dir.path());
    if (c.stop == Stop::HeaderPageLost) {
        EXPECT_EQ(other::counter(dir.path()), ourCounter)
            << "their counter move makes the counter ours";
    }

    std::string settled;
    {
        Table log("AdsFileLog");
        openFileLog(log, dir.path());  // our next open: the settle
        settled = settledText(log);
    }
    std::set<std::string> present = namesOf(1, c.seeded);
    present.insert(run.names.begin(), run.names.end());
    for (const auto& name : theirs.removed) present.erase(name);
    present.insert(theirs.added.begin(), theirs.added.end());
    Sound sound;
    ASSERT_NO_FATAL_FAILURE(expectSound(dir.path(), present, theirs.removed, &sound))
        << "after our open, which settled:\n"
        << settled;
    for (const auto& name : theirs.added) {
        if (name.rfind("Z-renamed-", 0) != 0) continue;
        Table log("AdsFileLog");
        openFileLog(log, dir.path());
        ASSERT_TRUE(log.seek(name));
        EXPECT_EQ(name, "Z-renamed-" + std::to_string(log.recordNumber()) + ".xml")
            << "the new name on another record";
    }

    // The user runs the stopped Copy again, with two new files beside.
    std::vector<std::string> again = run.names;
    again.push_back(LogName{70000, 0}.text());
    again.push_back(LogName{70001, 0}.text());
    ASSERT_NO_FATAL_FAILURE(copyLikeBatch(dir.path(), again));
    present.insert(again.begin(), again.end());
    ASSERT_NO_FATAL_FAILURE(expectSound(dir.path(), present, theirs.removed));

    std::printf(
        "[figure] after-our-stop %s: %s at op %zu of %zu recorded%s, then the other engine "
        "(+%zu -%zu names); our open settled %zu line(s); %u records each found at its number, "
        "none twice, both checks clean, a Copy again logged only its 2 new names\n",
        c.name, stopName(c.stop), k, run.ops.size(), c.journalDeleted ? ", journal deleted" : "",
        theirs.added.size(), theirs.removed.size(),
        size_t(std::count(settled.begin(), settled.end(), '\n')), sound.records);
}

INSTANTIATE_TEST_SUITE_P(States, AfterOurStop, ::testing::ValuesIn(kAfterStops),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- a journal beside the table that must not be replayed ----------------------------------

// The folder as the case leaves it: the names our index must find, the names it must not, and
// what the open's settle must say.
struct Beside {
    std::set<std::string> present, absent;
    std::string says;
};

struct NotOurs {
    const char* name;
    std::function<Beside(const fs::path&)> make;
};

// A batch in another folder, killed at the seal: its journal.
std::string sealedJournalOf(uint32_t first, uint32_t seeded, uint32_t batch,
                            std::set<std::string>* names = nullptr) {
    TempDir there;
    seedFileLog(there.path(), first, seeded);
    const RecordedBatch run = recordBatch(there.path(), rowsOf(first + seeded, batch));
    if (names) *names = namesOf(first, seeded + batch);
    return run.killedAt(run.afterSyncOf(kJournal, sealed))[kJournal];
}

Beside restoredBackup(const fs::path& dir, bool batchCompleted) {
    seedFileLog(dir, 1, 40);
    const Image backup = imageOf(dir);
    RecordedBatch run = recordBatch(dir, rowsOf(100, 40));
    if (batchCompleted) run = recordBatch(dir, rowsOf(200, 10));
    const std::string journal = run.killedAt(run.afterSyncOf(kJournal, sealed))[kJournal];
    Image restored = backup;  // the three tables put back, the newer journal left beside
    restored[kJournal] = journal;
    writeImage(dir, restored);
    std::set<std::string> absent(run.names.begin(), run.names.end());
    if (batchCompleted) absent.merge(namesOf(100, 40));
    return {namesOf(1, 40), absent, "set aside"};
}

Beside anotherFoldersJournal(const fs::path& dir, uint32_t theirRecords) {
    seedFileLog(dir, 1, 40);
    Beside b{namesOf(1, 40), {}, theirRecords > 40 ? "set aside" : "not written"};
    writeWholeFile(dir / kJournal, sealedJournalOf(500, theirRecords, 10, &b.absent));
    return b;
}

// A kill after the index's flush: the journal still sealed, its pages already written. One P
// frame's offset moved to 1 GiB (and, when asked, the seal's size after to match), every check
// of its bytes made good again.
Beside farOffsetJournal(const fs::path& dir, bool sizeToMatch) {
    seedFileLog(dir, 1, 40);
    const RecordedBatch run = recordBatch(dir, rowsOf(100, 10));
    Image state = run.killedAt(run.afterSyncOf(kIndex));
    EXPECT_TRUE(sealed(state));
    std::string& journal = state[kJournal];
    const auto frames = framesOf(journal);
    for (const auto& f : frames)
        EXPECT_EQ(storedCrc(journal, f),
                  zlibCrc32(std::string_view(journal).substr(f.at, 9 + f.length)))
            << "frame " << f.kind << " at " << f.at;
    constexpr uint32_t kFar = 1u << 30;
    for (const auto& f : frames) {
        if (f.kind == 'P') {
            putLe32(journal, f.at + 9, kFar);
            resealFrame(journal, f);
            break;
        }
    }
    if (sizeToMatch) {
        for (const auto& f : frames) {
            if (f.kind != 'S') continue;
            putLe32(journal, f.at + 13, kFar + 512);
            resealFrame(journal, f);
        }
    }
    writeImage(dir, state);
    std::set<std::string> present = namesOf(1, 40);
    present.insert(run.names.begin(), run.names.end());
    return {present, {}, "not written"};
}

const NotOurs kNotOurs[] = {
    {"ABackupRestoredBesideTheJournalOfTheBatchAfterIt",
     [](const fs::path& dir) { return restoredBackup(dir, false); }},
    {"ABackupRestoredBesideTheJournalOfALaterBatch",
     [](const fs::path& dir) { return restoredBackup(dir, true); }},
    {"AnotherFoldersJournalNamingMoreRecords",
     [](const fs::path& dir) { return anotherFoldersJournal(dir, 60); }},
    {"AnotherFoldersJournalNamingFewerRecords",
     [](const fs::path& dir) { return anotherFoldersJournal(dir, 20); }},
    {"APageOffsetOneGibPastTheIndex",
     [](const fs::path& dir) { return farOffsetJournal(dir, false); }},
    {"APageOffsetOneGibPastTheIndexWithASealThatCoversIt",
     [](const fs::path& dir) { return farOffsetJournal(dir, true); }},
};

class NotOurJournal : public ::testing::TestWithParam<NotOurs> {};

TEST_P(NotOurJournal, IsSetAsideAndOurIndexKeepsItsMeaning) {
    const NotOurs& c = GetParam();
    TempDir dir;
    const Beside b = c.make(dir.path());
    const std::string cdx = readWholeFile(dir.path() / kIndex);
    std::string settled;
    {
        Table log("AdsFileLog");
        openFileLog(log, dir.path());
        settled = settledText(log);
    }
    EXPECT_NE(settled.find(b.says), std::string::npos) << "the open settled:\n" << settled;
    EXPECT_TRUE(readWholeFile(dir.path() / kIndex) == cdx)
        << "the index was written: " << cdx.size() << " -> " << fs::file_size(dir.path() / kIndex)
        << " bytes; the open settled:\n"
        << settled;
    ASSERT_NO_FATAL_FAILURE(expectSound(dir.path(), b.present, b.absent));

    const std::string next = LogName{80000, 0}.text();
    {
        Table log("AdsFileLog");
        openFileLog(log, dir.path());
        appendRecord(log, {80000, 0});
    }
    std::set<std::string> present = b.present;
    present.insert(next);
    ASSERT_NO_FATAL_FAILURE(expectSound(dir.path(), present, b.absent));
    EXPECT_LT(fs::file_size(dir.path() / kIndex), uintmax_t(1) << 20);
    std::printf(
        "[figure] not-our-journal %s: the open said \"%s\", index unchanged (%zu bytes), %zu "
        "names found, %zu foreign names not, the next append found, both checks clean\n",
        c.name, b.says.c_str(), cdx.size(), present.size(), b.absent.size());
}

INSTANTIATE_TEST_SUITE_P(Journals, NotOurJournal, ::testing::ValuesIn(kNotOurs),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the other engine stopped in its own append, then ours ---------------------------------

// Whether the other engine's check names more than a record without its key: a torn tree.
bool torn(const std::vector<std::string>& problems) {
    return std::any_of(problems.begin(), problems.end(), [](const std::string& line) {
        return line.find(" times") == std::string::npos &&
               line.find(" keys for ") == std::string::npos;
    });
}

struct BeforeTheirs {
    const char* name;
    bool ourBatchKilled;  // else our last group ended
    Stop stop;            // where it was killed
};

class OtherEngineStopped : public ::testing::TestWithParam<BeforeTheirs> {};

// Stopped after its record and count (2 writes), or inside the index writes of a leaf split
// (3 to 5): our next append keys its record where it lacks one and never builds on a torn tree.
TEST_P(OtherEngineStopped, OurNextAppendKeysItsRecordAndNeverWritesIntoATornTree) {
    TempDir grown;
    const fs::path& dir = grown.path();
    seedFileLog(dir, 1, 40);
    std::set<std::string> present = namesOf(1, 40);
    if (GetParam().ourBatchKilled) {
        const RecordedBatch run = recordBatch(dir, rowsOf(50000, 10));
        writeImage(
            dir, run.killedAt(GetParam().stop == Stop::AtTheSeal ? run.afterSyncOf(kJournal, sealed)
                                                                 : run.afterSyncOf(kTable)));
        present.insert(run.names.begin(), run.names.end());
    }
    const size_t before = present.size();
    std::string splitting;
    for (uint32_t i = 0;; ++i) {  // their appends up to the one that splits a leaf
        ASSERT_LT(i, 200u);
        splitting = LogName{60000 + i, 0}.text();
        const auto dbf = readWholeFile(dir / kTable);
        const auto cdx = readWholeFile(dir / kIndex);
        other::append(dir, splitting, Share::Shared);
        if (fs::file_size(dir / kIndex) == cdx.size()) {
            present.insert(splitting);
            continue;
        }
        writeWholeFile(dir / kTable, dbf);
        writeWholeFile(dir / kIndex, cdx);
        break;
    }
    int rounds = 0, tornRounds = 0;
    for (const int stop : {2, 3, 4, 5}) {
        SCOPED_TRACE("the other engine stopped after " + std::to_string(stop) + " writes");
        TempDir round;
        for (const auto& entry : fs::directory_iterator(dir))
            fs::copy_file(entry.path(), round.path() / entry.path().filename());
        other::append(round.path(), splitting, Share::Shared, stop);
        if (torn(other::check(round.path()))) ++tornRounds;
        const std::string ours = LogName{61000 + uint32_t(stop), 0}.text();
        std::string settled;
        {
            Table log("AdsFileLog");
            openFileLog(log, round.path());
            settled = settledText(log);
            appendRecord(log, *LogName::parse(ours));
        }
        std::set<std::string> expected = present;
        expected.insert(splitting);
        expected.insert(ours);
        ASSERT_NO_FATAL_FAILURE(expectSound(round.path(), expected, {})) << "our open settled:\n"
                                                                         << settled;
        ++rounds;
    }
    EXPECT_GT(tornRounds, 0) << "no stop left a torn tree: the split was not where expected";
    std::printf(
        "[figure] other-engine-stopped %s: %d rounds (stopped after 2, 3, 4, 5 writes of the "
        "append that splits a leaf, after %zu whole ones; %d left a torn tree), then our "
        "append; every record found at its number, both checks clean\n",
        GetParam().name, rounds, present.size() - before, tornRounds);
}

const BeforeTheirs kBeforeTheirs[] = {
    {"AfterOurLastGroupEnded", false, Stop::AtTheSeal},
    {"AfterOurBatchWasKilledAtTheSeal", true, Stop::AtTheSeal},
    {"AfterOurBatchWasKilledAfterItsRecordsFlush", true, Stop::AfterRecordsFlush},
};

INSTANTIATE_TEST_SUITE_P(Before, OtherEngineStopped, ::testing::ValuesIn(kBeforeTheirs),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kvd::testing
