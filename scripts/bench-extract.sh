#!/usr/bin/env bash
# Builds the extract benchmarks in Release, runs them (scan and copy, beside the bare
# enumeration and cp -p), and writes docs/scan-time.svg plus the ratio table for
# docs/PERFORMANCE.md. Not run by CI: it makes ~100,000 small files and ~1.1 GB of copies under
# $KVD_BENCH_DIR (default: the system's temporary folder).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-bench}
OUT=${OUT:-$BUILD_DIR/bench-results}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKVD_BUILD_APP=OFF >/dev/null
cmake --build "$BUILD_DIR" --target bench_scan bench_copy
mkdir -p "$OUT"
"$BUILD_DIR/bin/bench_scan" --benchmark_out="$OUT/scan.json" --benchmark_out_format=json
"$BUILD_DIR/bin/bench_copy" --benchmark_out="$OUT/copy.json" --benchmark_out_format=json
python3 scripts/plot-bench-extract.py "$OUT/scan.json" "$OUT/copy.json" docs/scan-time.svg
