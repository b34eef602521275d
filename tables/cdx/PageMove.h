// Moving the pages of freshly built trees down onto pages nobody points at any more, so that a
// rebuild leaves the file no larger than a fresh one: each page's sibling and child pointers
// follow the move.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "cdx/IndexFile.h"
#include "cdx/Node.h"

namespace kvd::tables::cdx {

// Pages [first, end) of the file, all of one tree shape (written by one build).
struct BuiltPages {
    uint32_t first = 0;
    uint32_t end = 0;
    TreeShape shape;
};

// Where each built page goes: the lowest pages from kHeaderSize up that are not in kept, in
// order; empty when there are not enough of them below the first built page.
std::map<uint32_t, uint32_t> planMove(const std::vector<BuiltPages>& built,
                                      const std::set<uint32_t>& kept);

// Inside an update: every built page written at its new place (as writeUnreferenced) with its
// pointers moved too.
void movePages(IndexFile& file, const std::vector<BuiltPages>& built,
               const std::map<uint32_t, uint32_t>& moves);

}  // namespace kvd::tables::cdx
