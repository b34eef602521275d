// Where the FoxPro-compatible locks of a shared table sit: single bytes far beyond the data, so
// that other programs can still read locked records. Two schemes exist:
//   LOCK        | NEW SCHEME            | OLD SCHEME
//   header      | 0x7FFFFFFE            | 0x40000000
//   record n    | 0x7FFFFFFE - n        | 0x40000000 + headerLength + (n - 1) * recordLength
//   open marker | 0x7FFFFFFF: every open holds it shared, an exclusive open holds it exclusively
// A table with a structural index is locked under the new scheme, as every program does. Without
// one, programs disagree (some use the new scheme for Visual FoxPro tables, some the old one
// for every table without an open index), so such a table is locked under both.
#pragma once

#include <cstdint>
#include <vector>

#include "DbfHeader.h"
#include "FileLocks.h"

namespace kvd::tables {

constexpr uint64_t kNewSchemeHeaderLock = 0x7FFFFFFE;
constexpr uint64_t kOldSchemeBase = 0x40000000;
constexpr uint64_t kOpenMarker = 0x7FFFFFFF;

class LockScheme {
public:
    explicit LockScheme(const dbf::Header& header)
        : m_newOnly((header.flags & dbf::kFlagStructuralIndex) != 0),
          m_headerLength(header.headerLength),
          m_recordLength(header.recordLength) {}

    std::vector<ByteRange> headerOffsets() const {
        if (m_newOnly) return {kNewSchemeHeaderLock};
        return {kNewSchemeHeaderLock, kOldSchemeBase};
    }
    std::vector<ByteRange> recordOffsets(uint32_t recno) const { return recordRange(recno, recno); }
    // The lock bytes of records first..last in one range a scheme: a program that locks any
    // one of them (or a whole record, as some do under the old scheme) meets it.
    std::vector<ByteRange> recordRange(uint32_t first, uint32_t last) const {
        const ByteRange newRange{kNewSchemeHeaderLock - last, uint64_t(last - first) + 1};
        if (m_newOnly) return {newRange};
        return {newRange,
                {kOldSchemeBase + m_headerLength + uint64_t(first - 1) * m_recordLength,
                 uint64_t(last - first) * m_recordLength + 1}};
    }

private:
    bool m_newOnly;
    uint64_t m_headerLength;
    uint64_t m_recordLength;
};

}  // namespace kvd::tables
