#include "cdx/RunMerge.h"

#include <cstring>
#include <utility>

namespace kvd::tables::cdx {

RunMerge::RunMerge(std::vector<SortedSource*> runs, size_t entryBytes)
    : m_runs(std::move(runs)), m_entryBytes(entryBytes), m_losers(m_runs.size()) {
    for (SortedSource* run : m_runs) run->advance();
    if (m_runs.size() > 1) m_winner = play(1);
}

bool RunMerge::beforeAtEqualPrefix(uint32_t a, uint32_t b) const {
    const SortedSource& x = *m_runs[a];
    const SortedSource& y = *m_runs[b];
    if (x.done() || y.done()) return !x.done() && y.done();
    return m_entryBytes > 8 && std::memcmp(x.entry() + 8, y.entry() + 8, m_entryBytes - 8) < 0;
}

bool RunMerge::before(uint32_t a, uint32_t b) const {
    const uint64_t x = m_runs[a]->prefix(), y = m_runs[b]->prefix();
    return x != y ? x < y : beforeAtEqualPrefix(a, b);
}

uint32_t RunMerge::play(size_t node) {
    if (node >= m_runs.size()) return uint32_t(node - m_runs.size());
    uint32_t winner = play(2 * node);
    uint32_t loser = play(2 * node + 1);
    if (before(loser, winner)) std::swap(winner, loser);
    m_losers[node] = Loser{m_runs[loser]->prefix(), loser};
    return winner;
}

const uint8_t* RunMerge::top() const {
    if (m_runs.empty() || m_runs[m_winner]->done()) return nullptr;
    return m_runs[m_winner]->entry();
}

// Only the path from the taken run's leaf to the root can change. The prefixes kept beside the
// losers decide without reaching the runs, and the swaps take no branch: which run wins at a
// node is as good as random.
void RunMerge::pop() {
    uint32_t winner = m_winner;
    m_runs[winner]->advance();
    uint64_t prefix = m_runs[winner]->prefix();
    for (size_t node = (winner + m_runs.size()) / 2; node > 0; node /= 2) {
        Loser& there = m_losers[node];
        const Loser held = there;
        bool swap = held.prefix < prefix;
        if (held.prefix == prefix) swap = beforeAtEqualPrefix(held.run, winner);
        // Masks, so that the compiler keeps it branch-free.
        const uint64_t prefixes = (held.prefix ^ prefix) & (uint64_t(0) - swap);
        const uint32_t runs = (held.run ^ winner) & (uint32_t(0) - swap);
        there.prefix = held.prefix ^ prefixes;
        there.run = held.run ^ runs;
        prefix ^= prefixes;
        winner ^= runs;
    }
    m_winner = winner;
}

}  // namespace kvd::tables::cdx
