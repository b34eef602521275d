/*
 * Follows the free-page links from the head in the file header and stops at the first one that
 * fails a test, remembering which page held it so that the message can name both ends.
 */
#include "cdx/FreeList.h"

#include "cdx/PageError.h"

namespace kvd::tables::cdx {

using namespace layout;

namespace {

std::string holderName(uint32_t holder) {
    return holder == kDirectoryHeader ? "the file header" : "page " + pageName(holder);
}

// Empty when link may be the next free page.
std::string linkFault(const IndexFile& file, uint32_t link, const PageSet& inUse,
                      const PageSet& seen) {
    // The order picks the message: validPageOffset also refuses misaligned and header offsets, so
    // with 700 and 512 already answered here, its refusal can only mean the end of the file.
    if (link % kPageSize != 0) return "is not a multiple of 512";
    if (link < kHeaderSize) return "is inside the file header";
    if (!file.validPageOffset(link))
        return "is beyond the end of the file (size " + std::to_string(file.size()) + ")";
    if (inUse.contains(link)) return "is in use by a tree or a tag header";
    if (seen.contains(link)) return "is already on the list (a loop)";
    return {};
}

}  // namespace

std::optional<std::string> freeListFault(const IndexFile& file, const PageSet& inUse) {
    PageSet seen;
    uint32_t holder = kDirectoryHeader;
    for (uint32_t link = file.readFreeHead(); !isFreeListEnd(link);
         link = file.readFreeLink(link)) {
        // Tested before the loop step, because readFreeLink throws on an offset out of range.
        const std::string fault = linkFault(file, link, inUse, seen);
        if (!fault.empty())
            return file.path() + ": free list: " + holderName(holder) + " links to " +
                   pageName(link) + ", which " + fault;
        // No page passes twice, so even a looping list ends the walk.
        seen.insert(link);
        holder = link;
    }
    return std::nullopt;
}

}  // namespace kvd::tables::cdx
