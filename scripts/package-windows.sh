#!/usr/bin/env bash
# Packs the cross-built Windows programs (scripts/build-windows.sh, into build-win/ or $BUILD_DIR)
# into $BUILD_DIR/kvd-quillmere-<version>-windows-x64.zip for a Windows administrator: both
# programs, the empty tables with the file log's index (made by kvdtables.exe under Wine), the
# README for Windows, the guide and the nightly task's definition.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-win}
VERSION=$(sed -n 's/^project(KvdQuillmere VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
NAME=kvd-quillmere-$VERSION-windows-x64
WORK=$(mktemp -d /tmp/kvd-zip.XXXXXX)
export WINEPREFIX=${WINEPREFIX:-$WORK/prefix} WINEDEBUG=-all
trap 'wineserver -k 2>/dev/null || true; rm -rf "$WORK"' EXIT
STAGE=$WORK/$NAME
mkdir -p "$STAGE"
cp "$BUILD_DIR/bin/kvdtables.exe" "$BUILD_DIR/bin/kvdcopy.exe" "$STAGE/"
printf '#!/bin/sh\nexec wine "%s" "$@"\n' "$PWD/$BUILD_DIR/bin/kvdtables.exe" >"$WORK/kvdtables"
chmod +x "$WORK/kvdtables"
(cd "$STAGE" && cmake -DKVDTABLES="$WORK/kvdtables" -DDIR=. -P "$OLDPWD/scripts/MakeTables.cmake" &&
  "$WORK/kvdtables" index FILELOG.DBF FILENAME FILENAME >/dev/null &&
  "$WORK/kvdtables" check FILELOG.DBF >/dev/null &&
  find . -name '*.JNL' -empty -delete)  # an empty journal is made again when it is needed
# Text for Notepad: CR LF line ends.
sed 's/$/\r/' packaging/windows/README-WINDOWS.txt >"$STAGE/README-WINDOWS.txt"
sed 's/$/\r/' docs/GUIDE.md >"$STAGE/GUIDE.md"
cp packaging/windows/kvdcopy-nightly.xml "$STAGE/"
rm -f "$BUILD_DIR/$NAME.zip"
(cd "$WORK" && zip -q -r -X "$OLDPWD/$BUILD_DIR/$NAME.zip" "$NAME")
unzip -l "$BUILD_DIR/$NAME.zip"
