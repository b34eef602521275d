// The 12 bytes every node page begins with: attribute, key count and the two sibling links.
// Layout table in CdxLayout.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cdx/Node.h"

namespace kvd::tables::cdx {

void writeNodeStart(const Node& node, uint16_t attribute, uint8_t* page);
// Fills the node's offset, attribute and siblings; returns the key count as stored (unchecked).
size_t readNodeStart(const uint8_t* page, uint32_t offset, Node& node);

}  // namespace kvd::tables::cdx
