// Sorted runs merged into one index order by a tree of losers: each entry taken costs one
// comparison a level, and most comparisons end at the runs' cached prefixes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cdx/SortedSource.h"

namespace kvd::tables::cdx {

class RunMerge {
public:
    // runs: not yet read, some perhaps empty; they must outlive the merge.
    RunMerge(std::vector<SortedSource*> runs, size_t entryBytes);
    // The smallest entry not yet taken; nullptr once all are.
    const uint8_t* top() const;
    // Moves past top(): its run reads on.
    void pop();

private:
    // Whether run a's current entry comes before run b's when their prefixes are equal; a
    // finished run comes last.
    bool beforeAtEqualPrefix(uint32_t a, uint32_t b) const;
    bool before(uint32_t a, uint32_t b) const;
    // The winner of the subtree at node, its losers recorded on the way up.
    uint32_t play(size_t node);

    struct Loser {
        uint64_t prefix;  // its run's current one
        uint32_t run;
    };
    std::vector<SortedSource*> m_runs;
    size_t m_entryBytes;
    uint32_t m_winner = 0;  // the run whose entry is smallest
    // The loser at each inner node n (from 1), whose children are 2n and 2n + 1, the runs being
    // the nodes runs .. 2 runs - 1.
    std::vector<Loser> m_losers;
};

}  // namespace kvd::tables::cdx
