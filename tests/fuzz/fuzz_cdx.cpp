// Compound index files from outside: the bytes become FILELOG.CDX beside a sound FILELOG.DBF:
// the 3-record fixture for inputs of its index's size, else a table of 150 records made here,
// whose own index (interior and leaf pages) goes to $KVD_FUZZ_SEED_DIR as a seed when set. The table is opened with
// tag FILENAME and walked in index order, each key sought, the index checked, one record
// appended and the tags rebuilt. Damage may only end in TableError. An index the check calls
// sound must keep the tag's order and find every key; upkeep keeps a sound index sound, and
// after a rebuild the tag keeps its order and finds every key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "DbfCreate.h"
#include "FieldList.h"
#include "FuzzScratch.h"
#include "Table.h"
#include "TableError.h"

namespace {

using kvd::fuzz::broken;
using kvd::fuzz::fixtureBytes;
using kvd::fuzz::scratch;
using kvd::tables::Table;
using kvd::tables::TableError;

constexpr size_t kSmallIndex = 4096;
constexpr size_t kMaxSeeks = 64;
constexpr int kMadeRecords = 150;

// A table with tag FILENAME filled by appends, so its index grew by splits.
std::string makeTable() {
    const kvd::fuzz::Scratch dir;
    kvd::tables::NewTable layout;
    layout.fields =
        kvd::tables::parseFieldList("DATE D, FILENAME C(25), FILCREATED C(8), COPIED C(3)");
    kvd::tables::createTable(dir.file("FILELOG.DBF"), layout);
    {
        Table table("AdsFileLog");
        table.setDatabaseName(dir.path().string());
        table.setTableName("FILELOG.DBF");
        table.setExclusive(true);
        table.open();
        table.addIndex("FILENAME", "FILENAME");
        for (int i = 0; i < kMadeRecords; ++i) {
            table.append();
            const int n = (i * 37) % kMadeRecords;  // keys out of order, some shared prefixes
            table.setFieldText("FILENAME",
                               (i % 3 ? "GS" : "gs") + std::to_string(100000 + n) + "030705.xml");
            table.setFieldText("DATE", "03/07/05");
            table.setFieldText("COPIED", "YES");
            table.post();
        }
    }
    if (const char* seeds = std::getenv("KVD_FUZZ_SEED_DIR"))
        dir.copyTo("FILELOG.CDX", std::string(seeds) + "/made-150.cdx");
    return dir.read("FILELOG.DBF");
}

const std::string& tableFor(size_t indexSize) {
    static const std::string small = fixtureBytes("fox-small", "FILELOG.DBF");
    static const std::string made = makeTable();
    return indexSize <= kSmallIndex ? small : made;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

// Walks the tag; with a sound index, keys come in one order (a tag may be descending) and each
// one is found again.
void walkAndSeek(Table& table, bool sound) {
    std::vector<std::string> keys;
    std::string previous;
    int direction = 0;  // +1 ascending, -1 descending, once two keys differ
    for (table.first(); !table.eof(); table.next()) {
        std::string key = table.fieldText("FILENAME");
        const int step = previous == key ? 0 : (previous < key ? 1 : -1);
        if (sound && !keys.empty() && step != 0) {
            if (direction != 0 && step != direction)
                broken("a sound tag walks in key order", previous + " then " + key);
            direction = step;
        }
        previous = key;
        if (keys.size() < kMaxSeeks) keys.push_back(std::move(key));
    }
    for (const auto& key : keys) {
        const bool found = table.seek(key);
        if (sound && (!found || table.fieldText("FILENAME") != key))
            broken("a sound tag finds every key it holds", key);
    }
}

void appendOne(Table& table) {
    table.append();
    table.setFieldText("FILENAME", "FZ000001030705.xml");
    table.setFieldText("DATE", "03/07/05");
    table.post();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    scratch().write("FILELOG.DBF", tableFor(size));
    scratch().write("FILELOG.CDX", std::string(reinterpret_cast<const char*>(data), size));

    Table table("AdsFileLog");
    table.setDatabaseName(scratch().path().string());
    table.setTableName("FILELOG.DBF");
    table.setIndexName("FILENAME");
    try {
        table.open();
    } catch (const TableError&) {
        return 0;
    }
    bool sound = false;
    try {
        sound = table.check().empty();
        walkAndSeek(table, sound);
    } catch (const TableError& e) {
        if (sound) broken("a sound index can be walked and sought", e.what());
        return 0;
    }
    try {
        appendOne(table);
        if (sound) {
            const auto problems = table.check();
            if (!problems.empty()) broken("upkeep keeps a sound index sound", joined(problems));
        }
    } catch (const TableError&) {
        // Also possible with a "sound" index whose free list is damaged, which the check
        // does not look at (tests/reliability/tst_found_faults).
        table.cancel();
    }
    try {
        table.reindex();
    } catch (const TableError&) {
        return 0;
    }
    // The rebuild renews the tags, not the tag directory, so the check may still name a
    // damaged directory page (tests/reliability/tst_found_faults); the tag itself must work.
    try {
        walkAndSeek(table, true);
    } catch (const TableError& e) {
        broken("a rebuilt tag can be walked and sought", e.what());
    }
    return 0;
}
