// Many fixed-length keys with their record numbers in one flat buffer (a million keys cost
// their bytes plus 8 bytes each), sortable into index order.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace kvd::tables::cdx {

class KeyList {
public:
    explicit KeyList(uint16_t keyLength) : m_keyLength(keyLength) {}

    void reserve(size_t n);
    // key must be exactly keyLength bytes.
    void add(std::string_view key, uint32_t recno);
    // Index order: key bytes, then record number.
    void sort();

    size_t size() const { return m_order.size(); }
    uint16_t keyLength() const { return m_keyLength; }
    std::string_view key(size_t i) const;
    uint32_t recno(size_t i) const { return m_recnos[m_order[i]]; }
    uint32_t maxRecno() const { return m_maxRecno; }

private:
    uint16_t m_keyLength;
    std::vector<char> m_bytes;
    std::vector<uint32_t> m_recnos;
    std::vector<uint32_t> m_order;
    uint32_t m_maxRecno = 0;
};

}  // namespace kvd::tables::cdx
