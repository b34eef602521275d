// Several processes on one shared table, as several workstations are: appends serialised by the
// header lock lose nothing, a record in edit is refused to others at once, an exclusive open
// waits for nobody, another program's rewrite of the whole file never meets our appends, and a
// post the index lock refuses writes nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>

#include "ForeignLock.h"
#include "Table.h"
#include "TableError.h"
#include "TableFiles.h"
#include "TempDir.h"

using kvd::tables::Table;
using kvd::tables::TableError;
using namespace kvd::testing;

namespace {

constexpr int kAppendsPerProcess = 250;

// Runs body in a child process; its return value is the child's exit status.
pid_t spawn(int startPipe, const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        char go;
        if (startPipe >= 0 && ::read(startPipe, &go, 1) != 1) ::_exit(3);
        int status = 4;
        try {
            status = body();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "child: %s\n", e.what());
            status = 5;
        }
        ::_exit(status);
    }
    return pid;
}

int exitStatus(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class SharedTable : public ::testing::Test {
protected:
    void SetUp() override {
        makeTable(m_dir.path() / "FILELOG.DBF", "WHO C(1), SEQ N(6), NAME C(25)");
    }
    void openOn(Table& t, bool exclusive = false) const {
        t.setDatabaseName(m_dir.path().string());
        t.setTableName("FILELOG.DBF");
        t.setExclusive(exclusive);
        t.open();
    }
    int appendMany(char who) const {
        Table t(std::string("Writer") + who);
        openOn(t);
        for (int i = 0; i < kAppendsPerProcess; ++i) {
            t.append();
            t.setFieldText("WHO", std::string(1, who));
            t.setFieldText("SEQ", std::to_string(i));
            t.setFieldText("NAME", std::string("GS") + who + std::to_string(i * 7919 % 1000));
            t.post();
        }
        return 0;
    }
    TempDir m_dir;
};

class ConcurrentAppends : public SharedTable, public ::testing::WithParamInterface<bool> {};

TEST_P(ConcurrentAppends, TwoProcessesLoseNoRecord) {
    const bool indexed = GetParam();
    if (indexed) {
        Table admin("Admin");
        openOn(admin, true);
        admin.addIndex("NAME", "NAME");
    }
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t a = spawn(fds[0], [&] { return appendMany('A'); });
    const pid_t b = spawn(fds[0], [&] { return appendMany('B'); });
    ASSERT_EQ(::write(fds[1], "go", 2), 2);
    ::close(fds[1]);
    EXPECT_EQ(exitStatus(a), 0);
    EXPECT_EQ(exitStatus(b), 0);
    ::close(fds[0]);

    Table log("AdsFileLog");
    if (indexed) log.setIndexName("NAME");
    openOn(log);
    EXPECT_EQ(log.recordCount(), 2u * kAppendsPerProcess);
    std::set<std::string> seen;
    for (log.first(); !log.eof(); log.next())
        EXPECT_TRUE(seen.insert(log.fieldText("WHO") + log.fieldText("SEQ")).second);
    EXPECT_EQ(seen.size(), 2u * kAppendsPerProcess);
    EXPECT_EQ(log.check(), std::vector<std::string>{});
    const std::string bytes = readWholeFile(m_dir.path() / "FILELOG.DBF");
    EXPECT_EQ(bytes.size(), le16At(bytes, 8) + 2u * kAppendsPerProcess * le16At(bytes, 10) + 1);
    EXPECT_EQ(bytes.back(), '\x1A');
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutIndex, ConcurrentAppends, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Indexed" : "Plain"; });

// The child's verdict on editing record 1: 0 refused at once with the message, 1 allowed.
int tryEditFirst(const std::function<void(Table&)>& open) {
    Table other("AdsFileLog");
    open(other);
    const auto start = std::chrono::steady_clock::now();
    try {
        other.edit();
    } catch (const TableError& e) {
        const bool quick = std::chrono::steady_clock::now() - start < std::chrono::seconds(2);
        const bool named = std::string(e.what()) ==
                           "AdsFileLog: record 1 of FILELOG.DBF is locked by another user";
        return quick && named ? 0 : 2;
    }
    other.setFieldText("NAME", "child");
    other.post();
    return 1;
}

TEST_F(SharedTable, ARecordInEditIsRefusedToAnotherProcess) {
    Table owner("AdsFileLog");
    openOn(owner);
    owner.append();
    owner.setFieldText("NAME", "owner");
    owner.post();
    owner.edit();
    const auto open = [this](Table& t) { openOn(t); };
    EXPECT_EQ(exitStatus(spawn(-1, [&] { return tryEditFirst(open); })), 0);
    owner.setFieldText("NAME", "owner2");
    owner.post();
    EXPECT_EQ(exitStatus(spawn(-1, [&] { return tryEditFirst(open); })), 1);
    owner.first();
    EXPECT_EQ(owner.fieldText("NAME"), "child") << "browse re-reads what others wrote";
}

TEST_F(SharedTable, ExclusiveOpenFailsWhileAnotherProcessHasTheTable) {
    Table user("AdsFileLog");
    openOn(user);
    const pid_t child = spawn(-1, [&] {
        Table admin("AdsFileLog");
        try {
            openOn(admin, true);
        } catch (const TableError& e) {
            return std::string(e.what()).find("cannot be opened exclusively") != std::string::npos
                       ? 0
                       : 2;
        }
        return 1;
    });
    EXPECT_EQ(exitStatus(child), 0);
    user.close();
    EXPECT_EQ(exitStatus(spawn(-1,
                               [&] {
                                   Table admin("AdsFileLog");
                                   openOn(admin, true);
                                   return 0;
                               })),
              0);
}

// Another program's PACK: the table held exclusively (its flock), every counted record written
// back after the header, the file cut there. Runs until stop reads end of file and it has packed
// once (a writer quicker than this process's start still meets one pack, after its appends).
int packUntilStopped(const std::string& file, int stop) {
    const int fd = ::open(file.c_str(), O_RDWR);
    if (fd < 0) return 6;
    int packs = 0;
    for (char c; packs == 0 || ::read(stop, &c, 1) != 0;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::usleep(500);
            continue;
        }
        std::string bytes = readWholeFile(file);
        const uint32_t count = le32At(bytes, 4);
        const size_t end = le16At(bytes, 8) + size_t(count) * le16At(bytes, 10);
        bytes.resize(end);
        bytes.push_back('\x1A');
        if (::ftruncate(fd, 0) != 0 ||
            ::pwrite(fd, bytes.data(), bytes.size(), 0) != ssize_t(bytes.size()))
            return 7;
        ::flock(fd, LOCK_UN);
        ++packs;
    }
    return 0;
}

TEST_F(SharedTable, AnotherProgramsPackDuringOurAppendsLosesNoAcknowledgedRecord) {
    int stop[2];
    ASSERT_EQ(::pipe(stop), 0);
    ASSERT_EQ(::fcntl(stop[0], F_SETFL, O_NONBLOCK), 0);
    const std::string file = (m_dir.path() / "FILELOG.DBF").string();
    const pid_t packer = spawn(-1, [&] {
        ::close(stop[1]);
        return packUntilStopped(file, stop[0]);
    });
    ::close(stop[0]);
    std::set<std::string> acknowledged;
    int refusedOpens = 0;
    for (int batch = 0; batch < 60; ++batch) {
        Table t("Writer");
        try {
            openOn(t);
        } catch (const kvd::tables::InUseError&) {
            ++refusedOpens;
            continue;
        }
        for (int i = 0; i < 5; ++i) {
            const std::string seq = std::to_string(batch * 5 + i);
            t.append();
            t.setFieldText("SEQ", seq);
            t.post();
            acknowledged.insert(seq);
        }
    }
    ::close(stop[1]);
    EXPECT_EQ(exitStatus(packer), 0) << "the other program packed";
    Table log("AdsFileLog");
    openOn(log);
    std::set<std::string> kept;
    for (log.first(); !log.eof(); log.next()) kept.insert(log.fieldText("SEQ"));
    EXPECT_EQ(kept, acknowledged) << refusedOpens << " opens were refused";
    EXPECT_EQ(log.check(), std::vector<std::string>{});
}

// The other program reads the index (a shared lock on it) while we post: nothing is written, the
// record stays in edit or insert, and an edit that changes no key needs no index lock at all.
struct IndexedPost {
    const char* name;
    std::function<void(Table&)> change;
    bool refused;
};

void PrintTo(const IndexedPost& p, std::ostream* os) {
    *os << p.name;
}

class PostWhileIndexRead : public SharedTable, public ::testing::WithParamInterface<IndexedPost> {};

TEST_P(PostWhileIndexRead, RefusedPostWritesNothing) {
    {
        Table admin("Admin");
        openOn(admin, true);
        admin.addIndex("NAME", "NAME");
        admin.append();
        admin.setFieldText("NAME", "A.xml");
        admin.post();
    }
    Table t("AdsFileLog");
    t.setIndexName("NAME");
    openOn(t);
    const std::string before =
        readWholeFile(m_dir.path() / "FILELOG.DBF") + readWholeFile(m_dir.path() / "FILELOG.CDX");
    ForeignLock reader((m_dir.path() / "FILELOG.CDX").string(), Foreign::RangeRead, 0x7FFFFFFE);
    GetParam().change(t);
    const auto state = t.state();
    std::string error;
    try {
        t.post();
    } catch (const TableError& e) {
        error = e.what();
    }
    if (!GetParam().refused) {
        EXPECT_EQ(error, "");
        return;
    }
    EXPECT_NE(error.find("FILELOG.CDX: the index is locked by another user"), std::string::npos)
        << error;
    EXPECT_EQ(t.state(), state);
    EXPECT_EQ(
        readWholeFile(m_dir.path() / "FILELOG.DBF") + readWholeFile(m_dir.path() / "FILELOG.CDX"),
        before);
    t.cancel();
}

INSTANTIATE_TEST_SUITE_P(Posts, PostWhileIndexRead,
                         ::testing::Values(IndexedPost{"Append",
                                                       [](Table& t) {
                                                           t.append();
                                                           t.setFieldText("NAME", "B.xml");
                                                       },
                                                       true},
                                           IndexedPost{"EditOfTheKey",
                                                       [](Table& t) {
                                                           t.edit();
                                                           t.setFieldText("NAME", "C.xml");
                                                       },
                                                       true},
                                           IndexedPost{"EditOfAnotherField",
                                                       [](Table& t) {
                                                           t.edit();
                                                           t.setFieldText("SEQ", "7");
                                                       },
                                                       false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A program that appended without the index cleared the flag; readers that honour it would then
// ignore the index. A shared open that can write sets it again while another program has the
// table open.
TEST_F(SharedTable, AClearedIndexFlagIsSetAgainWhenTheIndexHoldsTheTags) {
    {
        Table t("Setup");
        openOn(t, true);
        t.addIndex("NAME", "NAME");
    }
    patchFile(m_dir.path() / "FILELOG.DBF", 28, std::string(1, '\0'));
    const ForeignLock other((m_dir.path() / "FILELOG.DBF").string(), Foreign::FlockShared);
    Table log("AdsFileLog");
    openOn(log);
    EXPECT_EQ(uint8_t(readWholeFile(m_dir.path() / "FILELOG.DBF")[28]) & 0x01, 0x01);
    ASSERT_EQ(log.settled().size(), 1u);
    EXPECT_EQ(log.settled().front(), "FILELOG.DBF: the flag that names its index is set again");
    EXPECT_TRUE(log.check().empty());
}

// A group of seeks keeps the table's blocks between its reads. Another process that renames a
// record's key and appends a record while the group runs must be seen as it wrote them: a seek
// of the new key lands on a record holding that key, never on bytes kept from before.
TEST_F(SharedTable, AGroupOfSeeksSeesAnotherProcesssRenameAndAppendWhole) {
    {
        Table admin("Admin");
        openOn(admin, true);
        admin.addIndex("NAME", "NAME");
        for (int i = 0; i < 200; ++i) {
            admin.append();
            admin.setFieldText("NAME", "OLD" + std::to_string(i) + ".xml");
            admin.post();
        }
    }
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    const pid_t writer = spawn(start[0], [&] {
        Table t("Writer");
        t.setIndexName("NAME");
        openOn(t);
        if (!t.seek("OLD7.xml")) return 6;
        t.edit();
        t.setFieldText("NAME", "RENAMED.xml");
        t.post();
        t.append();
        t.setFieldText("NAME", "APPENDED.xml");
        t.post();
        return 0;
    });
    Table log("AdsFileLog");
    log.setIndexName("NAME");
    openOn(log);
    bool renamed = false, appended = false;
    {
        kvd::tables::ReadGroup group(log);
        ASSERT_EQ(::write(start[1], "g", 1), 1);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (int i = 0; !(renamed && appended) && std::chrono::steady_clock::now() < deadline;
             ++i) {
            const std::string old = "OLD" + std::to_string(i % 200) + ".xml";
            if (log.seek(old)) {
                ASSERT_EQ(log.fieldText("NAME"), old);
            }
            if (log.seek("RENAMED.xml")) {
                ASSERT_EQ(log.fieldText("NAME"), "RENAMED.xml");
                renamed = true;
            }
            if (log.seek("APPENDED.xml")) {
                ASSERT_EQ(log.fieldText("NAME"), "APPENDED.xml");
                appended = true;
            }
        }
    }
    ::close(start[0]);
    ::close(start[1]);
    EXPECT_EQ(exitStatus(writer), 0);
    EXPECT_TRUE(renamed && appended);
    EXPECT_FALSE(log.seek("OLD7.xml"));
}

}  // namespace
