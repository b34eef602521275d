#!/usr/bin/env bash
# The table engine through the path a user pays, in one run, beside the peer python3-dbf where
# one exists: building tag FILENAME on 10^6 records, exact seek (shared and exclusive), one
# indexed shared append (bench_table, the Table API); kvdtables append of 100,000 rows into an
# indexed file log; the scan of 10^4 extracts against a 10^5-record log (bench_scan); system
# calls per seek and per append (strace -c); the verbs from 10^4 records up (see scale below).
# Writes $OUT/tables.json and $OUT/scale.json, prints the tables for docs/PERFORMANCE.md and
# draws docs/table-engine.svg and docs/table-scaling.svg. Not run by CI; its files go under
# $KVD_BENCH_DIR (default: the system's temporary folder), about 200 MB, 2.5 GB with
# SCALE_MAX=10000000.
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
perl -MXBase -e 1 2>/dev/null || missing+=(libdbd-xbase-perl)
if ((${#missing[@]})); then apt-get install -y "${missing[@]}" >/dev/null; fi

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKVD_BUILD_APP=OFF >/dev/null
cmake --build "$BUILD_DIR" --target bench_table bench_scan kvdtables >/dev/null
mkdir -p "$OUT"
BIN=$BUILD_DIR/bin
export KVD_BENCH_DIR=$BENCH

# The whole-process cost of every kvdtables verb a user runs on the file log as it grows
# (10^4 ... $SCALE_MAX records, at most 10^7): appending all its rows, a new tag built
# ("index" of a tag it lacks), the tag replaced ("index" of the same tag), "reindex", a one-key
# open and seek, 10^5 keys through "seek -", "check", "dump" and "dump --tag" (to /dev/null);
# each with its wall time and peak resident set (/usr/bin/time), the batched seek also with its
# system calls per key (strace -c, less a one-key run). Each peak is held against a ceiling:
# the resident set of a process that does nothing ("kvdtables --version") plus CEILING_MIB
# (default 16) of engine memory; the verbs over it are printed. Peers where one is packaged:
# Perl's XBase (libdbd-xbase-perl) seeks through our CDX tag, one key (best of 3) and the 10^5
# keys (best of 3, of 1 from 10^6 records), at every size; python3-dbf opens, indexes in memory and seeks one key, up to 10^5 records (at
# 10^6 its index build takes about ten minutes). BEFORE=path/to/an/older/kvdtables runs the
# same seeks with it. "--scale" runs only this part: one table row per size, JSON in
# $OUT/scale.json, the table for docs/PERFORMANCE.md printed and docs/table-scaling.svg drawn.
SCALE_MAX=${SCALE_MAX:-1000000}
CEILING_MIB=${CEILING_MIB:-16}
timed() {  # OUTFILE INFILE CMD... -> "seconds peak_kb" into OUTFILE
    local out=$1 in=$2; shift 2
    local began ended
    began=$(date +%s.%N)
    /usr/bin/time -f "%M" -o "$out.rss" "$@" <"$in" >/dev/null
    ended=$(date +%s.%N)
    printf '%.6f %s\n' "$(echo "$ended - $began" | bc -l)" "$(tail -n 1 "$out.rss")" >"$out"
}
best_of() {  # N OUTFILE INFILE CMD... -> the fastest run of N
    local n=$1 out=$2 in=$3; shift 3
    for _ in $(seq "$n"); do timed "$out.try" "$in" "$@"; cat "$out.try"; done | sort -n | head -n 1 >"$out"
}
pair() {  # FILE -> "[seconds,peak_kb]", or null when there is none
    if [[ -s $1 ]]; then echo "[$(tr ' ' , <"$1")]"; else echo null; fi
}
scale() {
    local dir=$BENCH/kvd-bench-scale
    local kvd=$BIN/kvdtables
    local xbase=""
    perl -MXBase -e 1 2>/dev/null && xbase=scripts/bench-peer-xbase.pl
    mkdir -p "$dir"
    timed "$dir/idle" /dev/null "$kvd" --version
    local idle_kb ceiling_kb
    idle_kb=$(cut -d ' ' -f 2 "$dir/idle")
    ceiling_kb=$((idle_kb + CEILING_MIB * 1024))
    echo "[" >"$OUT/scale.json"
    local sep=""
    local n
    for n in 10000 100000 1000000 10000000; do
        ((n <= SCALE_MAX)) || break
        rm -f "$dir"/LOG.* "$dir"/PEER.* "$dir"/{append,build,replace,reindex,one,batch,check,dump,dumptag,b1,bb,peer,x1,xb}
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
        timed "$dir/build" /dev/null "$kvd" index "$dir/LOG.DBF" NAMES FILENAME
        timed "$dir/replace" /dev/null "$kvd" index "$dir/LOG.DBF" FILENAME FILENAME
        timed "$dir/reindex" /dev/null "$kvd" reindex "$dir/LOG.DBF"
        best_of 5 "$dir/one" /dev/null "$kvd" seek "$dir/LOG.DBF" FILENAME "$key"
        best_of 3 "$dir/batch" "$dir/keys.txt" "$kvd" seek "$dir/LOG.DBF" FILENAME -
        timed "$dir/check" /dev/null "$kvd" check "$dir/LOG.DBF"
        timed "$dir/dump" /dev/null "$kvd" dump "$dir/LOG.DBF"
        timed "$dir/dumptag" /dev/null "$kvd" dump "$dir/LOG.DBF" --tag FILENAME
        strace -f -c -o "$dir/strace.txt" "$kvd" seek "$dir/LOG.DBF" FILENAME - <"$dir/keys.txt" >/dev/null
        local all one
        all=$(awk '$NF == "total" { print $4 }' "$dir/strace.txt")
        strace -f -c -o "$dir/strace.txt" "$kvd" seek "$dir/LOG.DBF" FILENAME "$key" >/dev/null
        one=$(awk '$NF == "total" { print $4 }' "$dir/strace.txt")
        local calls
        calls=$(printf '%.3f' "$(echo "($all - $one) / 100000" | bc -l)")
        if [[ -n ${BEFORE:-} ]]; then
            best_of 5 "$dir/b1" /dev/null "$BEFORE" seek "$dir/LOG.DBF" FILENAME "$key"
            best_of 3 "$dir/bb" "$dir/keys.txt" "$BEFORE" seek "$dir/LOG.DBF" FILENAME -
        fi
        if [[ -n $xbase ]]; then  # its 10^5 seeks take minutes from 10^6 records: one run there
            best_of 3 "$dir/x1" /dev/null perl "$xbase" "$dir/LOG.DBF" "$dir/LOG.CDX" "$key"
            best_of $((n <= 100000 ? 3 : 1)) "$dir/xb" "$dir/keys.txt" perl "$xbase" "$dir/LOG.DBF" \
                "$dir/LOG.CDX" -
        fi
        if ((n <= 100000)); then
            cp "$dir/LOG.DBF" "$dir/PEER.DBF"
            best_of 3 "$dir/peer" /dev/null $PY -c 'import dbf, sys
t = dbf.Table(sys.argv[1]); t.open(dbf.READ_ONLY)
i = t.create_index(lambda r: r.filename.rstrip())
sys.exit(0 if i.index_search(sys.argv[2]) is not False else 1)' "$dir/PEER.DBF" "$key"
        fi
        local verb over=""
        for verb in append build replace reindex one batch check dump dumptag; do
            (($(cut -d ' ' -f 2 "$dir/$verb") > ceiling_kb)) && over+="${over:+, }\"$verb\""
        done
        {
            printf '%s{"records": %s, "idle_kb": %s, "ceiling_kb": %s, ' "$sep" "$n" "$idle_kb" "$ceiling_kb"
            printf '"dbf_bytes": %s, "cdx_bytes": %s, ' "$(stat -c %s "$dir/LOG.DBF")" "$(stat -c %s "$dir/LOG.CDX")"
            printf '"append": %s, "build": %s, "replace": %s, "reindex": %s, ' "$(pair "$dir/append")" \
                "$(pair "$dir/build")" "$(pair "$dir/replace")" "$(pair "$dir/reindex")"
            printf '"seek_one": %s, "seek_batch": %s, "check": %s, "dump": %s, "dump_tag": %s, ' \
                "$(pair "$dir/one")" "$(pair "$dir/batch")" "$(pair "$dir/check")" "$(pair "$dir/dump")" \
                "$(pair "$dir/dumptag")"
            printf '"calls_per_key": %s, "before_one": %s, "before_batch": %s, "peer_one": %s, ' "$calls" \
                "$(pair "$dir/b1")" "$(pair "$dir/bb")" "$(pair "$dir/peer")"
            printf '"xbase_one": %s, "xbase_batch": %s, "over": [%s]}\n' "$(pair "$dir/x1")" \
                "$(pair "$dir/xb")" "$over"
        } >>"$OUT/scale.json"
        sep=","
        echo "$n records (seconds, peak KB; ceiling $ceiling_kb KB): append $(cat "$dir/append");" \
            "index new $(cat "$dir/build"); index replace $(cat "$dir/replace"); reindex $(cat "$dir/reindex");" \
            "one seek $(cat "$dir/one"); 10^5 seeks $(cat "$dir/batch"), $calls calls a key;" \
            "check $(cat "$dir/check"); dump $(cat "$dir/dump"); dump --tag $(cat "$dir/dumptag");" \
            "XBase one seek $(cat "$dir/x1" 2>/dev/null), 10^5 seeks $(cat "$dir/xb" 2>/dev/null);" \
            "python3-dbf one seek $(cat "$dir/peer" 2>/dev/null); over the ceiling: ${over:-none}"
    done
    echo "]" >>"$OUT/scale.json"
    $PY scripts/plot-bench-tables.py --scale "$OUT/scale.json" docs/table-scaling.svg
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
