// The table's records as the index reads them, straight from the file (so records other
// programs appended are seen).
#pragma once

#include "DbfFile.h"
#include "cdx/StructuralIndex.h"

namespace kvd::tables {

class TableRecords final : public cdx::RecordSource {
public:
    explicit TableRecords(const DbfFile& file) : m_file(file) {}
    uint32_t count() const override { return m_file.recordCount(); }
    std::string record(uint32_t recno) const override { return m_file.readRecord(recno); }

private:
    const DbfFile& m_file;
};

}  // namespace kvd::tables
