// The part of the check that needs the table: one key per record, each the record's own key.
#pragma once

#include <string>
#include <vector>

#include "cdx/KeyList.h"
#include "cdx/KeySorter.h"

namespace kvd::tables::cdx {

// indexed: the tag's entries in index order; records: every record's key, sorted (consumed).
// Both in index order, so one pass compares them. Problems as lines prefixed with label.
std::vector<std::string> checkCoverage(const KeyList& indexed, KeySorter& records,
                                       const std::string& label);

}  // namespace kvd::tables::cdx
