#!/usr/bin/env bash
# kvdrnq.exe as a clerk meets it, under Wine on Xvfb: installed with its tables in a folder of
# its own, the source a Windows path (Z:\...\src\). The start-up lists the extracts, a click on
# Copy copies them; then the copies, the file log, the last-copy date and the tables' check are
# compared with what the Linux kvdcopy makes of the same site. Also saves the pictures of both
# pages as Windows draws them (kvdrnq_pictures.exe) into $PICTURES when that is set.
#   window-under-wine.sh WIN_BIN LINUX_BIN WORK
set -euo pipefail
WIN_BIN=$(cd "$1" && pwd) LINUX_BIN=$(cd "$2" && pwd) WORK=$3
HERE=$(cd "$(dirname "$0")" && pwd)
K=$LINUX_BIN/kvdtables
winpath() { printf 'Z:%s' "$(printf '%s' "$1" | tr / '\\')"; }
fail() { echo "window-under-wine.sh: $*" >&2; exit 1; }

# A program folder with the tables beside the program, as the MSI lays it out.
make_site() {
  local site=$1 from=$2 to=$3
  mkdir -p "$site/prog" "$site/src" "$site/dst"
  "$K" create "$site/prog/RNQSYS.DBF" "LOCCODE C(10), PMS C(10), LASTCOPY D, COPYFROM C(254), COPYTO C(254)"
  "$K" create "$site/prog/FILELOG.DBF" "DATE D, FILENAME C(25), FILCREATED C(8), COPIED C(3)"
  "$K" index "$site/prog/FILELOG.DBF" FILENAME FILENAME >/dev/null
  printf 'QMR\tCorvessa\t20050301\t%s\t%s\n' "$from" "$to" | "$K" append "$site/prog/RNQSYS.DBF"
  printf '20050302\tGS000122030205.xml\t03/02/05\tYES\n' | "$K" append "$site/prog/FILELOG.DBF"
  echo old >"$site/src/GS000122030205.xml"  # logged, stamped after the last copy: "Yes"
  for n in 3 4 5 6 7; do echo "<extract n=\"$n\"/>" >"$site/src/GS00012${n}030${n}05.xml"; done
  head -c 2000000 /dev/zero | tr '\0' 'x' >"$site/src/GS000128030805.XML"
  echo note >"$site/src/notes.txt"
  touch -d "2005-03-02 09:00" "$site/src/GS000122030205.xml"
  touch -d "2005-03-08 10:00:01" "$site/src/"GS00012[345678]*
}
W=$WORK/window L=$WORK/window-linux
make_site "$W" "$(winpath "$W/src")\\" "$(winpath "$W/dst")\\"
make_site "$L" "$L/src/" "$L/dst/"
cp "$WIN_BIN/kvdrnq.exe" "$W/prog/"

# The window's run, inside its own Xvfb (no window manager: Wine draws the frames).
cat >"$WORK/window-run.sh" <<'EOF'
set -euo pipefail
W=$1
wine "$W/prog/kvdrnq.exe" >"$W/wine.out" 2>&1 &
PID=$!
find_window() {  # the first window whose title is exactly $1, waiting up to 60 s
  local id
  for _ in $(seq 600); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1) || true
    if [ -n "$id" ]; then echo "$id"; return 0; fi
    sleep 0.1
  done
  return 1
}
FORM=$(find_window "KVD - Quillmere 1.1") || { echo "no window" >&2; cat "$W/wine.out" >&2; exit 1; }
sleep 2  # the start-up's scan
# Copy: the button at its designed place, centre (184 + 45, 294 + 16) on the page, whose
# origin lies inside the page control at (8, 80) below its tab strip.
eval "$(xdotool getwindowgeometry --shell "$FORM")"
xdotool mousemove --window "$FORM" $((8 + 2 + 184 + 45)) $((80 + 24 + 294 + 16)) click 1
BOX=$(find_window KVDRNQ) || { echo "no message after Copy" >&2; exit 1; }
# Every box the copy shows ("... Files Copied!", then perhaps "No Files To Copy!"): each one
# answered with Enter and gone before the next is looked for.
BOXES=0
while [ -n "$BOX" ]; do
  BOXES=$((BOXES + 1))
  xdotool key --window "$BOX" Return
  for _ in $(seq 100); do xdotool getwindowname "$BOX" >/dev/null 2>&1 || break; sleep 0.1; done
  BOX=
  for _ in $(seq 30); do
    BOX=$(xdotool search --onlyvisible --name '^KVDRNQ$' 2>/dev/null | head -1) || true
    [ -z "$BOX" ] || break
    sleep 0.1
  done
