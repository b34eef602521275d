// The scan's listing step (enumeration, date check, file-log lookup per file) over a folder of
// N extracts against a file log of 100,000 records, beside the bare enumeration of the same
// folder. Half of the folder's files are in the log, stamped before LASTCOPY (so not listed),
// the other half are listed "No": the usual night. The folder is warm in the cache.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "ChildRun.h"
#include "DbfCreate.h"
#include "ExtractScan.h"
#include "FieldList.h"
#include "Table.h"

namespace {

namespace fs = std::filesystem;
using kvd::tables::Date;

constexpr int kLogRecords = 100000;

std::string extractName(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "E%07d_030605.xml", i);
    return name;
}

// The file log holds the even-numbered names, with its tag FILENAME. Made once per run.
const fs::path& fileLogDir() {
    static const fs::path dir = [] {
        const fs::path d = kvd::bench::benchDir("scan-log");
        kvd::bench::emptyDir(d);
        kvd::tables::NewTable layout;
        layout.fields =
            kvd::tables::parseFieldList("DATE D, FILENAME C(25), FILCREATED C(8), COPIED C(3)");
        kvd::tables::createTable((d / "FILELOG.DBF").string(), layout);
        kvd::tables::Table log("AdsFileLog");
        log.setDatabaseName(d.string());
        log.setTableName("FILELOG.DBF");
        log.setExclusive(true);
        log.open();
        for (int i = 0; i < kLogRecords; ++i) {
            if (i % 1000 == 0) {
                log.endBatch();
                log.beginBatch();
            }
            log.append();
            log.setFieldDate("DATE", Date{2026, 2, 1});
            log.setFieldText("FILENAME", extractName(2 * i));
            log.setFieldText("FILCREATED", "02/01/26");
            log.setFieldText("COPIED", "YES");
            log.post();
        }
        log.endBatch();
        log.addIndex("FILENAME", "FILENAME");
        log.close();
        return d;
    }();
    return dir;
}

// A folder of count extracts, stamped 01 February 2026. Made once per count.
fs::path extractDir(int count) {
    const fs::path dir = kvd::bench::benchDir("scan-src-" + std::to_string(count));
    if (fs::exists(dir / extractName(count - 1))) return dir;
    kvd::bench::emptyDir(dir);
    const timespec stamp[2] = {{1769940000, 0}, {1769940000, 0}};
    for (int i = 0; i < count; ++i) {
        const std::string path = (dir / extractName(i)).string();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            (void)!::write(fd, "<x/>", 4);
            ::futimens(fd, stamp);
            ::close(fd);
        }
    }
    return dir;
}

// One measured run in a child of its own; the file log, when asked for, is opened untimed first.
template <typename Measured>
kvd::bench::ChildRun timedRun(const std::string& dir, bool openLog, int count, Measured measured) {
    const std::string logDir = openLog ? fileLogDir().string() : std::string();
    std::unique_ptr<kvd::tables::Table> log;
    return kvd::bench::runTimedInChild(
        [&] {
            if (!openLog) return;
            log = std::make_unique<kvd::tables::Table>("AdsFileLog");
            log->setDatabaseName(logDir);
            log->setTableName("FILELOG.DBF");
            log->setIndexName("FILENAME");
            log->open();
        },
        [&] { return measured(dir, log.get(), count); });
}

int scanOnce(const std::string& dir, kvd::tables::Table* log, int count) {
    size_t rows = 0;
    kvd::extract::ScanSink sink;
    sink.row = [&](const kvd::extract::ScanRow&) { ++rows; };
    kvd::extract::scanExtracts(dir, *log, {true, Date{2026, 3, 1}, Date{2026, 3, 7}}, sink);
    return rows == size_t(count / 2) + (count % 2) ? 0 : 1;
}

int enumerateOnce(const std::string& dir, kvd::tables::Table*, int count) {
    return kvd::extract::enumerateExtracts(dir).size() == size_t(count) ? 0 : 1;
}

template <typename Measured>
void measure(benchmark::State& state, bool openLog, Measured measured) {
    const int count = int(state.range(0));
    const std::string dir = extractDir(count).string();
    long peakKb = 0;
    for (auto _ : state) {
        const kvd::bench::ChildRun r = timedRun(dir, openLog, count, measured);
        state.SetIterationTime(r.seconds);
        peakKb = std::max(peakKb, r.peakKb);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * count);
    state.counters["peak_kb"] = double(peakKb);
}

void BM_Scan(benchmark::State& state) {
    measure(state, true, scanOnce);
}

void BM_Enumerate(benchmark::State& state) {
    measure(state, false, enumerateOnce);
}

// The scan and the bare enumeration in turn, so that the machine's drift between the two
// benchmarks above does not enter their ratio: the iteration's time is the scan's, the counter
// "ratio" the median of the pairs' scan / enumeration.
void BM_ScanOverEnumeration(benchmark::State& state) {
    const int count = int(state.range(0));
    const std::string dir = extractDir(count).string();
    std::vector<double> ratios;
    for (auto _ : state) {
        const double scan = timedRun(dir, true, count, scanOnce).seconds;
        const double bare = timedRun(dir, false, count, enumerateOnce).seconds;
        state.SetIterationTime(scan);
        ratios.push_back(scan / bare);
    }
    std::sort(ratios.begin(), ratios.end());
    state.counters["ratio"] = ratios[ratios.size() / 2];
}

void scanArgs(benchmark::internal::Benchmark* b) {
    for (int n : {1000, 3000, 10000, 30000, 100000}) b->Arg(n);
    b->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
}

BENCHMARK(BM_Scan)->Apply(scanArgs);
BENCHMARK(BM_Enumerate)->Apply(scanArgs);
BENCHMARK(BM_ScanOverEnumeration)
    ->Arg(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(21);

}  // namespace

BENCHMARK_MAIN();
