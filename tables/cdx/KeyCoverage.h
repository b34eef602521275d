// The part of the check that needs the table: one key per record, each the record's own key.
#pragma once

#include <string>
#include <vector>

#include "cdx/KeyExpression.h"
#include "cdx/KeyList.h"
#include "cdx/StructuralIndex.h"

namespace kvd::tables::cdx {

// indexed: the tag's entries in index order. Problems as lines prefixed with label.
std::vector<std::string> checkCoverage(const KeyList& indexed, const KeyExpression& key,
                                       const RecordSource& records, const std::string& label);

}  // namespace kvd::tables::cdx
