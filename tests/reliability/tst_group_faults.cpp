// One fault sweep over a whole group of writes through the façade's file seam: every read,
// write, sync and unlock of the table, its index and its journal fails in turn (EIO, ENOSPC, a
// write that lands half). Each failure is an error naming a file; whatever it left, the next
// open settles: the check is clean, no name is in the file twice, every record is whole, and
// a batch that ended is there entirely.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include "FileLogRecords.h"
#include "TableError.h"
#include "TempDir.h"
#include "io/File.h"

namespace kvd::testing {
namespace {

using tables::Table;
using tables::TableError;
namespace io = tables::io;

// Both kinds of read count as Read, and a truncate counts as Write. Opening or creating a file,
// asking its size and taking a lock belong to no kind, so they are never failed on purpose.
enum class Call { Read, Write, Sync, Unlock };

// Counts the calls of one kind across every file it opened; the nth fails.
class FailingFiles final : public io::FileOpener {
public:
    // With failAt 0 nothing fails, because the count is already 1 at its first comparison; the
    // object then only counts calls.
    FailingFiles(Call call, int failAt, int error, bool halfWrite)
        : m_call(call), m_failAt(failAt), m_error(error), m_halfWrite(halfWrite) {}
    int calls = 0;
    // Stays true once set, so a caller can tell that the fault struck even if no exception reached
    // it.
    bool failed = false;

    std::unique_ptr<io::File> open(const std::string& path, io::OpenMode mode) override {
        return wrap(io::systemFiles().open(path, mode));
    }
    std::unique_ptr<io::File> create(const std::string& path, const std::string& like) override {
        return wrap(io::systemFiles().create(path, like));
    }
    std::unique_ptr<io::File> openOrCreate(const std::string& path,
                                           const std::string& like) override {
        return wrap(io::systemFiles().openOrCreate(path, like));
    }
    // Passed on uncounted: the Sync sweep covers the sync of files, not of their folder.
    void syncFolderOf(const std::string& path) override { io::systemFiles().syncFolderOf(path); }

    // Whether this call is the one to fail.
    bool fails(Call call) {
        // The order of the tests matters: a call of another kind returns before the count moves.
        // The match is exact, so with failAt 3 calls 1 and 2 pass, the third fails and the fourth
        // passes again: one fault per run.
        if (call != m_call || ++calls != m_failAt) return false;
        failed = true;
        return true;
    }
    // The path comes first because runFailing looks for the work folder in the message of every
    // error it catches.
    [[noreturn]] void fail(const io::File& file, const std::string& what) const {
        throw TableError(file.path() + ": " + what + ": " + std::strerror(m_error));
    }
    bool halfWrite() const { return m_halfWrite; }

private:
    // Only declared here, as it calls back into the enclosing class; wrap is defined below, once
    // File is complete.
    class File;
    std::unique_ptr<io::File> wrap(std::unique_ptr<io::File> file);

    Call m_call;
    int m_failAt;
    int m_error;
    bool m_halfWrite;
};

// Owns the real file but only refers to the FailingFiles, whose count all its files share, so that
// object must outlive every file it opened.
class FailingFiles::File final : public io::File {
public:
    File(std::unique_ptr<io::File> file, FailingFiles& files)
        : m_file(std::move(file)), m_files(files) {}
    const std::string& path() const override { return m_file->path(); }
    uint64_t size() const override { return m_file->size(); }
    void readAt(uint64_t o, void* b, size_t n) const override {
        if (m_files.fails(Call::Read)) m_files.fail(*this, "read failed");
        m_file->readAt(o, b, n);
    }
    size_t readUpTo(uint64_t o, void* b, size_t n) const override {
        if (m_files.fails(Call::Read)) m_files.fail(*this, "read failed");
        return m_file->readUpTo(o, b, n);
    }
    void writeAt(uint64_t o, const void* d, size_t n) override {
        if (m_files.fails(Call::Write)) {
            // The first half really reaches the file before the error: of 25 bytes, 12 land and
            // the rest keep what was there.
            if (m_files.halfWrite()) m_file->writeAt(o, d, n / 2);
            m_files.fail(*this, "write failed");
        }
        m_file->writeAt(o, d, n);
    }
    void truncate(uint64_t s) override {
        // Fails before the real truncate, so the file keeps its old length; there is no half-done
        // form.
        if (m_files.fails(Call::Write)) m_files.fail(*this, "truncate failed");
        m_file->truncate(s);
    }
    void sync() override {
        if (m_files.fails(Call::Sync)) m_files.fail(*this, "flush failed");
        m_file->sync();
    }
    bool tryLock(uint64_t o, uint64_t l, io::LockKind k) override {
        return m_file->tryLock(o, l, k);
    }
    void unlock(uint64_t o, uint64_t l) override {
        m_file->unlock(o, l);  // the lock goes; the report of it fails
        if (m_files.fails(Call::Unlock)) m_files.fail(*this, "unlock failed");
    }
    bool tryShareLock(io::LockKind k) override { return m_file->tryShareLock(k); }
    bool heldElsewhere(uint64_t o, uint64_t l) const override {
        return m_file->heldElsewhere(o, l);
    }

private:
    std::unique_ptr<io::File> m_file;
    FailingFiles& m_files;
};

std::unique_ptr<io::File> FailingFiles::wrap(std::unique_ptr<io::File> file) {
    return std::make_unique<File>(std::move(file), *this);
}

// These ids lie outside the 1 to 20 of the base table, so an append can't be mistaken for a record
// that was there before.
const std::vector<LogName> kNew{{100, 0}, {101, 0}, {102, 0}};

// The Copy's kind of group: appends, a rewrite that keeps its key and one that changes it.
void runGroup(Table& log) {
    log.beginBatch();
    for (const auto& name : kNew) appendRecord(log, name);
    // A failed seek throws without a path, so runFailing reports it as a test failure rather than
    // accepting it as the injected fault.
    if (!log.seek(LogName{4, 0}.text())) throw TableError("seek lost R4");
    rewriteCurrent(log, {4, 0});
    if (!log.seek(LogName{7, 0}.text())) throw TableError("seek lost R7");
    // The id stays 7 and only the second number changes, so expectSettled can count the record by
    // id whether or not the rewrite lasted.
    rewriteCurrent(log, {7, 1});
    log.endBatch();
}

// The error number only supplies the text of the message; call and halfWrite decide what happens
// to the file.
struct Fault {
    Call call;
    int error;
    bool halfWrite;
    const char* name;
};

class GroupFaults : public ::testing::TestWithParam<Fault> {
protected:
    void SetUp() override {
        makeFileLog(base.path());
        Table log("AdsFileLog");
        openFileLog(log, base.path());
        for (uint32_t id = 1; id <= 20; ++id) appendRecord(log, {id, 0});
    }

