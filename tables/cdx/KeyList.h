// Many fixed-length keys with their record numbers in one flat buffer (a million keys cost
// their bytes plus 4 bytes each), kept in the order they were added.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace kvd::tables::cdx {

class KeyList {
public:
    explicit KeyList(uint16_t keyLength) : m_keyLength(keyLength) {}

    // key must be exactly keyLength bytes.
    void add(std::string_view key, uint32_t recno);

    size_t size() const { return m_recnos.size(); }
    std::string_view key(size_t i) const {
        return std::string_view(m_bytes.data() + i * m_keyLength, m_keyLength);
    }
    uint32_t recno(size_t i) const { return m_recnos[i]; }

private:
    uint16_t m_keyLength;
    std::vector<char> m_bytes;
    std::vector<uint32_t> m_recnos;
};

}  // namespace kvd::tables::cdx
