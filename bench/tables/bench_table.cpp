// The table engine through the path a user pays, the Table API the window and kvdtables use,
// on a file log of 10^6 records (FILELOG's shape, tag FILENAME, warm cache): building the tag
// (in a child process, for its own time and peak memory), exact seek in a shared and in an
// exclusive open, and one indexed append in a shared open (with its two flushes).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "../extract/ChildRun.h"
#include "BenchFileLog.h"
#include "DbfCreate.h"
#include "FieldList.h"
#include "Table.h"

namespace {

namespace fs = std::filesystem;
using kvd::bench::nameOf;
using kvd::bench::openOn;
using kvd::tables::Date;
using kvd::tables::Table;

constexpr uint32_t kRecords = 1000000;

// FILELOG-like names, unique per record number and in no particular order.

void appendRow(Table& t, uint32_t recno) {
    t.append();
    t.setFieldDate("DATE", Date{2026, 2, 1});
    t.setFieldText("FILENAME", nameOf(recno));
    t.setFieldText("FILCREATED", "02/01/26");
    t.setFieldText("COPIED", "YES");
    t.post();
}

// The records without an index, made once per run (in batches, as kvdtables append does).
const fs::path& plainLog() {
    static const fs::path dir = [] {
        const fs::path d = kvd::bench::benchDir("table-plain");
        if (fs::exists(d / "complete")) return d;
        kvd::bench::emptyDir(d);
        kvd::tables::NewTable layout;
        layout.fields =
            kvd::tables::parseFieldList("DATE D, FILENAME C(25), FILCREATED C(8), COPIED C(3)");
        kvd::tables::createTable((d / "FILELOG.DBF").string(), layout);
        Table log("AdsFileLog");
        openOn(log, d, true, "");
        for (uint32_t r = 1; r <= kRecords; ++r) {
            if (r % 1000 == 1) {
                log.endBatch();
                log.beginBatch();
            }
            appendRow(log, r);
        }
        log.close();
        std::FILE* mark = std::fopen((d / "complete").c_str(), "w");
        if (mark) std::fclose(mark);
        return d;
    }();
    return dir;
}

// The same records with the tag FILENAME.
const fs::path& indexedLog() {
    static const fs::path dir = [] {
        const fs::path d = kvd::bench::benchDir("table-indexed");
        kvd::bench::emptyDir(d);
        fs::copy_file(plainLog() / "FILELOG.DBF", d / "FILELOG.DBF");
        Table log("AdsFileLog");
        openOn(log, d, true, "");
        log.addIndex("FILENAME", "FILENAME");
        log.close();
        return d;
    }();
    return dir;
}

void BM_BuildTag(benchmark::State& state) {
    const fs::path dir = kvd::bench::benchDir("table-build");
    long peakKb = 0;
    for (auto _ : state) {
        kvd::bench::emptyDir(dir);
        fs::copy_file(plainLog() / "FILELOG.DBF", dir / "FILELOG.DBF");
        const auto run = kvd::bench::runTimedInChild([] {},
                                                     [&] {
                                                         Table log("AdsFileLog");
                                                         openOn(log, dir, true, "");
                                                         log.addIndex("FILENAME", "FILENAME");
                                                         log.close();
                                                         return 0;
                                                     });
        state.SetIterationTime(run.seconds);
        peakKb = std::max(peakKb, run.peakKb);
    }
    state.counters["peak_kb"] = double(peakKb);
    state.counters["cdx_MiB"] = double(fs::file_size(dir / "FILELOG.CDX")) / 1048576.0;
}
BENCHMARK(BM_BuildTag)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void seek(benchmark::State& state, bool exclusive) {
    Table log("AdsFileLog");
    openOn(log, indexedLog(), exclusive, "FILENAME");
    std::mt19937 random(1);
    for (int i = 0; i < 20000; ++i) log.seek(nameOf(1 + random() % kRecords));  // warm
    for (auto _ : state) {
        const uint32_t recno = 1 + random() % kRecords;
        if (!log.seek(nameOf(recno)) || log.recordNumber() != recno)
            state.SkipWithError("wrong seek");
    }
}

void BM_SeekShared(benchmark::State& state) {
    seek(state, false);
}
void BM_SeekExclusive(benchmark::State& state) {
    seek(state, true);
}
BENCHMARK(BM_SeekShared)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_SeekExclusive)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// One record, as the window posts one outside a batch: record, flush, count, flush, keys.
void BM_AppendShared(benchmark::State& state) {
    Table log("AdsFileLog");
    openOn(log, indexedLog(), false, "FILENAME");
    uint32_t next = kRecords;
    for (auto _ : state) appendRow(log, ++next);
}
BENCHMARK(BM_AppendShared)->Unit(benchmark::kMicrosecond)->Iterations(500);

// For strace: "--seeks shared|exclusive N" makes N seeks, "--appends N" N shared appends, on the
// indexed log, after making it; run with N = 0 too, so that the difference is per call.
int tracedCalls(int argc, char** argv) {
    const std::string what = argv[1];
    const bool exclusive = what == "--seeks" && std::string(argv[2]) == "exclusive";
    const long n = std::atol(argv[argc - 1]);
    const fs::path dir = indexedLog();
    Table log("AdsFileLog");
    openOn(log, dir, exclusive, "FILENAME");
    std::mt19937 random(2);
    if (what == "--seeks")  // a warm cache, as in the timed seeks; the N = 0 run pays it too
        for (int i = 0; i < 20000; ++i) log.seek(nameOf(1 + random() % kRecords));
    std::fprintf(stderr, "start\n");  // marks where the counted calls begin
    uint32_t next = log.recordCount();
    for (long i = 0; i < n; ++i) {
        if (what == "--seeks") {
            if (!log.seek(nameOf(1 + random() % kRecords))) return 1;
        } else {
            appendRow(log, ++next);
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && (std::string(argv[1]) == "--seeks" || std::string(argv[1]) == "--appends"))
        return tracedCalls(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
