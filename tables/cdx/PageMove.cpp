/*
 * Relocates built index pages in two steps: planMove maps old offsets to new ones, then movePages
 * reads the pages, rewrites their pointers through that map and writes them at their new offsets.
 * Both calls need the same ranges. Pointers held outside the built pages are not touched here.
 */
#include "cdx/PageMove.h"

#include <algorithm>

#include "io/ByteCodec.h"

namespace kvd::tables::cdx {

using namespace layout;

std::map<uint32_t, uint32_t> planMove(const std::vector<BuiltPages>& built,
                                      const std::set<uint32_t>& kept) {
    std::vector<uint32_t> pages;
    for (const auto& range : built)
        for (uint32_t p = range.first; p < range.end; p += kPageSize) pages.push_back(p);
    // Ranges may come in any order; sorting makes front() the lowest built page, the limit for
    // every target.
    std::sort(pages.begin(), pages.end());
    std::map<uint32_t, uint32_t> moves;
    uint32_t to = kHeaderSize;
    for (const uint32_t from : pages) {
        while (kept.count(to)) to += kPageSize;
        // All or nothing: with each target below every built page, no write in movePages can land
        // on a page still to be read.
        if (to >= pages.front()) return {};  // no room below the built pages
        moves[from] = to;
        to += kPageSize;
    }
    return moves;
}

namespace {

void movePointer(uint8_t* at, const std::map<uint32_t, uint32_t>& moves) {
    const uint32_t value = io::readLe32(at);
    // An offset that is not in the map stays as it is.
    if (const auto moved = moves.find(value); moved != moves.end())
        io::writeLe32(at, moved->second);
}

}  // namespace

// In chunks: one read of consecutive built pages, one write for each run of them whose new
// places follow on.
void movePages(IndexFile& file, const std::vector<BuiltPages>& built,
               const std::map<uint32_t, uint32_t>& moves) {
    constexpr uint32_t kChunkPages = 512;
    std::vector<uint8_t> chunk;
    for (const auto& range : built) {
        // With a 10-byte key an entry takes 18 bytes and its child pointer starts at byte 14.
        const size_t entryBytes = size_t(range.shape.keyLength) + 8;
        for (uint32_t from = range.first; from < range.end;) {
            const uint32_t pages = std::min(kChunkPages, (range.end - from) / kPageSize);
            // A remainder shorter than a page gives 0, and from would never advance.
            if (pages == 0) break;
            chunk.resize(size_t(pages) * kPageSize);
            file.file().readAt(from, chunk.data(), chunk.size());
            for (uint32_t i = 0; i < pages; ++i) {
                uint8_t* page = chunk.data() + size_t(i) * kPageSize;
                movePointer(page + kNodeLeft, moves);
                movePointer(page + kNodeRight, moves);
                if (io::readLe16(page + kNodeAttribute) & kAttrLeaf) continue;
                // interior entries: key, record number, child, the last two big-endian
                const size_t count = io::readLe16(page + kNodeCount);
                for (size_t e = 0; e < count; ++e) {
                    uint8_t* child =
                        page + kInteriorEntries + e * entryBytes + range.shape.keyLength + 4;
                    const auto moved = moves.find(io::readBe32(child));
                    if (moved != moves.end()) io::writeBe32(child, moved->second);
                }
            }
            for (uint32_t i = 0; i < pages;) {
                // Throws std::out_of_range for a page without a move, so an empty plan must not
                // reach this point.
                const uint32_t to = moves.at(from + i * kPageSize);
                // Targets 0x400, 0x600, 0xA00 give a run of two pages, then a run of one.
                uint32_t run = 1;
                while (i + run < pages &&
                       moves.at(from + (i + run) * kPageSize) == to + run * kPageSize)
                    ++run;
                file.writeUnreferenced(to, chunk.data() + size_t(i) * kPageSize,
                                       size_t(run) * kPageSize);
                i += run;
            }
            from += pages * kPageSize;
        }
    }
}

}  // namespace kvd::tables::cdx
