// Structural check of one tree, depth first in index order: every page reached once, leaves all
// on one level, root bit only on the root, sibling links on every level, interior entries equal
// to the last key of their child, keys in strict index order, leaf free space and masks exact.
// Memory does not grow with the tree (see TreeWalk).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cdx/IndexFile.h"
#include "cdx/Node.h"

namespace kvd::tables::cdx {

// Each entry of the leaves, in index order, as the walk meets it.
using EntrySink = std::function<void(std::string_view key, uint32_t recno)>;

// Problems as lines prefixed with label; the leaf entries go to keys (when given). A page that
// cannot be read ends the check of this tree with one line.
std::vector<std::string> checkTree(const IndexFile& file, uint32_t root, const TreeShape& shape,
                                   const std::string& label, const EntrySink* keys);

}  // namespace kvd::tables::cdx
