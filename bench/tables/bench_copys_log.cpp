// The Copy's log as the window and kvdcopy write it, through the Table API: a file log of 10^5
// records (tag FILENAME), and one batch of 1,000 copied names, half of them logged before
// (looked up and rewritten) and half new (looked up and appended), ended with its flushes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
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

constexpr uint32_t kRecords = 100000;
constexpr uint32_t kCopied = 1000;

void fill(Table& t, uint32_t n) {
    t.setFieldDate("DATE", Date{2026, 12, 19});
    t.setFieldText("FILENAME", nameOf(n));
    t.setFieldText("FILCREATED", "12/18/26");
    t.setFieldText("COPIED", "YES");
}

// The log before the Copy, made once and copied for each run.
const fs::path& baseLog() {
    static const fs::path dir = [] {
        const fs::path d = kvd::bench::benchDir("copys-log-base");
        kvd::bench::emptyDir(d);
        kvd::tables::NewTable layout;
        layout.fields =
            kvd::tables::parseFieldList("DATE D, FILENAME C(25), FILCREATED C(8), COPIED C(3)");
        kvd::tables::createTable((d / "FILELOG.DBF").string(), layout);
        Table log("AdsFileLog");
        openOn(log, d, true, "");
        log.addIndex("FILENAME", "FILENAME");
        log.close();
        openOn(log, d, false, "FILENAME");
        for (uint32_t n = 1; n <= kRecords; ++n) {
            if (n % 1000 == 1) {
                log.endBatch();
                log.beginBatch();
            }
            log.append();
            fill(log, n);
            log.post();
        }
        log.close();
        return d;
    }();
    return dir;
}

void BM_CopysLog(benchmark::State& state) {
    const fs::path dir = kvd::bench::benchDir("copys-log");
    for (auto _ : state) {
        state.PauseTiming();
        kvd::bench::emptyDir(dir);
        for (const char* name : {"FILELOG.DBF", "FILELOG.CDX", "FILELOG.JNL"})
            if (fs::exists(baseLog() / name)) fs::copy_file(baseLog() / name, dir / name);
        Table log("AdsFileLog");
        openOn(log, dir, false, "FILENAME");
        state.ResumeTiming();
        log.beginBatch();
        for (uint32_t i = 0; i < kCopied; ++i) {
            const uint32_t n = i % 2 ? kRecords - i : kRecords + 1 + i;  // logged, or new
            if (log.seek(nameOf(n)))
                log.edit();
            else
                log.append();
            fill(log, n);
            log.post();
        }
        log.endBatch();
    }
}
BENCHMARK(BM_CopysLog)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
