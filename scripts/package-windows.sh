#!/usr/bin/env bash
# Packs the cross-built Windows programs (scripts/build-windows.sh, into build-win/ or $BUILD_DIR)
# for a Windows administrator, into $BUILD_DIR/kvd-quillmere-<version>-windows-x64.zip (to copy
# onto a share) and, when the window was built, into the installer
# $BUILD_DIR/kvd-quillmere-<version>-windows-x64.msi (wixl, packaging/windows/kvd-quillmere.wxs):
# the programs, the empty tables with the file log's index (made by kvdtables.exe under Wine),
# the README for Windows, the guide, the nightly task's definition, the folder set-up and, for
# the Qt linked into the window, how to relink it with the program's source.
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
WINDOW=0
if [ -f "$BUILD_DIR/bin/kvdrnq.exe" ]; then WINDOW=1; fi
cp "$BUILD_DIR/bin/kvdtables.exe" "$BUILD_DIR/bin/kvdcopy.exe" "$STAGE/"
printf '#!/bin/sh\nexec wine "%s" "$@"\n' "$PWD/$BUILD_DIR/bin/kvdtables.exe" >"$WORK/kvdtables"
chmod +x "$WORK/kvdtables"
(cd "$STAGE" && cmake -DKVDTABLES="$WORK/kvdtables" -DDIR=. -P "$OLDPWD/scripts/MakeTables.cmake" &&
  "$WORK/kvdtables" index FILELOG.DBF FILENAME FILENAME >/dev/null &&
  "$WORK/kvdtables" check FILELOG.DBF >/dev/null &&
  find . -name '*.JNL' -delete)  # it says only that no record lacks keys; made when needed
# Text for Notepad and the Command Prompt: CR LF line ends.
crlf() { sed 's/\r$//; s/$/\r/' "$1" >"$2"; }
crlf packaging/windows/README-WINDOWS.txt "$STAGE/README-WINDOWS.txt"
crlf docs/GUIDE.md "$STAGE/GUIDE.md"
python3 packaging/windows/task-xml-to-cmd.py packaging/windows/kvd-setup.cmd \
  packaging/windows/kvdcopy-nightly.xml >"$WORK/kvd-setup.cmd"
crlf "$WORK/kvd-setup.cmd" "$STAGE/kvd-setup.cmd"
cp packaging/windows/kvdcopy-nightly.xml "$STAGE/"
if [ "$WINDOW" = 1 ]; then
  cp "$BUILD_DIR/bin/kvdrnq.exe" "$STAGE/"
  x86_64-w64-mingw32-strip "$STAGE/kvdrnq.exe"  # Qt's symbols: 38 MB of the 45
  QT_DEB_VERSION=$(dpkg-query -W -f='${Version}' qt6-base-dev-tools)
  sed "s/@VERSION@/$VERSION/g; s/@QT_DEB_VERSION@/$QT_DEB_VERSION/g" packaging/windows/RELINK.txt \
    >"$WORK/RELINK.txt"
  crlf "$WORK/RELINK.txt" "$STAGE/RELINK.txt"
  # The source the LGPL asks for beside a program with Qt linked in: this checkout's files.
  # (CI's copy of the checkout has no .git: there every file but the build trees.)
  sources() {
    git ls-files -z 2>/dev/null ||
      find . -type f ! -path './build*' ! -path './.git/*' -printf '%P\0'
  }
  mkdir -p "$WORK/src/kvd-quillmere-$VERSION"
  sources | tar --null -T - -cf - | tar -xf - -C "$WORK/src/kvd-quillmere-$VERSION"
  (cd "$WORK/src" && zip -q -r -X "$STAGE/kvd-quillmere-$VERSION-source.zip" "kvd-quillmere-$VERSION")
fi
rm -f "$BUILD_DIR/$NAME.zip"
(cd "$WORK" && zip -q -r -X "$OLDPWD/$BUILD_DIR/$NAME.zip" "$NAME")
unzip -l "$BUILD_DIR/$NAME.zip"
if [ "$WINDOW" = 1 ]; then
  cp packaging/windows/kvd-quillmere.ico "$STAGE/"
  rm -f "$BUILD_DIR/$NAME.msi"
  MSI=$PWD/$BUILD_DIR/$NAME.msi
  # wixl takes the files by their names in the folder it runs in.
  (cd "$STAGE" && wixl -a x64 -D Version="$VERSION" -o "$MSI" "$OLDPWD/packaging/windows/kvd-quillmere.wxs")
  grep -v -e '^--' -e '^$' packaging/windows/kvd-quillmere-msi.sql | while IFS= read -r query; do
    msibuild "$MSI" -q "$query" 2>"$WORK/msibuild.err" ||
      { echo "package-windows.sh: msibuild refused: $query" >&2; cat "$WORK/msibuild.err" >&2; exit 1; }
    if grep -q failed "$WORK/msibuild.err"; then
      echo "package-windows.sh: msibuild refused: $query" >&2; cat "$WORK/msibuild.err" >&2; exit 1
    fi
  done
  echo "$BUILD_DIR/$NAME.msi: $(stat -c %s "$BUILD_DIR/$NAME.msi") bytes"
fi
