// The tag directory: the file header at 0 and its tree of tag names (upper case, blank padded
// to 10 bytes, in name order) whose record numbers are the offsets of the tags' headers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "FieldInfo.h"
#include "cdx/IndexFile.h"
#include "cdx/KeyExpression.h"
#include "cdx/Node.h"
#include "cdx/StructuralIndex.h"
#include "cdx/TagHeader.h"

namespace kvd::tables::cdx {

struct Tag {
    TagInfo info;
    uint32_t headerOffset = 0;
    TagHeader header;
    KeyExpression key;
    TreeShape shape;
    std::string refusal;  // why this engine does not keep the tag up to date; empty when it does
};

namespace directory {

constexpr size_t kMaxTagName = layout::kDirectoryKeyLength;

// A fresh file: the file header (options 0xE0, key length 10) and an empty root leaf at 0x400.
void writeEmpty(IndexFile& file);

// Every tag with its header, under a lock the caller holds.
std::vector<Tag> load(IndexFile& file, const std::vector<FieldInfo>& fields);

// Adds name -> headerOffset to the directory tree (inside an IndexUpdate).
void addEntry(IndexFile& file, const std::string& name, uint32_t headerOffset);

// Header and current root of the directory tree; damage names the file.
TagHeader readHeader(const IndexFile& file);

// A fresh directory tree of these tags written to new pages (inside an IndexUpdate), and the
// file header pointed at it; freeing the old tree's pages is left to the caller.
void rewrite(IndexFile& file, const std::vector<Tag>& tags);

// Upper case; throws unless 1..10 letters, digits or "_", not starting with a digit.
std::string normaliseTagName(const std::string& name);

TreeShape directoryShape(const TagHeader& header);

}  // namespace directory
}  // namespace kvd::tables::cdx
