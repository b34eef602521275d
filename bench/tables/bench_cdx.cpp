// Compound index costs: exact seek on 10^5 and 10^6 keys (warm), one append with index upkeep,
// building a tag over 10^6 records. Peak resident memory of the process as a counter.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "cdx/StructuralIndex.h"

namespace {

using kvd::tables::FieldInfo;
using kvd::tables::cdx::RecordSource;
using kvd::tables::cdx::StructuralIndex;

constexpr uint32_t kKeyWidth = 25;

// The deletion flag, then the key.
std::string recordOf(const std::string& key) {
    std::string record(1, ' ');
    record += key;
    return record;
}

// FILELOG-like names, unique per record number and in no particular order.
std::string keyOf(uint32_t recno) {
    char text[32];
    // Widening to 64 bits keeps the product from wrapping before the remainder is taken. The
    // modulus is prime and does not divide the multiplier, so record numbers below it never share
    // a name: 1 gives GS654435747.xml and 2 gives GS308871487.xml.
    std::snprintf(text, sizeof text, "GS%09u.xml", unsigned((uint64_t(recno) * 2654435761u) % 1000000007u));
    std::string key = text;
    // Padded with spaces to the full field width, so a key passed to seek has the same bytes as
    // the one inside the record.
    key.resize(kKeyWidth, ' ');
    return key;
}

class GeneratedRecords final : public RecordSource {
public:
    explicit GeneratedRecords(uint32_t count) : m_count(count) {}
    uint32_t count() const override { return m_count; }
    // Each record is computed when asked for, so the source adds no table of records to the peak
    // memory reported.
    std::string record(uint32_t recno) const override { return recordOf(keyOf(recno)); }

private:
    uint32_t m_count;
};

const std::vector<FieldInfo> kFields = {FieldInfo{"FILENAME", 'C', 1, kKeyWidth, 0, 0}};

std::string tempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kvdbench-XXXXXX").string();
    // mkdtemp replaces the X's in the string itself, which is why the same string is returned as
    // the folder's name.
    if (!::mkdtemp(pattern.data())) std::abort();
    return pattern;
}

struct IndexedFile {
    std::string dir = tempDir();
    std::unique_ptr<StructuralIndex> index;
    uint32_t count = 0;
    explicit IndexedFile(uint32_t n) : count(n) {
        index = StructuralIndex::create(dir + "/FILELOG.CDX", kFields);
        index->addTag("FILENAME", "FILENAME", GeneratedRecords(n));
    }
    ~IndexedFile() {
        // Members outlive the destructor's body, so without this reset the index would still be
        // open when its folder is removed.
        index.reset();
        std::filesystem::remove_all(dir);
    }
};

IndexedFile& indexOf(uint32_t n) {
    // The library may call a benchmark several times while it settles the iteration count; keeping
    // the files here means each size is built once, before the timed loop.
    static std::map<uint32_t, std::unique_ptr<IndexedFile>> files;
    auto& f = files[n];
    if (!f) f = std::make_unique<IndexedFile>(n);
    return *f;
}

void reportPeakMemory(benchmark::State& state) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in KiB. It is a high-water mark for the whole process, so a benchmark
    // also shows any higher peak left by those run before it.
    state.counters["peak_rss_MiB"] = double(usage.ru_maxrss) / 1024.0;
}

void BM_ExactSeek(benchmark::State& state) {
    IndexedFile& file = indexOf(uint32_t(state.range(0)));
    std::mt19937 random(1);
    // Untimed seeks to warm the cache; the 1 + keeps record numbers within 1 to count.
    for (int i = 0; i < 1000; ++i) file.index->seek("FILENAME", keyOf(1 + random() % file.count));
    for (auto _ : state) {
        const uint32_t recno = 1 + random() % file.count;
        if (file.index->seek("FILENAME", keyOf(recno)) != recno) state.SkipWithError("wrong seek");
    }
    reportPeakMemory(state);
}
BENCHMARK(BM_ExactSeek)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

// Appends to a table of 10^5 records: insert into the tag, splits as they come, counter.
void BM_AppendWithUpkeep(benchmark::State& state) {
    IndexedFile& file = indexOf(100000);
    for (auto _ : state) {
        // The count lives in the shared file, so a repeated call goes on from the last number (the
        // first is 100001) and adds no key twice.
        const uint32_t recno = ++file.count;
        file.index->recordAppended(recno, recordOf(keyOf(recno)));
    }
    reportPeakMemory(state);
}
BENCHMARK(BM_AppendWithUpkeep)->Unit(benchmark::kMicrosecond);

void BM_BuildTag(benchmark::State& state) {
    const GeneratedRecords records(uint32_t(state.range(0)));
    const std::string dir = tempDir();
    auto index = StructuralIndex::create(dir + "/FILELOG.CDX", kFields);
    for (auto _ : state) index->addTag("FILENAME", "FILENAME", records);
    state.counters["file_MiB"] = double(std::filesystem::file_size(dir + "/FILELOG.CDX")) / 1048576.0;
    reportPeakMemory(state);
    index.reset();
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_BuildTag)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
