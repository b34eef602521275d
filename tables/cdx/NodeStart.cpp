/*
 * Copies the fixed fields of a node to and from the little-endian start of its page; on writing,
 * the attribute stored is the argument, not node.attribute, and on reading, node.entries is left
 * alone.
 */
#include "cdx/NodeStart.h"

#include "io/ByteCodec.h"

namespace kvd::tables::cdx {

using namespace layout;

void writeNodeStart(const Node& node, uint16_t attribute, uint8_t* page) {
    io::writeLe16(page + kNodeAttribute, attribute);
    io::writeLe16(page + kNodeCount, uint16_t(node.entries.size()));
    io::writeLe32(page + kNodeLeft, node.left);
    io::writeLe32(page + kNodeRight, node.right);
}

size_t readNodeStart(const uint8_t* page, uint32_t offset, Node& node) {
    node.offset = offset;
    node.attribute = io::readLe16(page + kNodeAttribute);
    node.left = io::readLe32(page + kNodeLeft);
    node.right = io::readLe32(page + kNodeRight);
    return io::readLe16(page + kNodeCount);
}

}  // namespace kvd::tables::cdx
