#include "cdx/KeyCoverage.h"

#include "TableError.h"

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

std::vector<std::string> checkCoverage(const KeyList& indexed, const KeyExpression& key,
                                       const RecordSource& records, const std::string& label) {
    Problems problems(label);
    const uint32_t count = records.count();
    if (indexed.size() != count)
        problems.add(std::to_string(indexed.size()) + " keys for " + std::to_string(count) +
                     " records");
    std::vector<std::string> keys(size_t(count) + 1);
    try {
        for (uint32_t r = 1; r <= count; ++r) keys[r] = key.keyOf(records.record(r), r);
    } catch (const TableError& e) {
        problems.add(e.what());
        return problems.take();
    }
    std::vector<uint32_t> seen(size_t(count) + 1, 0);
    for (size_t i = 0; i < indexed.size(); ++i) {
        const uint32_t r = indexed.recno(i);
        if (r == 0 || r > count) {
            problems.add("an entry for record " + std::to_string(r) + ", which does not exist");
        } else if (indexed.key(i) != keys[r]) {
            problems.add("record " + std::to_string(r) + " is indexed under '" +
                         std::string(indexed.key(i)) + "' but its key is '" + keys[r] + "'");
        } else {
            ++seen[r];
        }
    }
    for (uint32_t r = 1; r <= count; ++r) {
        if (seen[r] == 0) problems.add("the key of record " + std::to_string(r) + " is missing");
        if (seen[r] > 1)
            problems.add("record " + std::to_string(r) + " is indexed " + std::to_string(seen[r]) +
                         " times");
    }
    return problems.take();
}

}  // namespace kvd::tables::cdx
