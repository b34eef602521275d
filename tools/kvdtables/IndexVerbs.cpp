// kvdtables index, seek, check and reindex: the structural index of a table from scripts.
// Adding and rebuilding tags open the table exclusively (other programs cache index pages);
// seek and check open it shared.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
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
        openAndSay(table);
        table.addIndex(args[1], args[2]);
        table.close();
    } catch (const TableError& e) {
        return failWith(e.what());
    }
    return 0;
}

// Answers every whole line of pending (the keys read so far) as one group of reads, leaving
// an unfinished last line there; atEnd: that line too.
bool answerLines(Table& table, std::string& pending, bool atEnd) {
    bool allFound = true;
    tables::ReadGroup group(table);
    size_t begin = 0;
    for (;;) {
        size_t end = pending.find('\n', begin);
        if (end == std::string::npos) {
            if (!atEnd || begin == pending.size()) break;
            end = pending.size();
        }
        std::string_view key(pending.data() + begin, end - begin);
        if (!key.empty() && key.back() == '\r') key.remove_suffix(1);
        if (table.seek(key)) {
            std::printf("%u\n", table.recordNumber());
        } else {
            std::fputs("not found\n", stdout);
            allFound = false;
        }
        begin = std::min(end + 1, pending.size());
    }
    pending.erase(0, begin);
    return allFound;
}

// Keys from standard input as they come: each read's whole lines are sought in one group and
// their answers written before the next read waits, so a script that writes a key and waits
// for its answer gets it, and a file of keys is answered in large blocks.
bool seekLines(Table& table) {
    static char output[1 << 16];
    std::setvbuf(stdout, output, _IOFBF, sizeof output);
    bool allFound = true;
    std::string pending;
    char input[1 << 16];
    for (;;) {
        const auto n = ::read(0, input, sizeof input);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(input, size_t(n));
        allFound = answerLines(table, pending, false) && allFound;
        std::fflush(stdout);
    }
    return answerLines(table, pending, true) && allFound;
}

// KEY "-": one key a line from standard input, one answer a line, through one open.
int seek(const std::vector<std::string>& args) {
    if (args.size() != 3) return usageError("seek", kSeekUsage);
    Table table(args[0]);
    bool allFound = true;
    try {
        pointAt(table, args[0]);
        table.setIndexName(args[1]);
        openAndSay(table);
        if (args[2] == "-") {
            allFound = seekLines(table);
        } else if (table.seek(args[2])) {
            std::printf("%u\n", table.recordNumber());
        } else {
            std::printf("not found\n");
            allFound = false;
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
        openAndSay(table);
        const auto problems = table.check();
        const auto tags = table.tagNames();
        const uint32_t records = table.recordCount();
        table.close();
        for (const auto& line : problems) std::printf("%s\n", line.c_str());
        if (!problems.empty()) return 1;
        std::string names;
        for (const auto& t : tags) names += (names.empty() ? "" : ", ") + t;
        std::printf("%s: no problems found (%u record%s; tags: %s)\n", args[0].c_str(), records,
                    records == 1 ? "" : "s", names.empty() ? "none" : names.c_str());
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
        openAndSay(table);
        const auto cut = table.reindex();
        const auto tags = table.tagNames();
        table.close();
        mended.insert(mended.end(), cut.begin(), cut.end());
        for (const auto& line : mended) std::printf("%s\n", line.c_str());
        // An index that lost its tags would pass as rebuilt: say so, and fail.
        if (tags.empty())
            return failWith(args[0] +
                            ": its index holds no tag to rebuild; add one with "
                            "kvdtables index");
        std::string names;
        for (const auto& t : tags) names += (names.empty() ? "" : ", ") + t;
        std::printf("%s: rebuilt tags: %s\n", args[0].c_str(), names.c_str());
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
