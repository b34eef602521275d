// The free-page list walked whole, for the check and the rebuild: allocation follows it one
// link at a time and would find a bad link only when it needs that page. The walk keeps one bit
// a page of the file, whatever the list's length.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cdx/IndexFile.h"
#include "cdx/PageSet.h"

namespace kvd::tables::cdx {

// The first bad link as one line naming the file and the page that holds it (the file header
// for the head); none when every link is a page of the file, a multiple of 512, not in inUse
// (the pages of the trees and headers) and the list ends without a loop. Under a lock.
std::optional<std::string> freeListFault(const IndexFile& file, const PageSet& inUse);

}  // namespace kvd::tables::cdx
