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

# The whole-process cost of the kvdtables verbs as the log grows (10^4 ... $SCALE_MAX records):
# appending the log, building its tag, a one-key open and seek, and 10^5 keys through "seek -";
# each with its wall time and peak resident set (/usr/bin/time), the batched seek also with its
# system calls per key (strace -c, less a one-key run). BEFORE=path/to/an/older/kvdtables runs
# the same seeks with it; python3-dbf opens, indexes in memory and seeks one key up to 10^5.
# "--scale" runs only this part. Prints one table row per size; JSON in $OUT/scale.json.
SCALE_MAX=${SCALE_MAX:-1000000}
timed() {  # OUTFILE INFILE CMD... -> "seconds peak_kb" into OUTFILE
    local out=$1 in=$2; shift 2
    local began ended
    began=$(date +%s.%N)
    /usr/bin/time -f "%M" -o "$out.rss" "$@" <"$in" >/dev/null
    ended=$(date +%s.%N)
    echo "$(echo "$ended - $began" | bc -l) $(tail -n 1 "$out.rss")" >"$out"
}
best_of() {  # N OUTFILE INFILE CMD... -> the fastest run of N
    local n=$1 out=$2 in=$3; shift 3
    for _ in $(seq "$n"); do timed "$out.try" "$in" "$@"; cat "$out.try"; done | sort -n | head -n 1 >"$out"
}
scale() {
    local dir=$BENCH/kvd-bench-scale
    local kvd=$BIN/kvdtables
    mkdir -p "$dir"
    echo "[" >"$OUT/scale.json"
    local sep=""
    local n
    for n in 10000 100000 1000000 10000000; do
        ((n <= SCALE_MAX)) || break
        rm -f "$dir"/LOG.* "$dir"/PEER.*
        seq 1 "$n" | awk '{ printf "20260201\tGS%09u.xml\t02/01/26\tYES\n", ($1 * 2654435761) % 1000000007 }' \
            >"$dir/rows.tsv"
        awk -v seed=3 -v n="$n" 'BEGIN { srand(seed); for (i = 0; i < 100000; i++) {
            r = 1 + int(rand() * n); printf "GS%09u.xml\n", (r * 2654435761) % 1000000007 } }' \
            >"$dir/keys.txt"
        local key
        key=$(sed -n "$((n / 2))p" "$dir/rows.tsv" | cut -f 2)
        "$kvd" create "$dir/LOG.DBF" "DATE D, FILENAME C(25), FILCREATED C(8), COPIED C(3)"
        "$kvd" index "$dir/LOG.DBF" FILENAME FILENAME
        timed "$dir/append" "$dir/rows.tsv" "$kvd" append "$dir/LOG.DBF"
        timed "$dir/build" /dev/null "$kvd" index "$dir/LOG.DBF" FILENAME FILENAME
        best_of 5 "$dir/one" /dev/null "$kvd" seek "$dir/LOG.DBF" FILENAME "$key"
        best_of 3 "$dir/batch" "$dir/keys.txt" "$kvd" seek "$dir/LOG.DBF" FILENAME -
        strace -f -c -o "$dir/strace.txt" "$kvd" seek "$dir/LOG.DBF" FILENAME - <"$dir/keys.txt" >/dev/null
        local all one
        all=$(awk '$NF == "total" { print $4 }' "$dir/strace.txt")
        strace -f -c -o "$dir/strace.txt" "$kvd" seek "$dir/LOG.DBF" FILENAME "$key" >/dev/null
        one=$(awk '$NF == "total" { print $4 }' "$dir/strace.txt")
        local calls before_one="null null" before_batch="null null" peer="null null"
        calls=$(echo "($all - $one) / 100000" | bc -l)
        if [[ -n ${BEFORE:-} ]]; then
            best_of 5 "$dir/b1" /dev/null "$BEFORE" seek "$dir/LOG.DBF" FILENAME "$key"
            best_of 3 "$dir/bb" "$dir/keys.txt" "$BEFORE" seek "$dir/LOG.DBF" FILENAME -
            before_one=$(cat "$dir/b1") before_batch=$(cat "$dir/bb")
        fi
        if ((n <= 100000)); then
            cp "$dir/LOG.DBF" "$dir/PEER.DBF"
            best_of 3 "$dir/peer" /dev/null $PY -c 'import dbf, sys
t = dbf.Table(sys.argv[1]); t.open(dbf.READ_ONLY)
i = t.create_index(lambda r: r.filename.rstrip())
sys.exit(0 if i.index_search(sys.argv[2]) is not False else 1)' "$dir/PEER.DBF" "$key"
            peer=$(cat "$dir/peer")
        fi
        printf '%s{"records": %s, "append": [%s], "build": [%s], "seek_one": [%s], "seek_batch": [%s], ' \
            "$sep" "$n" "$(tr ' ' , <"$dir/append")" "$(tr ' ' , <"$dir/build")" \
            "$(tr ' ' , <"$dir/one")" "$(tr ' ' , <"$dir/batch")" >>"$OUT/scale.json"
        printf '"calls_per_key": %s, "before_one": [%s], "before_batch": [%s], "peer_one": [%s]}\n' \
            "$calls" "${before_one/ /,}" "${before_batch/ /,}" "${peer/ /,}" >>"$OUT/scale.json"
        sep=","
        echo "$n records: append $(cat "$dir/append"); build $(cat "$dir/build"); one seek $(cat "$dir/one");" \
            "10^5 seeks $(cat "$dir/batch"), $calls calls a key; before: $before_one / $before_batch;" \
            "python3-dbf one seek: $peer   (seconds, peak KB)"
    done
    echo "]" >>"$OUT/scale.json"
}
if [[ ${1:-} == --scale ]]; then
    scale
    exit 0
fi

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
scale
$PY scripts/plot-bench-tables.py "$OUT/table.json" "$OUT/scan.json" "$OUT/cli.json" docs/table-engine.svg
