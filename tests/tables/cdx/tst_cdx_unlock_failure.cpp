// A lock that cannot be released (ENOLCK on a network file system) is no crash: the scope that
// held it ends normally, the failure is reported by the next lock request on the file, and the
// file works on afterwards.
#include <gtest/gtest.h>

#include "CdxTestSupport.h"
#include "TableError.h"
#include "cdx/IndexFile.h"
#include "cdx/TagDirectory.h"
#include "io/File.h"

namespace kvd::testing::cdx {
namespace {

using kvd::tables::TableError;
using kvd::tables::cdx::IndexFile;
using kvd::tables::cdx::IndexLock;
using kvd::tables::cdx::IndexUpdate;
namespace io = kvd::tables::io;

// A real file whose next unlock fails as a network file system's can.
class UnlockFails final : public io::File {
public:
    // The wrapper owns the real file and forwards each call to it, so the index under test works
    // on real bytes and real locks; unlock is the one call that can differ.
    explicit UnlockFails(std::unique_ptr<io::File> file) : m_file(std::move(file)) {}
    const std::string& path() const override { return m_file->path(); }
    uint64_t size() const override { return m_file->size(); }
    void readAt(uint64_t o, void* b, size_t n) const override { m_file->readAt(o, b, n); }
    size_t readUpTo(uint64_t o, void* b, size_t n) const override {
        return m_file->readUpTo(o, b, n);
    }
    void writeAt(uint64_t o, const void* d, size_t n) override { m_file->writeAt(o, d, n); }
    void truncate(uint64_t s) override { m_file->truncate(s); }
    void sync() override { m_file->sync(); }
    bool tryLock(uint64_t o, uint64_t l, io::LockKind k) override {
        return m_file->tryLock(o, l, k);
    }
    void unlock(uint64_t o, uint64_t l) override {
        // The flag is cleared before the throw, so one unlock fails and later ones go through. The
        // throw comes before the wrapped file is reached, so its lock is not released by this
        // call.
        if (failNext) {
            failNext = false;
            throw TableError(path() + ": unlock failed: No locks available");
        }
        m_file->unlock(o, l);
    }
    bool failNext = true;

private:
    std::unique_ptr<io::File> m_file;
};

// One way of holding the index lock: hold takes it and must have let it go by the time it returns,
// which is where the failing unlock happens.
struct Scope {
    const char* name;
    std::function<void(IndexFile&)> hold;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the raw bytes
// of the struct.
void PrintTo(const Scope& s, std::ostream* os) {
    *os << s.name;
}

class FailedUnlock : public ::testing::TestWithParam<Scope> {};

TEST_P(FailedUnlock, IsReportedByTheNextLockNotByTheDestructor) {
    TempDir dir;
    MemoryRecords records;
    // The index made here is a temporary, gone at the end of the statement, so the file is opened
    // again below with no other user.
    kvd::tables::cdx::StructuralIndex::create(dir.file("T.CDX"), keyFields(4))
        ->addTag("KEY", "KEY", records);
    IndexFile file(
        std::make_unique<UnlockFails>(io::openFile(dir.file("T.CDX"), io::OpenMode::ReadWrite)));
    EXPECT_NO_THROW(GetParam().hold(file));
    try {
        // The pending failure has to come out of this constructor; reaching FAIL means it was
        // lost.
        IndexLock again(file, io::LockKind::Shared);
        FAIL() << "the failed unlock was not reported";
    } catch (const TableError& e) {
        EXPECT_NE(std::string(e.what()).find("T.CDX: unlock failed: No locks available"),
                  std::string::npos)
            << e.what();
    }
    // The failure is reported once: this request succeeds, and the temporary lock is released
    // within the same statement, so a working unlock is covered too.
    EXPECT_NO_THROW(IndexLock(file, io::LockKind::Exclusive));
}

INSTANTIATE_TEST_SUITE_P(
    Holders, FailedUnlock,
    ::testing::Values(Scope{"Lock", [](IndexFile& f) { IndexLock lock(f, io::LockKind::Shared); }},
                      Scope{"Update",
                            [](IndexFile& f) {
                                IndexUpdate update(f);
                                update.commit();
                            }},
                      Scope{"FailedUpdate",
                            [](IndexFile& f) {
                                try {
                                    IndexUpdate update(f);
                                    // Leaves the scope without a commit, so the unlock fails while
                                    // this exception is unwinding. A second exception escaping the
                                    // destructor then would end the process through
                                    // std::terminate.
                                    throw TableError("the update failed half way");
                                } catch (const TableError&) {
                                }
                            }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kvd::testing::cdx
