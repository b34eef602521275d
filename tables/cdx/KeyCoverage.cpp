/*
 * Merges two ordered streams to report where a tag's entries and its table's records disagree. The
 * constructor reads the first record key, indexed() moves past record keys as entries match or
 * overtake them, and finish() reports whatever is left as missing. The sorter must have been
 * sorted beforehand, since it yields nothing until then.
 */
#include "cdx/KeyCoverage.h"

#include "cdx/Node.h"

namespace kvd::tables::cdx {

namespace {

constexpr size_t kMaxProblems = 20;

}  // namespace

KeyCoverage::KeyCoverage(KeySorter& records, std::string label)
    : m_records(records), m_label(std::move(label)) {
    nextRecord();
}

void KeyCoverage::problem(const std::string& text) {
    ++m_problems;
    if (m_lines.size() < kMaxProblems) m_lines.push_back(m_label + ": " + text);
}

void KeyCoverage::nextRecord() {
    m_more = m_records.next(m_key, m_recno);
}

void KeyCoverage::indexed(std::string_view key, uint32_t recno) {
    ++m_indexed;
    for (;;) {
        // Once the record keys run out, -1 makes any further entry a surplus one.
        const int c = m_more ? compareEntry(key, recno, m_key, m_recno) : -1;
        // With record keys A/1, B/2, C/3 and entries A/1, C/3, the second entry passes B/2, which
        // is reported, and is then compared again with C/3.
        if (c > 0) {
            problem("the key of record " + std::to_string(m_recno) + " is missing");
            nextRecord();
            continue;
        }
        if (c == 0) {
            nextRecord();
        } else if (recno == 0 || recno > m_records.size()) {
            problem("an entry for record " + std::to_string(recno) + ", which does not exist");
        } else {
            problem("record " + std::to_string(recno) + " is indexed under '" + std::string(key) +
                    "', which is not its key");
        }
        return;
    }
}

// The count comes first, as though it had been compared before the entries.
std::vector<std::string> KeyCoverage::finish() {
    for (; m_more; nextRecord())
        problem("the key of record " + std::to_string(m_recno) + " is missing");
    const size_t count = m_records.size();
    if (m_indexed != count) {
        ++m_problems;
        m_lines.insert(m_lines.begin(), m_label + ": " + std::to_string(m_indexed) + " keys for " +
                                            std::to_string(count) + " records");
        // With 25 missing keys the count line makes 26 problems: 20 lines stay and the last one
        // speaks of 6 further.
        if (m_lines.size() > kMaxProblems) m_lines.pop_back();
    }
    if (m_problems > m_lines.size())
        m_lines.push_back(m_label + ": " + std::to_string(m_problems - m_lines.size()) +
                          " further problems not listed");
    return std::move(m_lines);
}

}  // namespace kvd::tables::cdx