    // Clearing first drops whatever the last failed run left, and copy_file would throw on a file
    // that already exists.
    void copyBase() {
        for (const auto& entry : std::filesystem::directory_iterator(work.path()))
            std::filesystem::remove(entry.path());
        for (const auto& entry : std::filesystem::directory_iterator(base.path()))
            std::filesystem::copy_file(entry.path(), work.path() / entry.path().filename());
    }

    // Runs the group with the nth call failing; whether the batch ended.
    bool runFailing(FailingFiles& files) {
        Table log("AdsFileLog");
        // Set before the open, so that the calls made while opening are counted and failed too.
        log.setFileOpener(files);
        try {
            openFileLog(log, work.path());
            runGroup(log);
            log.close();
            // True only if the close was passed and no fault struck; a fault that surfaced as no
            // exception still gives false.
            return !files.failed;
        } catch (const TableError& e) {
            EXPECT_NE(std::string(e.what()).find(work.path().string()), std::string::npos)
                << e.what();
        }
        return false;
    }

    void expectSettled(bool ended) {
        Table log("AdsFileLog");
        // Opened without the failing files and before the records are read, since this open is
        // what settles the leftovers.
        ASSERT_NO_THROW(openFileLog(log, work.path()));
        const auto problems = log.check();
        ASSERT_TRUE(problems.empty()) << problems.front();
        // Keyed by id rather than name, so the old and new names of record 7 standing side by side
        // count as 2 and fail.
        std::map<uint32_t, int> ids;
        for (const auto& r : readFileLog(work.path())) {
            ASSERT_TRUE(r.sound) << "torn record " << r.recno;
            ++ids[LogName::parse(r.fileName)->id];
        }
        for (const auto& [id, n] : ids) ASSERT_EQ(n, 1) << "R" << id << " twice";
        // Indexing a missing id yields 0, which fails as lost. That also inserts the id, so this
        // loop must follow the one above, which would call a 0 "twice".
        for (uint32_t id = 1; id <= 20; ++id) ASSERT_EQ(ids[id], 1) << "R" << id << " lost";
        // After a failure the new names may be there or not; only a batch that ended must show all
        // of them.
        if (ended) {
            for (const auto& name : kNew) ASSERT_TRUE(log.seek(name.text())) << name.text();
            ASSERT_TRUE(log.seek(LogName{7, 1}.text()));
        }
    }

    TempDir base, work;
};

TEST_P(GroupFaults, EveryFailureIsSettledByTheNextOpen) {
    const Fault f = GetParam();
    // A run without faults measures how many calls of this kind the group makes, which sets the
    // bound of the sweep.
    FailingFiles counting(f.call, 0, f.error, false);
    copyBase();
    ASSERT_TRUE(runFailing(counting));
    // Without this a kind that is never called would pass with an empty loop.
    ASSERT_GT(counting.calls, 0);
    for (int n = 1; n <= counting.calls; ++n) {
        SCOPED_TRACE("failing call " + std::to_string(n) + " of " + std::to_string(counting.calls));
        // Each run starts from the same files, so that call n falls at the same point as in the
        // counting run.
        copyBase();
        FailingFiles files(f.call, n, f.error, f.halfWrite);
        const bool ended = runFailing(files);
        ASSERT_NO_FATAL_FAILURE(expectSettled(ended));
    }
}

// The name field becomes the suffix of the test name, so it must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Calls, GroupFaults,
                         ::testing::Values(Fault{Call::Read, EIO, false, "ReadFails"},
                                           Fault{Call::Write, ENOSPC, false, "WriteFindsNoSpace"},
                                           Fault{Call::Write, EIO, true, "WriteLandsHalf"},
                                           Fault{Call::Sync, EIO, false, "SyncFails"},
                                           Fault{Call::Unlock, ENOLCK, false, "UnlockFails"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kvd::testing
