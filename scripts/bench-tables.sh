#!/usr/bin/env bash
# The table engine through the path a user pays, in one run, beside the peer python3-dbf where
# one exists: building tag FILENAME on 10^6 records, exact seek (shared and exclusive), one
# indexed shared append (bench_table, the Table API); kvdtables append of 100,000 rows into an
# indexed file log; the scan of 10^4 extracts against a 10^5-record log (bench_scan); system
# calls per seek and per append (strace -c). Writes $OUT/tables.json, prints the tables for
# docs/PERFORMANCE.md and draws docs/table-engine.svg. Not run by CI; its files go under
# $KVD_BENCH_DIR (default: the system's temporary folder), about 200 MB.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-bench}
OUT=${OUT:-$BUILD_DIR/bench-results}
BENCH=${KVD_BENCH_DIR:-${TMPDIR:-/tmp}}
PY=/usr/bin/python3  # Debian's, where python3-dbf and python3-matplotlib install
missing=()
command -v strace >/dev/null || missing+=(strace)
$PY -c "import dbf" 2>/dev/null || missing+=(python3-dbf)
$PY -c "import matplotlib" 2>/dev/null || missing+=(python3-matplotlib)
if ((${#missing[@]})); then apt-get install -y "${missing[@]}" >/dev/null; fi

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKVD_BUILD_APP=OFF >/dev/null
cmake --build "$BUILD_DIR" --target bench_table bench_scan kvdtables >/dev/null
mkdir -p "$OUT"
BIN=$BUILD_DIR/bin
export KVD_BENCH_DIR=$BENCH

"$BIN/bench_table" --benchmark_out="$OUT/table.json" --benchmark_out_format=json
"$BIN/bench_scan" --benchmark_filter='/10000/' --benchmark_out="$OUT/scan.json" \
    --benchmark_out_format=json

# kvdtables append of 100,000 rows into a new, indexed file log.
WORK=$BENCH/kvd-bench-tables-cli
rm -rf "$WORK" && mkdir -p "$WORK"
seq 1 100000 | awk '{ printf "20260201\tGS%09u.xml\t02/01/26\tYES\n", ($1 * 2654435761) % 1000000007 }' \
    >"$WORK/rows.tsv"
"$BIN/kvdtables" create "$WORK/FILELOG.DBF" "DATE D, FILENAME C(25), FILCREATED C(8), COPIED C(3)"
"$BIN/kvdtables" index "$WORK/FILELOG.DBF" FILENAME FILENAME
began=$(date +%s.%N)
"$BIN/kvdtables" append "$WORK/FILELOG.DBF" <"$WORK/rows.tsv"
ended=$(date +%s.%N)
append_rows_s=$(echo "$ended - $began" | bc -l)
"$BIN/kvdtables" check "$WORK/FILELOG.DBF" >/dev/null

# System calls: each traced run against the same run with no calls, divided by the calls.
calls() {  # ARGS... N -> total system calls
    strace -f -c -o "$WORK/strace.txt" "$@" >/dev/null 2>&1
    awk '$NF == "total" { print $4 }' "$WORK/strace.txt"
}
per_call() {  # N ARGS...
    local n=$1; shift
    local base full
    base=$(calls "$@" 0)
    full=$(calls "$@" "$n")
    echo "($full - $base) / $n" | bc -l
}
seek_shared=$(per_call 10000 "$BIN/bench_table" --seeks shared)
seek_exclusive=$(per_call 10000 "$BIN/bench_table" --seeks exclusive)
append_one=$(per_call 200 "$BIN/bench_table" --appends)
head -n 1000 "$WORK/rows.tsv" >"$WORK/rows1000.tsv"
cp "$WORK/FILELOG.DBF" "$WORK/base.dbf" && cp "$WORK/FILELOG.CDX" "$WORK/base.cdx"
strace -f -c -o "$WORK/strace.txt" "$BIN/kvdtables" append "$WORK/FILELOG.DBF" </dev/null >/dev/null
base=$(awk '$NF == "total" { print $4 }' "$WORK/strace.txt")
strace -f -c -o "$WORK/strace.txt" "$BIN/kvdtables" append "$WORK/FILELOG.DBF" <"$WORK/rows1000.tsv" >/dev/null
full=$(awk '$NF == "total" { print $4 }' "$WORK/strace.txt")
append_batched=$(echo "($full - $base) / 1000" | bc -l)
awk '$NF == "total" || /fdatasync|pread|pwrite|fcntl|fstat/' "$WORK/strace.txt" >"$OUT/strace-append-1000.txt"

# The peer, on the same records.
peer=$($PY scripts/bench-peer-dbf.py "$BENCH/kvd-bench-table-plain/FILELOG.DBF" "$WORK" "$WORK/rows.tsv")

cat >"$OUT/cli.json" <<JSON
{"append_rows_s": $append_rows_s, "calls_seek_shared": $seek_shared,
 "calls_seek_exclusive": $seek_exclusive, "calls_append_one": $append_one,
 "calls_append_batched": $append_batched, "peer": $peer}
JSON
$PY scripts/plot-bench-tables.py "$OUT/table.json" "$OUT/scan.json" "$OUT/cli.json" docs/table-engine.svg
