#include "RecordBlocks.h"

#include <algorithm>
#include <cstring>

namespace kvd::tables {

void RecordBlocks::keepFor(uint64_t epoch) {
    if (epoch == m_epoch) return;
    drop();
    m_epoch = epoch;
    if (epoch != 0 && !m_slots) {
        m_slots = std::make_unique<Slot[]>(kSlots);
        m_bytes = std::make_unique<char[]>(kSlots * kBlockSize);
    }
}

void RecordBlocks::drop() noexcept {
    m_epoch = 0;
    if (m_slots) std::fill_n(m_slots.get(), kSlots, Slot{});
}

// A block is read whole the second time one of its records is asked for under the epoch: keys
// sought at random cost no more than a record's read, keys near each other one read a block.
bool RecordBlocks::read(const io::File& file, uint64_t at, char* out, size_t n) {
    const uint64_t index = at / kBlockSize;
    const size_t from = size_t(at % kBlockSize);
    Slot& slot = m_slots[index % kSlots];
    char* bytes = m_bytes.get() + (index % kSlots) * kBlockSize;
    const bool inOneBlock = from + n <= kBlockSize;
    if (inOneBlock && slot.block == index && slot.valid < from + n && slot.wanted) {
        slot.block = UINT64_MAX;  // a failed read leaves nothing kept
        slot.valid = file.readUpTo(index * kBlockSize, bytes, kBlockSize);
        slot.block = index;
    }
    if (inOneBlock && slot.block == index && slot.valid >= from + n) {
        std::memcpy(out, bytes + from, n);
        return true;
    }
    if (inOneBlock && slot.block != index) slot = Slot{index, 0, true};
    return file.readUpTo(at, out, n) == n;
}

}  // namespace kvd::tables
