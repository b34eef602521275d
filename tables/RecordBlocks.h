// Blocks of a table file kept for a group of reads (see StructuralIndex::readsEpoch). The
// records a group looks up lie near each other (a night's names are logged together), so most of
// them cost no read. A new epoch (another program may have written since) drops every block.
#pragma once

#include <cstdint>
#include <memory>

#include "io/File.h"

namespace kvd::tables {

class RecordBlocks {
public:
    // epoch: the group's reads epoch; 0 keeps nothing. A different epoch drops the blocks kept.
    void keepFor(uint64_t epoch);
    bool keeping() const { return m_epoch != 0; }
    void drop() noexcept;
    // Bytes [at, at + n) of the file into out, from a kept block where it is; false when the
    // file ends before them.
    bool read(const io::File& file, uint64_t at, char* out, size_t n);

private:
    static constexpr size_t kBlockSize = 4096;
    static constexpr size_t kSlots = 64;  // direct-mapped: 256 KiB in all
    struct Slot {
        uint64_t block = UINT64_MAX;
        size_t valid = 0;     // bytes of the block kept
        bool wanted = false;  // one of its records was read alone under the epoch
    };

    uint64_t m_epoch = 0;
    std::unique_ptr<Slot[]> m_slots;
    std::unique_ptr<char[]> m_bytes;
};

}  // namespace kvd::tables
