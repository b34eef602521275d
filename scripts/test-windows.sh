#!/usr/bin/env bash
# Cross-builds the Windows programs (scripts/build-windows.sh --setup) and runs under Wine, with
# a prefix of its own: the engine's tests that need no POSIX and the window's Qt Test suite
# (tests/windows, the window's on Qt's offscreen plugin), and kvdcopy.exe end to end beside the
# Linux kvdcopy ($LINUX_BIN, default build/bin, built there by scripts/build.sh when it is
# missing). First two sites, one each: the same settings but for the folders' Windows names
# (Z:\... under Wine), then the same rows (in the folder's order, which differs), messages, exit
# statuses, copies with their times and file-log records. Then one site for both, copying at
# once (tests/windows/copy-side-by-side.sh). Last kvdrnq.exe itself on Xvfb, listing, copying
# and recording as kvdcopy does (tests/windows/window-under-wine.sh), and the MSI installed,
# used and uninstalled by Wine's msiexec (tests/windows/msi-under-wine.sh).
#   --no-window    without Qt: the command-line programs and their tests only
#   --pictures     also saves the window's pages as Windows draws them into docs/
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-win}
LINUX_BIN=${LINUX_BIN:-build/bin}
WINDOW_ARGS=() PICTURES=
for arg in "$@"; do
  case $arg in
    --no-window) WINDOW_ARGS=(--no-window) ;;
    --pictures) PICTURES=$PWD/docs ;;
    *) echo "usage: $0 [--no-window] [--pictures]" >&2; exit 2 ;;
  esac
done
bash scripts/build-windows.sh --setup "${WINDOW_ARGS[@]}"
WORK=$(mktemp -d /tmp/kvd-wine.XXXXXX)
trap 'wineserver -k 2>/dev/null || true; rm -rf "$WORK"' EXIT
export WINEPREFIX=$WORK/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine "$BUILD_DIR/bin/kvdtables.exe" --version >/dev/null  # makes the prefix once, before ctest
ctest --test-dir "$BUILD_DIR" --output-on-failure --parallel "$(nproc)"

if [ ! -x "$LINUX_BIN/kvdcopy" ] || [ ! -x "$LINUX_BIN/kvdtables" ]; then
  if [ "$LINUX_BIN" != build/bin ]; then
    echo "test-windows.sh: no Linux kvdcopy and kvdtables in $LINUX_BIN" >&2
    exit 1
  fi
  bash scripts/setup.sh
  TARGETS="kvdcopy kvdtables" bash scripts/build.sh
fi
winpath() { printf 'Z:%s' "$(printf '%s' "$1" | tr / '\\')"; }
# One site per build: data/ with both tables, src/ with extracts, dst/ to copy into.
make_site() {
  local site=$1 from=$2 to=$3 k=$LINUX_BIN/kvdtables
  mkdir -p "$site/data" "$site/src" "$site/dst"
  "$k" create "$site/data/RNQSYS.DBF" "LOCCODE C(10), PMS C(10), LASTCOPY D, COPYFROM C(254), COPYTO C(254)"
  "$k" create "$site/data/FILELOG.DBF" "DATE D, FILENAME C(25), FILCREATED C(8), COPIED C(3)"
  "$k" index "$site/data/FILELOG.DBF" FILENAME FILENAME >/dev/null
  printf 'QMR\tCorvessa\t20050301\t%s\t%s\n' "$from" "$to" | "$k" append "$site/data/RNQSYS.DBF"
  printf '20050302\tGS000122030205.xml\t03/02/05\tYES\n' | "$k" append "$site/data/FILELOG.DBF"
  echo old >"$site/src/GS000122030205.xml"     # logged before the last copy: not listed
  echo one >"$site/src/GS000123030705.xml"
  head -c 3000000 /dev/zero | tr '\0' 'x' >"$site/src/GS000124030805.XML"
  echo bad >"$site/src/GS000125133105.xml"     # no such date
  echo note >"$site/src/notes.txt"
  echo replaced-by-the-copy >"$site/dst/GS000123030705.xml"
  touch -d "2005-03-02 09:00" "$site/src/GS000122030205.xml"
  touch -d "2005-03-08 10:00:01" "$site/src/"GS00012[345]*
}
L=$WORK/linux W=$WORK/windows
make_site "$L" "$L/src/" "$L/dst/"
make_site "$W" "$(winpath "$W/src")\\" "$(winpath "$W/dst")\\"
run_both() {
  set +e
  "$LINUX_BIN/kvdcopy" "$@" --data "$L/data" >"$WORK/l.out" 2>"$WORK/l.err"; echo "exit $?" >>"$WORK/l.out"
  wine "$BUILD_DIR/bin/kvdcopy.exe" "$@" --data "$(winpath "$W/data")" >"$WORK/w.out" 2>"$WORK/w.err"
  echo "exit $?" >>"$WORK/w.out"
  set -e
  sed -i "s|$L|SITE|g" "$WORK/l.out" "$WORK/l.err"
  sed -i "s|$(winpath "$W" | sed 's/\\/\\\\/g')|SITE|g; s|$W|SITE|g" "$WORK/w.out" "$WORK/w.err"
  # Rows in the folder's own order: a Linux file system's hash order, Windows' by name.
  diff -u <(sort "$WORK/l.out") <(sort "$WORK/w.out")
  diff -u "$WORK/l.err" "$WORK/w.err"
}
run_both --list
run_both
run_both --list  # after the copy: nothing left to list
for site in "$L" "$W"; do
  (cd "$site/dst" && for f in *; do printf '%s %s %s\n' "$f" "$(stat -c %Y "$f")" "$(md5sum <"$f")"; done)
done >"$WORK/copies"
sort "$WORK/copies" | uniq -c | awk '$1 != 2 { bad = 1; print "differs: " $0 } END { exit bad }'
"$LINUX_BIN/kvdtables" dump "$L/data/FILELOG.DBF" >"$WORK/l.log"
"$LINUX_BIN/kvdtables" dump "$W/data/FILELOG.DBF" >"$WORK/w.log"
diff -u <(sort "$WORK/l.log") <(sort "$WORK/w.log")  # appended in the listing's order
"$LINUX_BIN/kvdtables" check "$W/data/FILELOG.DBF" >/dev/null
echo "test-windows.sh: kvdcopy.exe under Wine listed, copied and logged as kvdcopy does"
bash tests/windows/copy-side-by-side.sh "$BUILD_DIR/bin" "$LINUX_BIN" "$WORK"
if [ ${#WINDOW_ARGS[@]} = 0 ]; then
  wineserver -k 2>/dev/null || true  # the window's run starts Wine anew on its own display
  PICTURES=$PICTURES bash tests/windows/window-under-wine.sh "$BUILD_DIR/bin" "$LINUX_BIN" "$WORK"
  # The zip and the MSI, and the MSI installed, used and uninstalled by Wine's msiexec.
  BUILD_DIR=$BUILD_DIR bash scripts/package-windows.sh >/dev/null
  VERSION=$(sed -n 's/^project(KvdQuillmere VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
  bash tests/windows/msi-under-wine.sh "$BUILD_DIR/kvd-quillmere-$VERSION-windows-x64.msi" \
    "$LINUX_BIN" "$WORK"
fi
