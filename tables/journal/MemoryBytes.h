// A file that lives in memory only: the journal of an index opened without a folder of its own.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "TableError.h"
#include "io/File.h"

namespace kvd::tables {

// Keeps the whole content in one growable string, so the bytes vanish with the object. Reads come
// in two strengths: readUpTo copies what is there and returns the count, and readAt builds on it,
// turning a short count into an exception. Growth, by a write past the end or by truncate, fills
// the new space with zero bytes.
class MemoryBytes final : public io::File {
public:
    explicit MemoryBytes(std::string path) : m_path(std::move(path)) {}

    const std::string& path() const override { return m_path; }
    uint64_t size() const override { return m_bytes.size(); }
    void readAt(uint64_t offset, void* buffer, size_t n) const override {
        if (readUpTo(offset, buffer, n) != n)
            throw TableError(m_path + ": unexpected end of file at offset " +
                             std::to_string(offset));
    }
    size_t readUpTo(uint64_t offset, void* buffer, size_t n) const override {
        if (offset >= m_bytes.size()) return 0;
        // With 10 bytes stored, offset 8 and n 5 give min(5, 2) = 2. The check above keeps the
        // subtraction from wrapping.
        const size_t got = std::min<uint64_t>(n, m_bytes.size() - offset);
        std::memcpy(buffer, m_bytes.data() + offset, got);
        return got;
    }
    void writeAt(uint64_t offset, const void* data, size_t n) override {
        if (m_bytes.size() < offset + n) m_bytes.resize(offset + n, '\0');
        std::memcpy(m_bytes.data() + offset, data, n);
    }
    void truncate(uint64_t size) override { m_bytes.resize(size, '\0'); }
    void sync() override {}
    bool tryLock(uint64_t, uint64_t, io::LockKind) override { return true; }
    void unlock(uint64_t, uint64_t) override {}

private:
    std::string m_path;
    std::string m_bytes;
};

}  // namespace kvd::tables
