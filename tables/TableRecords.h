// The table's records as the index reads them, straight from the file (so records other
// programs appended are seen); a whole pass reads blocks of records, not one at a time.
#pragma once

#include <algorithm>

#include "DbfFile.h"
#include "cdx/StructuralIndex.h"

namespace kvd::tables {

class TableRecords final : public cdx::RecordSource {
public:
    explicit TableRecords(const DbfFile& file) : m_file(file) {}
    uint32_t count() const override { return m_file.recordCount(); }
    std::string record(uint32_t recno) const override { return m_file.readRecord(recno); }
    void forEach(const std::function<void(uint32_t, std::string_view)>& visit) const override {
        constexpr size_t kBlockBytes = size_t(1) << 20;
        const size_t length = m_file.header().recordLength;
        const uint32_t perBlock = uint32_t(std::max<size_t>(1, kBlockBytes / length));
        const uint32_t n = count();
        std::string block;
        for (uint32_t first = 1; first <= n; first += perBlock) {
            const uint32_t take = std::min(perBlock, n - first + 1);
            m_file.readRecords(first, take, block);
            for (uint32_t i = 0; i < take; ++i)
                visit(first + i, std::string_view(block).substr(size_t(i) * length, length));
        }
    }

private:
    const DbfFile& m_file;
};

}  // namespace kvd::tables
