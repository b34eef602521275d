// Structural check of one tree, level by level: every page reached once, leaves all on one
// level, root bit only on the root, sibling links on every level, interior entries equal to the
// last key of their child, keys in strict index order, leaf free space and masks exact.
#pragma once

#include <string>
#include <vector>

#include "cdx/IndexFile.h"
#include "cdx/KeyList.h"
#include "cdx/Node.h"

namespace kvd::tables::cdx {

// Problems as lines prefixed with label; the leaf entries go to keys in index order. A page
// that cannot be read ends the check of this tree with one line.
std::vector<std::string> checkTree(IndexFile& file, uint32_t root, const TreeShape& shape,
                                   const std::string& label, KeyList* keys);

}  // namespace kvd::tables::cdx
