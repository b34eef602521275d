// kvdtables index, seek, check and reindex: the structural index of a table from scripts.
// Adding and rebuilding tags open the table exclusively (other programs cache index pages);
// seek and check open it shared.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "RecordCountRepair.h"
#include "Table.h"
#include "TableError.h"
#include "VerbSupport.h"
#include "Verbs.h"

namespace kvd::tool {
namespace {

using tables::Table;
using tables::TableError;

constexpr const char* kIndexUsage = "FILE.DBF TAG FIELD";
constexpr const char* kSeekUsage = "FILE.DBF TAG KEY|-";
constexpr const char* kFileUsage = "FILE.DBF";

int index(const std::vector<std::string>& args) {
    if (args.size() != 3) return usageError("index", kIndexUsage);
    Table table(args[0]);
    try {
        pointAt(table, args[0]);
        table.setExclusive(true);
        table.open();
        table.addIndex(args[1], args[2]);
        table.close();
    } catch (const TableError& e) {
        return failWith(e.what());
    }
    return 0;
}

// KEY "-": one key a line from standard input, one answer a line, through one open.
int seek(const std::vector<std::string>& args) {
    if (args.size() != 3) return usageError("seek", kSeekUsage);
    Table table(args[0]);
    bool allFound = true;
    try {
        pointAt(table, args[0]);
        table.setIndexName(args[1]);
        table.open();
        const auto answer = [&](const std::string& key) {
            if (table.seek(key)) {
                std::printf("%u\n", table.recordNumber());
            } else {
                std::printf("not found\n");
                allFound = false;
            }
        };
        if (args[2] == "-") {
            std::string line;
            while (std::getline(std::cin, line)) {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                answer(line);
            }
        } else {
            answer(args[2]);
        }
        table.close();
    } catch (const TableError& e) {
        std::fflush(stdout);
        return failWith(e.what());
    }
    return allFound ? 0 : 1;
}

// Exit status 2: another program kept the table busy; the check may succeed later.
int check(const std::vector<std::string>& args) {
    if (args.size() != 1) return usageError("check", kFileUsage);
    Table table(args[0]);
    try {
        pointAt(table, args[0]);
        table.open();
        const auto problems = table.check();
        const auto tags = table.tagNames();
        const uint32_t records = table.recordCount();
        table.close();
        for (const auto& line : problems) std::printf("%s\n", line.c_str());
        if (!problems.empty()) return 1;
        std::string names;
        for (const auto& t : tags) names += (names.empty() ? "" : ", ") + t;
        std::printf("%s: no problems found (%u records; tags: %s)\n", args[0].c_str(), records,
                    names.empty() ? "none" : names.c_str());
    } catch (const tables::InUseError& e) {
        failWith(std::string(e.what()) + ": in use, try again");
        return 2;
    } catch (const TableError& e) {
        return failWith(e.what());
    }
    return 0;
}

int reindex(const std::vector<std::string>& args) {
    if (args.size() != 1) return usageError("reindex", kFileUsage);
    Table table(args[0]);
    try {
        auto mended = tables::mendRecordCount(resolvedPath(args[0]));
        pointAt(table, args[0]);
        table.setExclusive(true);
        table.open();
        const auto cut = table.reindex();
        table.close();
        mended.insert(mended.end(), cut.begin(), cut.end());
        for (const auto& line : mended) std::printf("%s\n", line.c_str());
    } catch (const TableError& e) {
        return failWith(e.what());
    }
    return 0;
}

}  // namespace

std::vector<Verb> indexVerbs() {
    return {
        {"index", "FILE.DBF TAG FIELD   (adds or replaces a tag on a character field)", &index},
        {"seek",
         "FILE.DBF TAG KEY|-   (prints the record number, or \"not found\" and exits 1; -: one key "
         "a "
         "line from standard input, one answer a line)",
         &seek},
        {"check",
         "FILE.DBF   (the table and every tag; exits 1 on any problem, 2 when in use elsewhere)",
         &check},
        {"reindex",
         "FILE.DBF   (mends the header's record count, rebuilds every tag; says what it mended)",
         &reindex},
    };
}

}  // namespace kvd::tool
