// A set of index pages as one bit per 512-byte page offset: what a walk has seen, what the trees
// use, what an update staged. Its size follows the file, not the number of entries: 1 KiB per
// 4 MiB of index, 512 KiB for the largest file a lock offset allows.
#pragma once

#include <bit>
#include <cstdint>
#include <vector>

#include "cdx/CdxLayout.h"

namespace kvd::tables::cdx {

class PageSet {
public:
    // offset: any multiple of 512 below 4 GiB; others are never members.
    bool contains(uint32_t offset) const {
        const uint32_t i = offset / layout::kPageSize;
        return offset % layout::kPageSize == 0 && i / 64 < m_words.size() &&
               (m_words[i / 64] >> (i % 64) & 1) != 0;
    }
    // False when it was a member already.
    bool insert(uint32_t offset) {
        const uint32_t i = offset / layout::kPageSize;
        if (i / 64 >= m_words.size()) m_words.resize(i / 64 + 1);
        const uint64_t bit = uint64_t(1) << (i % 64);
        if (m_words[i / 64] & bit) return false;
        m_words[i / 64] |= bit;
        ++m_count;
        return true;
    }
    void erase(uint32_t offset) {
        const uint32_t i = offset / layout::kPageSize;
        if (!contains(offset)) return;
        m_words[i / 64] &= ~(uint64_t(1) << (i % 64));
        --m_count;
    }
    size_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }
    void clear() {
        m_words.clear();
        m_count = 0;
    }
    // Every member, highest offset first.
    template <typename Visit>
    void forEachDescending(Visit visit) const {
        for (size_t w = m_words.size(); w-- > 0;) {
            for (uint64_t bits = m_words[w]; bits != 0;) {
                const int top = 63 - std::countl_zero(bits);
                bits &= ~(uint64_t(1) << top);
                visit(uint32_t((w * 64 + size_t(top)) * layout::kPageSize));
            }
        }
    }

private:
    std::vector<uint64_t> m_words;
    size_t m_count = 0;
};

}  // namespace kvd::tables::cdx
