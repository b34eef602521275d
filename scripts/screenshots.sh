#!/usr/bin/env bash
# Saves a picture of each page of the window into docs/ (window-files.png and
# window-configuration.png): the window is opened under Xvfb on a sample folder with its two
# tables and a few extract files. Needs a build (BUILD_DIR, default build/) and xvfb-run.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
cmake --build "$BUILD_DIR" --target kvdrnq_pictures kvdtables >/dev/null
BIN="$BUILD_DIR/bin"

SAMPLE=$(mktemp -d)
trap 'rm -rf "$SAMPLE"' EXIT
SRC="$SAMPLE/Trans"
mkdir -p "$SRC" "$SAMPLE/Floppy"
for name in GS_NIGHT030526.xml GS_NIGHT030626.xml GS_NIGHT030726.xml GS_AUDIT030726.xml; do
  printf '<extract/>\n' > "$SRC/$name"
done
touch -d "2026-03-05 23:10" "$SRC/GS_NIGHT030526.xml"
touch -d "2026-03-06 23:10" "$SRC/GS_NIGHT030626.xml"

"$BIN/kvdtables" create "$SAMPLE/RNQSYS.DBF" \
  "LOCCODE C(10), PMS C(10), LASTCOPY D, COPYFROM C(254), COPYTO C(254)"
printf 'QMR\tOnQ\t20260305\t%s/\t%s/\n' "$SRC" "$SAMPLE/Floppy" | "$BIN/kvdtables" append "$SAMPLE/RNQSYS.DBF"
"$BIN/kvdtables" create "$SAMPLE/FILELOG.DBF" "DATE D, FILENAME C(25), FILCREATED C(8), COPIED C(3)"
printf '20260305\tGS_NIGHT030526.xml\t03/05/26\tYES\n' | "$BIN/kvdtables" append "$SAMPLE/FILELOG.DBF"

mkdir -p docs
xvfb-run -a -s "-screen 0 1024x768x24" env QT_QPA_PLATFORM=xcb QT_QPA_PLATFORMTHEME= \
  "$BIN/kvdrnq_pictures" "$SAMPLE" docs
echo "saved docs/window-files.png and docs/window-configuration.png"
