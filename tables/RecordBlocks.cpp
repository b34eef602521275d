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

bool RecordBlocks::read(const io::File& file, uint64_t at, char* out, size_t n) {
    while (n > 0) {
        const uint64_t index = at / kBlockSize;
        const size_t from = size_t(at % kBlockSize);
        const size_t take = std::min(n, kBlockSize - from);
        const char* bytes = block(file, index, from + take);
        if (!bytes) return false;
        std::memcpy(out, bytes + from, take);
        at += take;
        out += take;
        n -= take;
    }
    return true;
}

// The block, read again when it ended short of the bytes needed (the file may have grown).
const char* RecordBlocks::block(const io::File& file, uint64_t index, size_t needed) {
    Slot& slot = m_slots[index % kSlots];
    char* bytes = m_bytes.get() + (index % kSlots) * kBlockSize;
    if (slot.block != index || slot.valid < needed) {
        slot.block = UINT64_MAX;
        slot.valid = file.readUpTo(index * kBlockSize, bytes, kBlockSize);
        slot.block = index;
    }
    return slot.valid >= needed ? bytes : nullptr;
}

}  // namespace kvd::tables
