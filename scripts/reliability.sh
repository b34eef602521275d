#!/usr/bin/env bash
# The reliability runs, long by default, short with --short (what CI runs):
#   scripts/reliability.sh fuzz         libFuzzer on every parser of outside bytes
#   scripts/reliability.sh crash        SIGKILL during file-log posts and during the copy; every
#                                       recorded crash state of the file log's writes
#   scripts/reliability.sh workstations four processes on one file log; locks held by another
#   scripts/reliability.sh faults       faults injected into the copy; regressions of found faults
#   scripts/reliability.sh sanitizers   the whole suite under ASan+UBSan, the copy under TSan
#                          (asan, tsan: one of the two)
#   scripts/reliability.sh all
# Each long run rewrites its row of docs/RELIABILITY.md with what it tried and what held.
# FUZZ_SECONDS, CRASH_KILLS, POWER_CUTS (with CRASH_SEED), COPY_KILLS, WORKSTATION_RECORDS
# override the counts.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
MODE=${1:-}
SHORT=0
[ "${2:-}" = "--short" ] && SHORT=1
JOBS=$(nproc)
DOC=docs/RELIABILITY.md

# Replaces the table row whose first cell is $1 (appends it when missing); short runs keep the
# long figures.
set_row() {
    [ $SHORT = 1 ] && return 0
    python3 - "$DOC" "$@" <<'PY'
import sys, re, datetime
doc, key, tried, times, held = sys.argv[1:6]
row = f"| {key} | {tried} | {times} | {held} | {datetime.date.today().isoformat()} |"
lines = open(doc).read().split("\n")
for i, line in enumerate(lines):
    if line.startswith(f"| {key} |"):
        lines[i] = row
        break
else:
    end = max(i for i, l in enumerate(lines) if l.startswith("|"))
    lines.insert(end + 1, row)
open(doc, "w").write("\n".join(lines))
PY
}

build() {  # build dir, then cmake arguments; builds only the targets in $TARGETS
    local dir=$1; shift
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVD_BUILD_BENCH=OFF "$@" >/dev/null
    cmake --build "$dir" --parallel "$JOBS" --target $TARGETS
}

