// The index's cached pages by offset: their bytes in chunks of 64 pages, found through one
// open-addressed table of (offset, slot), so a page costs its 512 bytes and about 16 more. The
// caller decides what leaves (IndexFile's queues); this only holds what it is given.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "cdx/CdxLayout.h"

namespace kvd::tables::cdx {

class PageCache {
public:
    // The page's bytes, or null when it is not held.
    uint8_t* find(uint32_t offset) const {
        if (m_count == 0) return nullptr;
        for (size_t i = home(offset);; i = (i + 1) & m_mask) {
            if (m_table[i].offset == offset) return bytesOf(m_table[i].slot);
            if (m_table[i].offset == kEmpty) return nullptr;
        }
    }
    // Room for a page not held yet; its bytes are the caller's to fill.
    uint8_t* add(uint32_t offset) {
        if ((m_count + 1) * 2 > m_table.size()) grow();
        uint32_t slot;
        if (!m_freeSlots.empty()) {
            slot = m_freeSlots.back();
            m_freeSlots.pop_back();
        } else {
            slot = uint32_t(m_slotsMade++);
            if (slot / kChunkPages == m_chunks.size())
                m_chunks.push_back(std::make_unique<uint8_t[]>(kChunkPages * layout::kPageSize));
        }
        place(offset, slot);
        ++m_count;
        return bytesOf(slot);
    }
    bool erase(uint32_t offset) {
        if (m_count == 0) return false;
        size_t i = home(offset);
        while (m_table[i].offset != offset) {
            if (m_table[i].offset == kEmpty) return false;
            i = (i + 1) & m_mask;
        }
        m_freeSlots.push_back(m_table[i].slot);
        --m_count;
        // Later entries of the probe run move up into the hole, so that no lookup stops short.
        size_t hole = i;
        for (size_t j = (i + 1) & m_mask; m_table[j].offset != kEmpty; j = (j + 1) & m_mask) {
            if (((j - home(m_table[j].offset)) & m_mask) >= ((j - hole) & m_mask)) {
                m_table[hole] = m_table[j];
                hole = j;
            }
        }
        m_table[hole].offset = kEmpty;
        return true;
    }
    // Forgets every page; the memory stays for the pages that come next.
    void clear() {
        for (auto& e : m_table) e.offset = kEmpty;
        m_freeSlots.clear();
        m_slotsMade = 0;
        m_count = 0;
    }
    size_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }

private:
    static constexpr uint32_t kEmpty = layout::kNoPage;  // never a page's offset
    static constexpr size_t kChunkPages = 64;
    struct Entry {
        uint32_t offset = kEmpty;
        uint32_t slot = 0;
    };

    // Fibonacci hashing: the top bits of the page number times 2^32 / phi.
    size_t home(uint32_t offset) const {
        return size_t(uint32_t((offset / layout::kPageSize) * 0x9E3779B1u) >> m_shift);
    }
    uint8_t* bytesOf(uint32_t slot) const {
        return m_chunks[slot / kChunkPages].get() + size_t(slot % kChunkPages) * layout::kPageSize;
    }
    void place(uint32_t offset, uint32_t slot) {
        size_t i = home(offset);
        while (m_table[i].offset != kEmpty) i = (i + 1) & m_mask;
        m_table[i] = Entry{offset, slot};
    }
    void grow() {
        std::vector<Entry> old(std::max<size_t>(64, m_table.size() * 2));
        old.swap(m_table);
        m_mask = m_table.size() - 1;
        m_shift = 32;
        for (size_t n = m_table.size(); n > 1; n /= 2) --m_shift;
        for (const Entry& e : old)
            if (e.offset != kEmpty) place(e.offset, e.slot);
    }

    std::vector<Entry> m_table;  // a power of two, at most half full
    size_t m_mask = 0;
    unsigned m_shift = 32;
    size_t m_count = 0;
    std::vector<std::unique_ptr<uint8_t[]>> m_chunks;
    size_t m_slotsMade = 0;
    std::vector<uint32_t> m_freeSlots;
};

}  // namespace kvd::tables::cdx
