// Interior (branch) pages: uncompressed entries of key, record number (BE) and child offset
// (BE), each the last key of its child's subtree. Layout table in CdxLayout.h.
#pragma once

#include <cstdint>
#include <string>

#include "cdx/Node.h"

namespace kvd::tables::cdx {

// False, page untouched, when the node holds more entries than a page takes.
bool encodeInterior(const Node& node, const TreeShape& shape, uint8_t* page);

// Checks the key count against the page; child offsets are checked when they are followed.
Node decodeInterior(const uint8_t* page, uint32_t offset, const TreeShape& shape,
                    const std::string& path);

}  // namespace kvd::tables::cdx
