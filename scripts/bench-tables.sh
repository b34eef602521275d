#!/usr/bin/env bash
# Builds the table-engine benchmark in Release and runs it: exact seek on 10^5 and 10^6 keys,
# append with index upkeep, building a tag on 10^6 records, each with its peak memory. Not run
# by CI; the tables it makes go to the system's temporary folder.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-bench}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKVD_BUILD_APP=OFF >/dev/null
cmake --build "$BUILD_DIR" --target bench_cdx
"$BUILD_DIR/bin/bench_cdx" "$@"
