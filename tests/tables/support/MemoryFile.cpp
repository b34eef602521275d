/*
 * Serves file reads, writes, syncs and byte-range locks from strings in memory, with one failure
 * set in advance. The bytes, locks and call counters belong to the disk, so handles opened on it
 * see each other's writes at once, and a fault strikes whichever handle makes the counted call.
 * The disk must outlive its handles.
 */
#include "MemoryFile.h"

#include <algorithm>
#include <cstring>

#include "TableError.h"

namespace kvd::testing {

using tables::TableError;
using tables::io::LockKind;

namespace {

// The texts the OS file gives, so tests see what users would.
[[noreturn]] void fail(const std::string& path, const std::string& what, int error) {
    throw TableError(path + ": " + what + ": " + std::strerror(error));
}

// Ranges are half-open, so neighbours do not clash: 10 to 12 and 12 to 14 give 12 < 12, which is
// false.
bool overlaps(uint64_t a, uint64_t aLength, uint64_t b, uint64_t bLength) {
    return a < b + bLength && b < a + aLength;
}

}  // namespace

class MemoryFile final : public tables::io::File {
public:
    explicit MemoryFile(MemoryDisk& disk) : m_disk(disk) {}
    // Closing a handle gives up its locks; left behind, they would block other handles under an
    // owner that no longer exists.
    ~MemoryFile() override {
        auto& locks = m_disk.m_locks;
        locks.erase(std::remove_if(locks.begin(), locks.end(),
                                   [&](const MemoryDisk::Lock& l) { return l.owner == this; }),
                    locks.end());
    }

    const std::string& path() const override { return m_disk.path(); }
    uint64_t size() const override { return m_disk.m_current.size(); }

    void readAt(uint64_t offset, void* buffer, size_t n) const override {
        if (const int error = m_disk.nextCall(FileOp::Read))
            fail(path(), "read failed at offset " + std::to_string(offset), error);
        // The call is counted before this check. Reading 10 bytes at 95 of a 100-byte file reports
        // offset 100, where the data ran out.
        if (offset + n > m_disk.m_current.size())
            throw TableError(path() + ": unexpected end of file at offset " +
                             std::to_string(std::max<uint64_t>(offset, m_disk.m_current.size())));
        std::memcpy(buffer, m_disk.m_current.data() + offset, n);
    }

    size_t readUpTo(uint64_t offset, void* buffer, size_t n) const override {
        const uint64_t size = m_disk.m_current.size();
        // At 95 of 100 bytes a request for 10 gets 5. At or past the end nothing is read, and no
        // read is counted.
        const size_t got = offset >= size ? 0 : size_t(std::min<uint64_t>(n, size - offset));
        if (got > 0) readAt(offset, buffer, got);
        return got;
    }

    void writeAt(uint64_t offset, const void* data, size_t n) override {
        const int error = m_disk.nextCall(FileOp::Write);
        // A failing write still lands its first bytes before the throw, never more than the caller
        // passed.
        const size_t landed = error ? std::min(n, m_disk.m_failLanded) : n;
        std::string& bytes = m_disk.m_current;
        if (landed > 0) {
            if (bytes.size() < offset + landed) bytes.resize(offset + landed, '\0');
            std::memcpy(bytes.data() + offset, data, landed);
        }
        if (error) fail(path(), "write failed at offset " + std::to_string(offset), error);
    }

    void truncate(uint64_t newSize) override { m_disk.m_current.resize(newSize, '\0'); }

    void sync() override {
        if (const int error = m_disk.nextCall(FileOp::Sync))
            fail(path(), "flush to disk failed", error);
        // Reached only on success, so a failed sync leaves the older durable image.
        m_disk.m_synced = m_disk.m_current;
    }

    bool tryLock(uint64_t offset, uint64_t length, LockKind kind) override {
        auto& locks = m_disk.m_locks;
        for (const auto& l : locks)
            if (l.owner != this && overlaps(l.offset, l.length, offset, length) &&
                (kind == LockKind::Exclusive || l.kind == LockKind::Exclusive))
                return false;
        // Own locks are dropped only once the new one is granted, so a refused change from shared
        // to exclusive keeps the shared lock.
        dropOwn(offset, length);
        locks.push_back({this, offset, length, kind});
        return true;
    }

    bool heldElsewhere(uint64_t offset, uint64_t length) const override {
        for (const auto& l : m_disk.m_locks)
            if (l.owner != this && overlaps(l.offset, l.length, offset, length)) return true;
        return false;
    }

    void unlock(uint64_t offset, uint64_t length) override {
        // A failed unlock throws before the drop, so the lock stays held.
        if (const int error = m_disk.nextCall(FileOp::Unlock)) fail(path(), "unlock failed", error);
        dropOwn(offset, length);
    }

private:
    void dropOwn(uint64_t offset, uint64_t length) {
        auto& locks = m_disk.m_locks;
        locks.erase(std::remove_if(locks.begin(), locks.end(),
                                   [&](const MemoryDisk::Lock& l) {
                                       return l.owner == this &&
                                              overlaps(l.offset, l.length, offset, length);
                                   }),
                    locks.end());
    }

    MemoryDisk& m_disk;
};

// The copy must come before the move; the members are declared in that order.
MemoryDisk::MemoryDisk(std::string path, std::string bytes)
    : m_path(std::move(path)), m_current(bytes), m_synced(std::move(bytes)) {}

void MemoryDisk::failAt(FileOp op, int n, int error, size_t landed) {
    m_failOp = op;
    // Counted from now: after 4 writes, n = 2 picks the 6th.
    m_failCall = m_calls[size_t(op)] + n;
    m_failError = error;
    m_failLanded = landed;
}

int MemoryDisk::nextCall(FileOp op) {
    const int call = ++m_calls[size_t(op)];
    if (m_failCall == 0 || op != m_failOp || call != m_failCall) return 0;
    // Disarmed once it strikes, so a retry succeeds.
    m_failCall = 0;
    m_failed = true;
    return m_failError;
}

std::unique_ptr<tables::io::File> MemoryDisk::open() {
    return std::make_unique<MemoryFile>(*this);
}

}  // namespace kvd::testing
