#include "cdx/KeyList.h"

#include <algorithm>
#include <cstring>

namespace kvd::tables::cdx {

void KeyList::reserve(size_t n) {
    m_bytes.reserve(n * m_keyLength);
    m_recnos.reserve(n);
    m_order.reserve(n);
}

void KeyList::add(std::string_view key, uint32_t recno) {
    m_order.push_back(uint32_t(m_recnos.size()));
    m_bytes.insert(m_bytes.end(), key.begin(), key.begin() + m_keyLength);
    m_recnos.push_back(recno);
    m_maxRecno = std::max(m_maxRecno, recno);
}

std::string_view KeyList::key(size_t i) const {
    return std::string_view(m_bytes.data() + size_t(m_order[i]) * m_keyLength, m_keyLength);
}

void KeyList::sort() {
    const char* bytes = m_bytes.data();
    const size_t len = m_keyLength;
    std::sort(m_order.begin(), m_order.end(), [&](uint32_t a, uint32_t b) {
        const int c = std::memcmp(bytes + size_t(a) * len, bytes + size_t(b) * len, len);
        return c != 0 ? c < 0 : m_recnos[a] < m_recnos[b];
    });
}

}  // namespace kvd::tables::cdx