fuzz_seeds() {  # corpus dir, kvdtables
    local corpus=$1 kvdtables=$2 fixtures=$ROOT/tests/fixtures/foreign
    mkdir -p "$corpus"/{fuzz_dbf,fuzz_cdx,fuzz_date_text,fuzz_field_list}
    for variant in "$fixtures"/*/; do
        local v; v=$(basename "$variant")
        [ -f "$variant/FILELOG.DBF" ] || continue
        cp "$variant/RNQSYS.DBF" "$corpus/fuzz_dbf/$v-rnqsys.dbf"
        # the 5,000-record tables are too slow to mutate; their small siblings stand in
        [ "$(stat -c %s "$variant/FILELOG.CDX")" -gt 4096 ] && continue
        cp "$variant/FILELOG.DBF" "$corpus/fuzz_dbf/$v-filelog.dbf"
        cp "$variant/FILELOG.CDX" "$corpus/fuzz_cdx/$v.cdx"
    done
    local made; made=$(mktemp -d)
    for flag in "" --vfp; do
        "$kvdtables" create $flag "$made/T$flag.DBF" "DATE D, FILENAME C(25), AMOUNT N(8,2), PAID L" >/dev/null
        printf '20260307\tGS000123030726.xml\t12.50\tT\n\tgs000001030726.xml\t\tF\n' |
            "$kvdtables" append "$made/T$flag.DBF"
        cp "$made/T$flag.DBF" "$corpus/fuzz_dbf/made$flag.dbf"
    done
    rm -rf "$made"
    cp tests/fuzz/seeds/fuzz_date_text/* "$corpus/fuzz_date_text/"
    cp tests/fuzz/seeds/fuzz_field_list/* "$corpus/fuzz_field_list/"
    chmod -R u+w "$corpus"
}

run_fuzz() {
    local seconds=${FUZZ_SECONDS:-$([ $SHORT = 1 ] && echo 60 || echo 1800)}
    local dir=build-fuzz targets="fuzz_dbf fuzz_cdx fuzz_date_text fuzz_field_list"
    TARGETS="$targets kvdtables" CC=clang CXX=clang++ build "$dir" -DKVD_FUZZ=ON -DKVD_BUILD_APP=OFF
    local corpus=$dir/fuzz-corpus artifacts=$dir/fuzz-artifacts
    fuzz_seeds "$corpus" "$dir/bin/kvdtables"
    # the table made of appends is written by the index target itself
    KVD_FUZZ_SEED_DIR=$corpus/fuzz_cdx "$dir/bin/fuzz_cdx" -runs=0 "$corpus/fuzz_cdx" >/dev/null 2>&1 || true
    # long runs fork workers and go on past a crash, to find more than the first
    local forks=$(( JOBS / 4 > 1 ? JOBS / 4 : 1 )) extra=""
    [ $SHORT = 0 ] && extra="-fork=$forks -ignore_crashes=1"
    local pids=() t
    export KVD_FUZZ_SCRATCH
    KVD_FUZZ_SCRATCH=$( [ -d /dev/shm ] && mktemp -d /dev/shm/kvdfuzz-run-XXXXXX || mktemp -d)
    trap 'rm -rf "$KVD_FUZZ_SCRATCH"' EXIT
    for t in $targets; do
        rm -rf "${artifacts:?}/$t"  # what an earlier run found is not this run's
        mkdir -p "$artifacts/$t"
        "$dir/bin/$t" $extra -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
            -artifact_prefix="$artifacts/$t/" "$corpus/$t" >"$artifacts/$t.log" 2>&1 &
        pids+=($!)
    done
    local failed=0 i=0 summary=""
    for t in $targets; do
        wait "${pids[$i]}" || failed=1
        i=$((i + 1))
        local execs found
        execs=$(grep -oE '^#[0-9]+' "$artifacts/$t.log" | tail -n 1 | tr -d '#' || true)
        found=$(find "$artifacts/$t" -type f \( -name 'crash-*' -o -name 'timeout-*' -o -name 'oom-*' -o -name 'leak-*' \) | wc -l)
        [ "$found" -gt 0 ] && failed=1
        echo "$t: ${execs:-0} executions in ${seconds}s, $found faulty inputs (log $artifacts/$t.log)"
        summary+="$t ${execs:-0}, "
        set_row "fuzz:$t" "libFuzzer + ASan + UBSan on $t (${seconds}s$([ $SHORT = 0 ] && echo ", $forks workers"))" \
            "${execs:-0} executions" "$([ "$found" = 0 ] && echo "no crash, hang or broken promise" || echo "$found faulty inputs in $artifacts/$t")"
    done
    return $failed
}

# Builds the reliability tests (window included) and runs those matching $1 with ctest.
run_tests() {
    local dir=${REL_BUILD_DIR:-build-rel} filter=$1
    TARGETS="kvdtables tst_table_crash tst_crash_states tst_copy_crash tst_workstations tst_found_faults tst_copy_faults" \
        build "$dir"
    local status=0
    ctest --test-dir "$dir" --output-on-failure -V -L reliability -R "$filter" \
        >"$dir/reliability-$MODE.log" 2>&1 || status=1
    grep -E '^[0-9]+/[0-9]+ Test|tests passed|\[figure\]' "$dir/reliability-$MODE.log" | sed 's/^[0-9]*: //' || true
    return $status
}

# The figures a test printed as "[figure] key: text".
figure() { grep -h "\[figure\] $1:" "$2" | tail -n 1 | sed "s/.*\[figure\] $1: //"; }

run_crash() {
    export CRASH_KILLS=${CRASH_KILLS:-$([ $SHORT = 1 ] && echo 40 || echo 200)}
    export COPY_KILLS=${COPY_KILLS:-$([ $SHORT = 1 ] && echo 20 || echo 100)}
    export POWER_CUTS=${POWER_CUTS:-$([ $SHORT = 1 ] && echo 100 || echo 2000)}
    local dir=${REL_BUILD_DIR:-build-rel} status=0
    run_tests '^(TableCrash|CrashStates|CopyCrash)\.' || status=1
    local log=$dir/reliability-$MODE.log
    set_row "crash:states" "every prefix of the recorded writes (a kill at each system call) and $POWER_CUTS power cuts each (synced images plus any subset of blocks since) of batched appends, the Copy's log, a key-changing edit and a rebuild, each opened as the programs open it" \
        "4 workloads" "$(for w in AppendsInBatches TheCopysLog AKeyChangingEdit ARebuild; do figure "crash-states $w" "$log"; done | paste -sd ';' -)"
    set_row "crash:filelog" "SIGKILL at random moments while a child appends and rewrites file-log records through the engine (tag FILENAME)" \
        "$CRASH_KILLS kills" "$(figure filelog-crash "$log")"
    set_row "crash:copy" "SIGKILL at random moments while a child copies extract files into the same destination" \
        "$COPY_KILLS kills" "$(figure copy-crash "$log")"
    return $status
}

run_workstations() {
    export WORKSTATION_RECORDS=${WORKSTATION_RECORDS:-$([ $SHORT = 1 ] && echo 500 || echo 2500)}
    local dir=${REL_BUILD_DIR:-build-rel} status=0
    run_tests '^(Workstations|Locks/HeldByAnother)\.' || status=1
    local log=$dir/reliability-$MODE.log held
    held=$(grep -cE '^[0-9]+/[0-9]+ Test.*HeldByAnother.*Passed' "$log" || true)
    set_row "workstations" "4 processes append and rewrite $WORKSTATION_RECORDS records each on one FILELOG + CDX, raising 2 shared counters under record locks" \
        "$((4 * WORKSTATION_RECORDS)) records" "$(figure workstations "$log")"
    set_row "locks-held" "a record, the header and the index lock held by another process while this one edits, appends, opens" \
        "3 locks" "$held of 3 refused with a clear 'locked by another user' within the retry (record 0.2 s, header 3 s, index 5 s), then done once the holder died"
    return $status
}

run_faults() {
    local dir=${REL_BUILD_DIR:-build-rel} status=0
    run_tests '^(tst_copy_faults|CopyNameLimit\.|FoundFault)' || status=1
    local log=$dir/reliability-$MODE.log held
    held=$(grep -c '\[figure\] copy-fault' "$log" || true)
    set_row "copy-faults" "Copy in the window into a full tmpfs, onto a read-only mount, from a source that grows; a source name past NAME_MAX" \
        "4 faults" "$held window faults ended in the error naming file and reason, \"Problem Copying Files!\", log and LASTCOPY unchanged, only whole files left; the long name failed cleanly$(grep -q 'CopyNameLimit.*Passed' "$log" || echo ' (FAILED)')"
    local found
    found=$(grep -E '^[0-9]+/[0-9]+ Test.*FoundFault' "$log" | grep -vc Passed || true)
    set_row "found-faults" "regression tests of engine faults found by fuzzing and the crash test (tst_found_faults)" \
        "$(grep -cE '^[0-9]+/[0-9]+ Test.*FoundFault' "$log" || true) cases" "$found still failing"
    return $status
}

run_asan() {
    local status=0
    TARGETS=all build build-asan -DKVD_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug || status=1
    ctest --test-dir build-asan --output-on-failure --parallel "$JOBS" >build-asan/sanitizers.log 2>&1 || status=1
    grep -E 'tests passed|\(Failed\)' build-asan/sanitizers.log || true
    ASAN_SUMMARY=$(grep -E 'tests passed' build-asan/sanitizers.log || echo "did not run")
    return $status
}

run_tsan() {
    local status=0
    TARGETS="kvdtables tst_copy_job tst_copy_shared_destination tst_copy_crash tst_copy tst_copy_faults" build build-tsan -DKVD_TSAN=ON || status=1
    # the window tests start kvdtables from a threaded process: exec right after fork is safe
    TSAN_OPTIONS="halt_on_error=1 die_after_fork=0" \
        ctest --test-dir build-tsan --output-on-failure -R "$TSAN_TESTS" >build-tsan/sanitizers.log 2>&1 || status=1
    grep -E 'tests passed|\(Failed\)|WARNING: ThreadSanitizer' build-tsan/sanitizers.log || true
    TSAN_SUMMARY=$(grep -E 'tests passed' build-tsan/sanitizers.log || echo "did not run")
    return $status
}

run_sanitizers() {
    local status=0
    run_asan || status=1
    run_tsan || status=1
    set_row "sanitizers" "the whole suite under ASan+UBSan; the copy job, its worker and the window's hand-off (progress window, cancel) under TSan" \
        "ASan: $(echo "$ASAN_SUMMARY" | grep -oE 'out of [0-9]+' | grep -oE '[0-9]+') tests; TSan: $(echo "$TSAN_SUMMARY" | grep -oE 'out of [0-9]+' | grep -oE '[0-9]+') tests" \
        "ASan+UBSan: $ASAN_SUMMARY; TSan: $TSAN_SUMMARY"
    return $status
}
TSAN_TESTS='^(CopyJobTest|SharedDestination|CopyCrash|CopyNameLimit)\.|^tst_copy(_faults)?$'

case "$MODE" in
    fuzz) run_fuzz ;;
    crash) run_crash ;;
    workstations) run_workstations ;;
    faults) run_faults ;;
    sanitizers) run_sanitizers ;;
    asan) run_asan ;;
    tsan) run_tsan ;;
    all) s=0; for m in fuzz crash workstations faults sanitizers; do MODE=$m; "run_$m" || s=1; done; exit $s ;;
    *) sed -n '2,13p' "$0"; exit 2 ;;
esac
