#include "cdx/KeyCoverage.h"

#include "cdx/Node.h"

namespace kvd::tables::cdx {

namespace {

constexpr size_t kMaxProblems = 20;

class Problems {
public:
    explicit Problems(const std::string& label) : m_label(label) {}
    void add(const std::string& text) {
        ++m_count;
        if (m_lines.size() < kMaxProblems) m_lines.push_back(m_label + ": " + text);
    }
    std::vector<std::string> take() {
        if (m_count > m_lines.size())
            m_lines.push_back(m_label + ": " + std::to_string(m_count - m_lines.size()) +
                              " further problems not listed");
        return std::move(m_lines);
    }

private:
    std::string m_label;
    std::vector<std::string> m_lines;
    size_t m_count = 0;
};

}  // namespace

std::vector<std::string> checkCoverage(const KeyList& indexed, KeySorter& records,
                                       const std::string& label) {
    Problems problems(label);
    const size_t count = records.size();
    if (indexed.size() != count)
        problems.add(std::to_string(indexed.size()) + " keys for " + std::to_string(count) +
                     " records");
    std::string_view key;
    uint32_t recno = 0;
    bool more = records.next(key, recno);
    for (size_t i = 0; i < indexed.size();) {
        const int c = more ? compareEntry(indexed.key(i), indexed.recno(i), key, recno) : -1;
        if (c < 0) {
            const uint32_t r = indexed.recno(i);
            if (r == 0 || r > count)
                problems.add("an entry for record " + std::to_string(r) + ", which does not exist");
            else
                problems.add("record " + std::to_string(r) + " is indexed under '" +
                             std::string(indexed.key(i)) + "', which is not its key");
            ++i;
            continue;
        }
        if (c > 0)
            problems.add("the key of record " + std::to_string(recno) + " is missing");
        else
            ++i;
        more = records.next(key, recno);
    }
    for (; more; more = records.next(key, recno))
        problems.add("the key of record " + std::to_string(recno) + " is missing");
    return problems.take();
}

}  // namespace kvd::tables::cdx
