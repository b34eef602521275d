// Two clerks of one group in the package's shared folder (set-group-id and sticky, as the
// package lays it out): an index or journal one of them creates takes the table's group and
// mode, so the other can use it; a damaged index another user owns is rebuilt in place, as
// the start-up's rebuild does it (emptied, never deleted: the sticky folder forbids that).
// The clerks are forked children that take other user ids, so this runs only as root.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "DbfCreate.h"
#include "FieldList.h"
#include "Table.h"
#include "TableError.h"
#include "TableFiles.h"
#include "TempDir.h"

namespace kvd::testing {
namespace {

using tables::Table;

constexpr gid_t kClerks = 4242;
constexpr uid_t kFirstClerk = 12345, kSecondClerk = 12346;

// Runs work as the user in the clerks' group, with the usual umask; true when it succeeded.
bool asClerk(uid_t uid, const std::function<void()>& work) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const gid_t groups[] = {kClerks};
        if (::setgroups(1, groups) != 0 || ::setgid(kClerks) != 0 || ::setuid(uid) != 0) ::_exit(3);
        ::umask(022);
        try {
            work();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "clerk %u: %s\n", unsigned(uid), e.what());
            ::_exit(1);
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void openLog(Table& log, const std::string& dir, bool exclusive, const std::string& tag) {
    log.setDatabaseName(dir);
    log.setTableName("FILELOG.DBF");
    log.setExclusive(exclusive);
    log.setIndexName(tag);
    log.open();
}

void appendName(const std::string& dir, const std::string& name) {
    Table log("AdsFileLog");
    openLog(log, dir, false, "FILENAME");
    log.append();
    log.setFieldText("FILENAME", name);
    log.post();
}

struct stat statOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
}

class GroupFiles : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two clerks";
        ASSERT_EQ(::chown(dir.path().c_str(), 0, kClerks), 0);
        ASSERT_EQ(::chmod(dir.path().c_str(), 03775), 0);  // drwxrwsr-t
        tables::NewTable layout;
        layout.fields = tables::parseFieldList("DATE D, FILENAME C(25), COPIED C(3)");
        tables::createTable(dir.file("FILELOG.DBF"), layout);
        ASSERT_EQ(::chown(dir.file("FILELOG.DBF").c_str(), 0, kClerks), 0);
        ASSERT_EQ(::chmod(dir.file("FILELOG.DBF").c_str(), 0660), 0);
    }

    void expectLikeTheTable(const std::string& file) {
        const struct stat st = statOf(dir.file(file));
        EXPECT_EQ(st.st_gid, kClerks) << file;
        EXPECT_EQ(st.st_mode & 0777, 0660u) << file;
    }

    TempDir dir;
};

TEST_F(GroupFiles, AnIndexOneClerkMakesTheOtherCanUse) {
    const std::string d = dir.path().string();
    ASSERT_TRUE(asClerk(kFirstClerk, [&] {
        Table log("AdsFileLog");
        openLog(log, d, true, "");
        log.addIndex("FILENAME", "FILENAME");
    }));
    expectLikeTheTable("FILELOG.CDX");
    ASSERT_TRUE(asClerk(kSecondClerk, [&] { appendName(d, "A051506.xml"); }));
    expectLikeTheTable("FILELOG.JNL");
    ASSERT_TRUE(asClerk(kFirstClerk, [&] { appendName(d, "B051506.xml"); }));
}

TEST_F(GroupFiles, ADamagedIndexAnotherUserOwnsIsRebuiltInPlace) {
    const std::string d = dir.path().string();
    {
        Table log("AdsFileLog");
        openLog(log, d, true, "");
        log.addIndex("FILENAME", "FILENAME");
    }
    appendName(d, "A051506.xml");
    ASSERT_EQ(::chown(dir.file("FILELOG.CDX").c_str(), 0, kClerks), 0);
    ASSERT_EQ(::chmod(dir.file("FILELOG.CDX").c_str(), 0660), 0);
    writeWholeFile(dir.file("FILELOG.CDX"), std::string(1024, '\x7F'));  // root's, damaged

    ASSERT_TRUE(asClerk(kSecondClerk, [&] {
        Table log("AdsFileLog");
        try {
            openLog(log, d, true, "");
            throw std::runtime_error("the damaged index opened");
        } catch (const tables::IndexError&) {
        }
        if (::unlink((d + "/FILELOG.CDX").c_str()) == 0)
            throw std::runtime_error("the sticky folder let a clerk delete root's index");
        if (::truncate((d + "/FILELOG.CDX").c_str(), 0) != 0)
            throw std::runtime_error("cannot empty the index");
        openLog(log, d, true, "");
        log.addIndex("FILENAME", "FILENAME");
        log.close();
        openLog(log, d, false, "FILENAME");
        if (!log.seek("A051506.xml")) throw std::runtime_error("the rebuilt index lacks a key");
    }));
    const struct stat st = statOf(dir.file("FILELOG.CDX"));
    EXPECT_EQ(st.st_uid, 0u) << "rebuilt in place, not replaced";
    expectLikeTheTable("FILELOG.CDX");
}

}  // namespace
}  // namespace kvd::testing
