#!/usr/bin/env bash
# Builds the extract benchmarks in Release, runs them (scan and copy, beside the bare
# enumeration, cp -p, cp -p + sync and rsync -t --fsync), counts the copy's system calls with
# strace -c beside cp -p + sync, and writes docs/scan-time.svg plus the ratio tables for
# docs/PERFORMANCE.md. Not run by CI: it makes ~100,000 small files and ~1.1 GB of copies under
# $KVD_BENCH_DIR (default: the system's temporary folder).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-bench}
OUT=${OUT:-$BUILD_DIR/bench-results}
for tool in rsync strace; do
  if ! command -v "$tool" >/dev/null; then
    SUDO=""; if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
    $SUDO apt-get install -y -q --no-install-recommends "$tool" >/dev/null
  fi
done
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKVD_BUILD_APP=OFF >/dev/null
cmake --build "$BUILD_DIR" --target bench_scan bench_copy
mkdir -p "$OUT"
"$BUILD_DIR/bin/bench_scan" --benchmark_out="$OUT/scan.json" --benchmark_out_format=json
"$BUILD_DIR/bin/bench_copy" --benchmark_out="$OUT/copy.json" --benchmark_out_format=json

# System calls of one copy of each set (the sources bench_copy left), ours beside cp -p + sync,
# with the wall time spent in each (-w), which is where the waits for the device show.
BENCH_BASE=${KVD_BENCH_DIR:-${TMPDIR:-/tmp}}
DST="$BENCH_BASE/kvd-bench-strace-dst"
for set in 1000x102400 10x104857600; do
  SRC="$BENCH_BASE/kvd-bench-copy-src-$set"
  rm -rf "$DST" && mkdir -p "$DST" && sync
  strace -f -c -w -o "$OUT/strace-job-$set.txt" "$BUILD_DIR/bin/bench_copy" --copy-once "$SRC" "$DST"
  rm -rf "$DST" && mkdir -p "$DST" && sync
  strace -f -c -w -o "$OUT/strace-cp-sync-$set.txt" sh -c 'cp -p "$1"/* "$2" && sync -f "$2"' sh "$SRC" "$DST"
  echo "== $set: copy job"; head -14 "$OUT/strace-job-$set.txt"
  echo "== $set: cp -p + sync"; head -10 "$OUT/strace-cp-sync-$set.txt"
done
rm -rf "$DST"
python3 scripts/plot-bench-extract.py "$OUT/scan.json" "$OUT/copy.json" docs/scan-time.svg
