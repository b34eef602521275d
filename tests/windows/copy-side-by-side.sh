#!/usr/bin/env bash
# kvdcopy.exe under Wine and the Linux kvdcopy on one destination and one file log. First each
# one's sweep of stale temporaries meets a live temporary of the other kind (a Linux copy's
# marked by an OFD lock, a Windows copy's by a LockFileEx lock far past its data) and must leave
# it, then remove it once its writer is gone. Then both copy at once, $ROUNDS rounds of $FILES
# new extracts each: every round both succeed, every extract is whole in the destination and in
# the file log once, no temporary is left and the file log checks clean.
# Run by scripts/test-windows.sh with WINEPREFIX set: copy-side-by-side.sh WIN_BIN LINUX_BIN WORK
set -euo pipefail
WIN_BIN=$1 LINUX_BIN=$2 WORK=$3
ROUNDS=${ROUNDS:-16} FILES=${FILES:-100} TAB=$'\t'
fail() { echo "copy-side-by-side.sh: $*" >&2; exit 1; }

# One text for both programs: Linux reads \\tmp\x\ as //tmp/x/, the folder /tmp/x/; Wine finds
# the share \\tmp\x\ through its dosdevices/unc folder.
SITE=$(mktemp -d /tmp/kvd-both.XXXXXX)
SHARE=${SITE#/tmp/}
trap 'rm -rf "$SITE" "$WINEPREFIX/dosdevices/unc/tmp/$SHARE"' EXIT
mkdir -p "$WINEPREFIX/dosdevices/unc/tmp"
ln -sfn "$SITE" "$WINEPREFIX/dosdevices/unc/tmp/$SHARE"
SHARED="\\\\tmp\\$SHARE"
winpath() { printf 'Z:%s' "$(printf '%s' "$1" | tr / '\\')"; }
DATA_WIN=$(winpath "$SITE/data")
k=$LINUX_BIN/kvdtables
mkdir -p "$SITE/data" "$SITE/src" "$SITE/dst"
"$k" create "$SITE/data/RNQSYS.DBF" "LOCCODE C(10), PMS C(10), LASTCOPY D, COPYFROM C(254), COPYTO C(254)"
"$k" create "$SITE/data/FILELOG.DBF" "DATE D, FILENAME C(25), FILCREATED C(8), COPIED C(3)"
"$k" index "$SITE/data/FILELOG.DBF" FILENAME FILENAME >/dev/null
printf 'QMR\tCorvessa\t20050301\t%s\\src\\\t%s\\dst\\\n' "$SHARED" "$SHARED" | "$k" append "$SITE/data/RNQSYS.DBF"

linux_copy() { "$LINUX_BIN/kvdcopy" --data "$SITE/data"; }
windows_copy() { wine "$WIN_BIN/kvdcopy.exe" --data "$DATA_WIN"; }
new_extract() {
  head -c $((4096 + RANDOM * 4)) /dev/urandom >"$SITE/src/$1"
  touch -d "2005-03-08 10:00" "$SITE/src/$1"  # before the last copy: listed only until logged
}

# A holder prints "ready" once it holds its temporary, then holds it until its input closes.
hold() {
  local out=$WORK/holder.out
  rm -f "$WORK/hold" "$out" && mkfifo "$WORK/hold"
  "$@" <"$WORK/hold" >"$out" &
  HOLDER=$!
  exec 3>"$WORK/hold"
  for _ in $(seq 100); do grep -q ready "$out" 2>/dev/null && return; sleep 0.1; done
  fail "the holder of a live temporary did not start: $(cat "$out")"
}
release() { exec 3>&-; wait "$HOLDER"; }
linux_holder() {
  python3 -c '
import fcntl, os, struct, sys
fd = os.open(sys.argv[1], os.O_RDWR)
fcntl.fcntl(fd, fcntl.F_OFD_SETLK, struct.pack("hhqqii", fcntl.F_WRLCK, 0, 0, 0, 0, 0))
print("ready", flush=True)
sys.stdin.read()' "$1"
}
windows_holder() { wine "$WIN_BIN/foreign_holder.exe" "$(winpath "$1")" shared 0x4000000000000000; }

# Each sweep leaves the other kind's live temporary, then removes it once it is stale.
live_temporary_case() {
  local holder=$1 sweeper=$2 temp=$SITE/dst/.kvd-00000000000000aa-0.kvdpart n=$3
  echo "live, not stale" >"$temp"
  new_extract "GS$n""030805.xml"
  hold "$holder" "$temp"
  "$sweeper" >/dev/null 2>&1 || fail "$sweeper failed beside a live temporary"
  [ -f "$temp" ] || fail "$sweeper removed a live temporary held by $holder"
  release
  new_extract "GS$((n + 1))""030805.xml"
  "$sweeper" >/dev/null 2>&1 || fail "$sweeper failed"
  [ ! -e "$temp" ] || fail "$sweeper left a stale temporary"
}
live_temporary_case linux_holder windows_copy 900000
live_temporary_case windows_holder linux_copy 900010

for round in $(seq "$ROUNDS"); do
  names=()
  for i in $(seq "$FILES"); do
    names+=("R$((round * 1000 + i))030805.xml")
    new_extract "${names[-1]}"
  done
  # Either may start first: Wine's start takes a varying fraction of a second.
  (sleep "0.$((RANDOM % 6))"; linux_copy) >"$WORK/l.out" 2>"$WORK/l.err" &
  linux=$!
  set +e
  windows_copy >"$WORK/w.out" 2>"$WORK/w.err"
  windows_status=$?
  wait "$linux"
  linux_status=$?
  set -e
  [ "$linux_status" = 0 ] || fail "round $round: kvdcopy exit $linux_status: $(cat "$WORK/l.err")"
  [ "$windows_status" = 0 ] || fail "round $round: kvdcopy.exe exit $windows_status: $(cat "$WORK/w.err")"
  for name in "${names[@]}"; do
    cmp -s "$SITE/src/$name" "$SITE/dst/$name" || fail "round $round: $name is not whole in the destination"
  done
  "$k" dump "$SITE/data/FILELOG.DBF" >"$WORK/log"
  for name in "${names[@]}"; do
    [ "$(grep -c "$TAB$name$TAB" "$WORK/log")" = 1 ] || fail "round $round: $name is not in the file log once"
  done
  ! ls -A "$SITE/dst" | grep -q '\.kvdpart$' || fail "round $round: a temporary was left"
done
"$k" check "$SITE/data/FILELOG.DBF" >/dev/null || fail "the file log does not check clean"
echo "copy-side-by-side.sh: each sweep left the other's live temporary; $ROUNDS rounds of $FILES files copied at once lost none"
