// Bulk build of a tag's tree from keys already in index order: leaves packed full, interior
// levels spread evenly, the root written to a page the caller reserved (so a fresh file gets
// the usual layout: tag header, then its root).
#pragma once

#include <cstdint>

#include "cdx/IndexFile.h"
#include "cdx/KeyList.h"
#include "cdx/Node.h"

namespace kvd::tables::cdx {

// Inside an IndexUpdate. keys must be sorted.
void buildTree(IndexFile& file, const TreeShape& shape, const KeyList& keys, uint32_t rootPage);

}  // namespace kvd::tables::cdx