done
echo "$BOXES" >"$W/boxes"
sleep 1
xdotool mousemove --window "$FORM" $((8 + 2 + 392 + 40)) $((80 + 24 + 294 + 16)) click 1  # Quit
for _ in $(seq 300); do kill -0 $PID 2>/dev/null || break; sleep 0.1; done
if kill -0 $PID 2>/dev/null; then echo "the window did not close on Quit" >&2; kill $PID; exit 1; fi
wait $PID
EOF
xvfb-run -a -s "-screen 0 1024x768x24" bash "$WORK/window-run.sh" "$W" ||
  fail "the window's run under Wine failed"

# The same site copied by the Linux kvdcopy: the same copies, records and last-copy date.
"$LINUX_BIN/kvdcopy" --data "$L/prog" >/dev/null
for site in "$W" "$L"; do
  (cd "$site/dst" && for f in *; do printf '%s %s %s\n' "$f" "$(stat -c %Y "$f")" "$(md5sum <"$f")"; done)
done | sort | uniq -c | awk '$1 != 2 { bad = 1; print "differs: " $0 } END { exit bad }' ||
  fail "the window's copies differ from kvdcopy's"
COPIES=$(ls "$W/dst" | wc -l)
[ "$COPIES" -ge 6 ] || fail "too few copies: $(ls "$W/dst")"
diff -u <("$K" dump "$L/prog/FILELOG.DBF" | sort) <("$K" dump "$W/prog/FILELOG.DBF" | sort) ||
  fail "the window's file log differs from kvdcopy's"
diff -u <("$K" dump "$L/prog/RNQSYS.DBF" | cut -f1-3) <("$K" dump "$W/prog/RNQSYS.DBF" | cut -f1-3) ||
  fail "the window's last-copy date differs from kvdcopy's"
"$K" check "$W/prog/FILELOG.DBF" >/dev/null || fail "the file log does not check clean"
echo "window-under-wine.sh: kvdrnq.exe listed, copied and logged $COPIES extracts from $(winpath "$W/src")\\ as kvdcopy does"

if [ -n "${PICTURES:-}" ]; then
  # The pictures: the sample site of scripts/screenshots.sh, drawn by the Windows plugin.
  S=$WORK/pictures
  mkdir -p "$S/Trans" "$S/Floppy"
  for name in GS_NIGHT030526.xml GS_NIGHT030626.xml GS_NIGHT030726.xml GS_AUDIT030726.xml; do
    printf '<extract/>\n' >"$S/Trans/$name"
  done
  touch -d "2026-03-05 23:10" "$S/Trans/GS_NIGHT030526.xml"
  touch -d "2026-03-06 23:10" "$S/Trans/GS_NIGHT030626.xml"
  "$K" create "$S/RNQSYS.DBF" "LOCCODE C(10), PMS C(10), LASTCOPY D, COPYFROM C(254), COPYTO C(254)"
  printf 'QMR\tOnQ\t20260305\t%s\\\t%s\\\n' "$(winpath "$S/Trans")" "$(winpath "$S/Floppy")" |
    "$K" append "$S/RNQSYS.DBF"
  "$K" create "$S/FILELOG.DBF" "DATE D, FILENAME C(25), FILCREATED C(8), COPIED C(3)"
  printf '20260305\tGS_NIGHT030526.xml\t03/05/26\tYES\n' | "$K" append "$S/FILELOG.DBF"
  mkdir -p "$S/out"
  xvfb-run -a -s "-screen 0 1024x768x24" wine "$WIN_BIN/kvdrnq_pictures.exe" \
    "$(winpath "$S")" "$(winpath "$S/out")" 2>"$S/pictures.err" || { cat "$S/pictures.err" >&2; fail "no pictures"; }
  cp "$S/out/window-files.png" "$PICTURES/window-files-windows.png"
  cp "$S/out/window-configuration.png" "$PICTURES/window-configuration-windows.png"
  echo "window-under-wine.sh: saved $PICTURES/window-files-windows.png and window-configuration-windows.png"
fi
