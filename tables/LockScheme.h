// Where the FoxPro-compatible locks of a shared table sit: single bytes far beyond the data, so
// that other programs can still read locked records. Two schemes exist; the new one applies to
// tables with a structural index and to Visual FoxPro tables, the old one to the rest.
//   LOCK        | NEW SCHEME            | OLD SCHEME
//   header      | 0x7FFFFFFE            | 0x40000000
//   record n    | 0x7FFFFFFE - n        | 0x40000000 + headerLength + (n - 1) * recordLength
//   open marker | 0x7FFFFFFF: every open holds it shared, an exclusive open holds it exclusively
#pragma once

#include <chrono>
#include <cstdint>

#include "DbfHeader.h"

namespace kvd::tables {

namespace io {
class File;
}

constexpr uint64_t kNewSchemeHeaderLock = 0x7FFFFFFE;
constexpr uint64_t kOldSchemeBase = 0x40000000;
constexpr uint64_t kOpenMarker = 0x7FFFFFFF;

class LockScheme {
public:
    explicit LockScheme(const dbf::Header& header)
        : m_new((header.flags & dbf::kFlagStructuralIndex) != 0 ||
                header.version == dbf::kVersionVfp || header.version == dbf::kVersionVfpAutoinc),
          m_headerLength(header.headerLength),
          m_recordLength(header.recordLength) {}

    bool isNewScheme() const { return m_new; }
    uint64_t headerOffset() const { return m_new ? kNewSchemeHeaderLock : kOldSchemeBase; }
    uint64_t recordOffset(uint32_t recno) const {
        return m_new ? kNewSchemeHeaderLock - recno
                     : kOldSchemeBase + m_headerLength + uint64_t(recno - 1) * m_recordLength;
    }

private:
    bool m_new;
    uint64_t m_headerLength;
    uint64_t m_recordLength;
};

// Tries an exclusive 1-byte lock until it is granted or the time is up; never blocks longer.
bool lockWithRetry(io::File& file, uint64_t offset, std::chrono::milliseconds budget);

}  // namespace kvd::tables
