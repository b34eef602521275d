// Bulk build of a tag's tree from keys streamed in index order: leaves packed full and written
// as they fill, interior levels spread evenly, consecutive pages gathered into large writes, the
// root written to a page the caller reserved (so a fresh file gets the usual layout: tag header,
// then its root).
#pragma once

#include <cstdint>

#include "cdx/IndexFile.h"
#include "cdx/KeySorter.h"
#include "cdx/Node.h"

namespace kvd::tables::cdx {

// Inside an IndexUpdate. keys must be sorted (KeySorter::sort); they are consumed.
void buildTree(IndexFile& file, const TreeShape& shape, KeySorter& keys, uint32_t rootPage);

}  // namespace kvd::tables::cdx
