// What the key sorter's merge reads: a run of entries (key, then record number big-endian) in
// index order, one current entry at a time, from the temporary file or from memory.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kvd::tables::cdx {

inline uint64_t loadBe64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    return v;
}

// An entry's first 8 bytes big-endian (zeros past a shorter entry): most comparisons end here.
inline uint64_t entryPrefix(const uint8_t* entry, size_t bytes) {
    if (bytes >= 8) return loadBe64(entry);
    uint64_t prefix = 0;
    for (size_t i = 0; i < 8; ++i) prefix = prefix << 8 | (i < bytes ? entry[i] : 0);
    return prefix;
}

class SortedSource {
public:
    virtual ~SortedSource() = default;
    // Moves to the next entry, the first at the first call; false once there is none.
    virtual bool advance() = 0;
    bool done() const { return m_done; }
    // The current entry, valid until the next advance.
    const uint8_t* entry() const { return m_entry; }
    // The current entry's prefix; all ones once done, so a finished run sorts last.
    uint64_t prefix() const { return m_prefix; }

protected:
    bool finish() {
        m_done = true;
        m_prefix = ~uint64_t(0);
        return false;
    }

    const uint8_t* m_entry = nullptr;
    uint64_t m_prefix = 0;
    bool m_done = false;
};

}  // namespace kvd::tables::cdx
