// The part of the check that needs the table: one key per record, each the record's own key.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cdx/KeySorter.h"

namespace kvd::tables::cdx {

// The tag's entries, given one at a time in index order, against every record's key (records:
// sorted, consumed as the entries come). Both in index order, so one pass compares them and
// nothing is kept. Problems as lines prefixed with label.
class KeyCoverage {
public:
    KeyCoverage(KeySorter& records, std::string label);
    void indexed(std::string_view key, uint32_t recno);
    std::vector<std::string> finish();

private:
    void problem(const std::string& text);
    void nextRecord();

    KeySorter& m_records;
    std::string m_label;
    std::vector<std::string> m_lines;
    size_t m_problems = 0;
    size_t m_indexed = 0;
    bool m_more = false;
    std::string_view m_key;
    uint32_t m_recno = 0;
};

}  // namespace kvd::tables::cdx
