// What the table benchmarks share: FILELOG-like names and the file log opened as they need it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "Table.h"

namespace kvd::bench {

// Unique for each number and in no particular order.
inline std::string nameOf(uint32_t n) {
    char text[32];
    std::snprintf(text, sizeof text, "GS%09u.xml",
                  unsigned((uint64_t(n) * 2654435761u) % 1000000007u));
    return text;
}

inline void openOn(tables::Table& t, const std::filesystem::path& dir, bool exclusive,
                   const std::string& tag) {
    t.setDatabaseName(dir.string());
    t.setTableName("FILELOG.DBF");
    t.setExclusive(exclusive);
    t.setIndexName(tag);
    t.open();
}

}  // namespace kvd::bench
