/*
 * Appends fixed-width keys, so that key i starts at i * m_keyLength.
 */
#include "cdx/KeyList.h"

namespace kvd::tables::cdx {

void KeyList::add(std::string_view key, uint32_t recno) {
    m_bytes.insert(m_bytes.end(), key.begin(), key.begin() + m_keyLength);
    m_recnos.push_back(recno);
}

}  // namespace kvd::tables::cdx
