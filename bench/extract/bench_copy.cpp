// The copy of extract files into a destination: our copy job beside `cp -p` of the same files
// into the same (emptied) folder, `cp -p` followed by a flush of the destination's file system
// (the nearest the tool comes to our durability) and `rsync -t --fsync` (a flush per file).
// Sources are in the page cache for every run; each run starts after sync() so no earlier run's
// write-back is in its way. `bench_copy --copy-once SRC DST` copies the files of SRC into DST
// once with the job, for counting its system calls.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>

#include "ChildRun.h"
#include "CopyJob.h"

namespace {

namespace fs = std::filesystem;
using kvd::bench::ChildRun;

// The source folder of count files of bytes each, made once per run of the program.
const std::vector<std::string>& sourceFiles(int count, size_t bytes) {
    static std::map<std::pair<int, size_t>, std::vector<std::string>> made;
    auto& files = made[{count, bytes}];
    if (!files.empty()) return files;
    const fs::path dir =
        kvd::bench::benchDir("copy-src-" + std::to_string(count) + "x" + std::to_string(bytes));
    kvd::bench::emptyDir(dir);
    std::string content(bytes, '\0');
    uint64_t x = 0x2545F4914F6CDD1Dull;
    for (char& c : content) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        c = char('A' + x % 26);
    }
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "GS%06d.xml", i);
        files.push_back((dir / name).string());
        std::ofstream(files.back(), std::ios::binary) << content;
    }
    ::sync();
    return files;
}

template <typename Run>
void measure(benchmark::State& state, Run run) {
    const int count = int(state.range(0));
    const size_t bytes = size_t(state.range(1));
    const auto& files = sourceFiles(count, bytes);
    const fs::path dst = kvd::bench::benchDir("copy-dst");
    long peakKb = 0;
    for (auto _ : state) {
        kvd::bench::emptyDir(dst);
        ::sync();
        const ChildRun r = run(files, dst.string());
        state.SetIterationTime(r.seconds);
        peakKb = std::max(peakKb, r.peakKb);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * count * int64_t(bytes));
    state.counters["peak_kb"] = double(peakKb);
    fs::remove_all(dst);
}

void BM_CopyJob(benchmark::State& state) {
    measure(state, [](const std::vector<std::string>& files, const std::string& dst) {
        return kvd::bench::runInChild([&] {
            const kvd::extract::CopyResult result = kvd::extract::CopyJob(files, dst).run();
            if (!result.succeeded) std::fprintf(stderr, "%s\n", result.message().c_str());
            return result.succeeded ? 0 : 1;
        });
    });
}

void BM_CpPreserve(benchmark::State& state) {
    measure(state, [](const std::vector<std::string>& files, const std::string& dst) {
        std::vector<std::string> argv{"cp", "-p"};
        argv.insert(argv.end(), files.begin(), files.end());
        argv.push_back(dst);
        return kvd::bench::runProgram(argv);
    });
}

void BM_CpPreserveThenSync(benchmark::State& state) {
    measure(state, [](const std::vector<std::string>& files, const std::string& dst) {
        std::vector<std::string> argv{
            "sh", "-c", "d=$1; shift; cp -p \"$@\" \"$d\" && sync -f \"$d\"", "sh", dst};
        argv.insert(argv.end(), files.begin(), files.end());
        return kvd::bench::runProgram(argv);
    });
}

void BM_RsyncFsync(benchmark::State& state) {
    measure(state, [](const std::vector<std::string>& files, const std::string& dst) {
        std::vector<std::string> argv{"rsync", "-t", "--fsync"};
        argv.insert(argv.end(), files.begin(), files.end());
        argv.push_back(dst + "/");
        return kvd::bench::runProgram(argv);
    });
}

void copyArgs(benchmark::internal::Benchmark* b) {
    b->Args({1000, 100 * 1024})->Args({10, 100 << 20});
    b->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
}

BENCHMARK(BM_CopyJob)->Apply(copyArgs);
BENCHMARK(BM_CpPreserve)->Apply(copyArgs);
BENCHMARK(BM_CpPreserveThenSync)->Apply(copyArgs);
BENCHMARK(BM_RsyncFsync)->Apply(copyArgs);

int copyOnce(const fs::path& src, const std::string& dst) {
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(src)) files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    const kvd::extract::CopyResult result = kvd::extract::CopyJob(files, dst).run();
    if (!result.succeeded) std::fprintf(stderr, "%s\n", result.message().c_str());
    return result.succeeded ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--copy-once") return copyOnce(argv[2], argv[3]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
