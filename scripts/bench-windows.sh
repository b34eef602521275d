#!/usr/bin/env bash
# A few figures of the Windows build under Wine beside the Linux build, on the same machine and
# the same work (Wine adds its own costs, so these say nothing of a real Windows machine):
# 100 000 appends in one kvdtables run, the index built on them, 10 000 seeks on one
# standard input, and kvdcopy of 500 extracts of 20 KiB. Needs build-win/ and build/bin (or
# $LINUX_BIN). Prints one line per figure: what, Linux seconds, Wine seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-win}
LINUX_BIN=${LINUX_BIN:-build/bin}
WORK=$(mktemp -d /tmp/kvd-bench-win.XXXXXX)
export WINEPREFIX=$WORK/prefix WINEDEBUG=-all
trap 'wineserver -k 2>/dev/null || true; rm -rf "$WORK"' EXIT
wine "$BUILD_DIR/bin/kvdtables.exe" --version >/dev/null
seconds() { local s; s=$(date +%s.%N); "$@" >/dev/null; echo "$(date +%s.%N) - $s" | bc; }
for i in $(seq 1 100000); do printf 'GS%012d.xml\n' "$i"; done >"$WORK/rows"
shuf -n 10000 --random-source=<(yes) "$WORK/rows" >"$WORK/keys"
run() {  # side: linux or wine
  local side=$1 dir=$WORK/$1 k
  mkdir -p "$dir/data" "$dir/src" "$dir/dst"
  if [ "$side" = linux ]; then k=("$LINUX_BIN/kvdtables"); c=("$LINUX_BIN/kvdcopy"); else
    k=(wine "$BUILD_DIR/bin/kvdtables.exe"); c=(wine "$BUILD_DIR/bin/kvdcopy.exe"); fi
  "${k[@]}" create "$dir/T.DBF" "FILENAME C(25)" >/dev/null
  APPEND=$(seconds "${k[@]}" append "$dir/T.DBF" <"$WORK/rows")
  INDEX=$(seconds "${k[@]}" index "$dir/T.DBF" FILENAME FILENAME)
  SEEK=$(seconds "${k[@]}" seek "$dir/T.DBF" FILENAME - <"$WORK/keys")
  "$LINUX_BIN/kvdtables" create "$dir/data/RNQSYS.DBF" "LOCCODE C(10), PMS C(10), LASTCOPY D, COPYFROM C(254), COPYTO C(254)"
  "$LINUX_BIN/kvdtables" create "$dir/data/FILELOG.DBF" "DATE D, FILENAME C(25), FILCREATED C(8), COPIED C(3)"
  "$LINUX_BIN/kvdtables" index "$dir/data/FILELOG.DBF" FILENAME FILENAME >/dev/null
  local from=$dir/src/ to=$dir/dst/ data=$dir/data
  if [ "$side" = wine ]; then from="Z:${from//\//\\}" to="Z:${to//\//\\}" data="Z:${data//\//\\}"; fi
  printf 'QMR\tCorvessa\t\t%s\t%s\n' "$from" "$to" | "$LINUX_BIN/kvdtables" append "$dir/data/RNQSYS.DBF"
  for i in $(seq 1 500); do head -c 20480 /dev/urandom >"$dir/src/GS$(printf %06d "$i")030705.xml"; done
  COPY=$(seconds "${c[@]}" --data "$data")
  echo "$APPEND $INDEX $SEEK $COPY"
}
read -r la li ls lc < <(run linux)
read -r wa wi ws wc < <(run wine)
printf '%-36s %8s %8s\n' "figure" "Linux s" "Wine s"
printf '%-36s %8.2f %8.2f\n' "append 100000 rows (one run)" "$la" "$wa" "index build on 100000 rows" "$li" "$wi" \
  "10000 seeks (seek -)" "$ls" "$ws" "kvdcopy 500 files of 20 KiB" "$lc" "$wc"
