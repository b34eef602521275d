#!/usr/bin/env bash
# Builds the Debian package kvd-quillmere_<version>_<arch>.deb into build/ (or $BUILD_DIR): the
# programs together in one program folder, where the package's postinst also puts the empty
# tables, their commands on the PATH, the desktop entry with its icon, the nightly copy's systemd
# units (installed disabled), the man pages and the guide. With --check it then lists the package, checks that everything is in it and runs lintian,
# which must report no error.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
PACKAGE=kvd-quillmere
PROGRAM_DIR=/opt/kvd-quillmere
GROUP=kvdquillmere
COPY_USER=kvdcopy
EMPTY_TABLES=/usr/share/$PACKAGE/empty-tables

# Every program of the package: its file in $BUILD_DIR/bin and the command on the PATH that
# starts it ("-" for none). All of them are installed in the program folder.
PROGRAMS=(
  "kvdrnq kvd-quillmere"
  "kvdtables kvdtables"
  "kvdcopy kvdcopy"
)
SYSTEMD_UNITS=(packaging/systemd/kvdcopy.service packaging/systemd/kvdcopy.timer)
UNIT_DIR=/lib/systemd/system
MAN_PAGES=(packaging/kvd-quillmere.1 tools/kvdtables/kvdtables.1 tools/kvdcopy/kvdcopy.1)
DOCS=(docs/GUIDE.md docs/window-files.png docs/window-configuration.png)

targets=()
for program in "${PROGRAMS[@]}"; do targets+=("${program%% *}"); done
TARGETS="${targets[*]}" bash scripts/build.sh >/dev/null
BIN=$BUILD_DIR/bin
UPSTREAM_VERSION=$("$BIN/kvdtables" --version | cut -d' ' -f2)
# The package's version grows with every commit, so that installing a newer build upgrades: it
# is the build's own (cmake/BuildVersion.cmake), the commit's time and hash after the program's
# version (which the window's caption keeps), as kvdcopy --version prints it.
VERSION=${KVD_PACKAGE_VERSION:-$("$BIN/kvdcopy" --version | sed -n 's/.*(build \(.*\))$/\1/p')}
ARCH=$(dpkg --print-architecture)
DEB=$BUILD_DIR/${PACKAGE}_${VERSION}_${ARCH}.deb
MAINTAINER=$(sed -n 's/^Maintainer: //p' packaging/control.in)
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}

ROOT=$(mktemp -d)
trap 'rm -rf "$ROOT"' EXIT
chmod 0755 "$ROOT"
umask 022

for program in "${PROGRAMS[@]}"; do
  read -r file command <<<"$program"
  install -D -m 0755 "$BIN/$file" "$ROOT$PROGRAM_DIR/$file"
  strip --strip-unneeded --remove-section=.comment --remove-section=.note "$ROOT$PROGRAM_DIR/$file"
  if [ "$command" != - ]; then
    mkdir -p "$ROOT/usr/bin"
    ln -s "$PROGRAM_DIR/$file" "$ROOT/usr/bin/$command"
  fi
done

# The empty tables, made as the build makes them beside the window, and the file log's index.
mkdir -p "$ROOT$EMPTY_TABLES"
cmake -DKVDTABLES="$BIN/kvdtables" -DDIR="$ROOT$EMPTY_TABLES" -P scripts/MakeTables.cmake
"$BIN/kvdtables" index "$ROOT$EMPTY_TABLES/FILELOG.DBF" FILENAME FILENAME
# The index's journal is left out (it only says the empty table's records are keyed): the
# programs make it when first needed, beside the tables.
find "$ROOT$EMPTY_TABLES" -name '*.JNL' -delete
chmod 0644 "$ROOT$EMPTY_TABLES"/*

# The units are installed, never enabled: a site turns the nightly copy on (docs/GUIDE.md).
for unit in "${SYSTEMD_UNITS[@]}"; do install -D -m 0644 "$unit" "$ROOT$UNIT_DIR/$(basename "$unit")"; done
install -D -m 0644 packaging/$PACKAGE.desktop "$ROOT/usr/share/applications/$PACKAGE.desktop"
install -D -m 0644 packaging/$PACKAGE.svg "$ROOT/usr/share/icons/hicolor/scalable/apps/$PACKAGE.svg"
for page in "${MAN_PAGES[@]}"; do
  install -D -m 0644 "$page" "$ROOT/usr/share/man/man1/$(basename "$page")"
  gzip -9n "$ROOT/usr/share/man/man1/$(basename "$page")"
done
DOC=$ROOT/usr/share/doc/$PACKAGE
install -D -m 0644 -t "$DOC" packaging/copyright "${DOCS[@]}"
printf '%s (%s) stable; urgency=medium\n\n  * KVD - Quillmere %s.\n\n -- %s  %s\n' \
  "$PACKAGE" "$VERSION" "$UPSTREAM_VERSION" "$MAINTAINER" "$(date -R -u -d "@$SOURCE_DATE_EPOCH")" \
  | gzip -9n > "$DOC/changelog.gz"
install -D -m 0644 packaging/lintian-overrides "$ROOT/usr/share/lintian/overrides/$PACKAGE"

# The Qt and C++ run-time libraries the programs link, found by dpkg-shlibdeps.
SHLIBS=$(mktemp -d)
mkdir "$SHLIBS/debian"
printf 'Source: %s\n\nPackage: %s\nArchitecture: any\n' "$PACKAGE" "$PACKAGE" > "$SHLIBS/debian/control"
LIB_DEPENDS=$(cd "$SHLIBS" && dpkg-shlibdeps -O "$ROOT$PROGRAM_DIR"/* 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
rm -rf "$SHLIBS"

mkdir "$ROOT/DEBIAN"
sed -e "s|@VERSION@|$VERSION|" -e "s|@ARCH@|$ARCH|" -e "s|@DEPENDS@|adduser, $LIB_DEPENDS|" \
    -e "s|@SIZE@|$(du -sk --apparent-size "$ROOT" | cut -f1)|" packaging/control.in > "$ROOT/DEBIAN/control"
for script in postinst prerm postrm; do
  sed -e "s|@PROGRAM_DIR@|$PROGRAM_DIR|g" -e "s|@GROUP@|$GROUP|g" -e "s|@EMPTY_TABLES@|$EMPTY_TABLES|g" \
      -e "s|@COPY_USER@|$COPY_USER|g" packaging/$script > "$ROOT/DEBIAN/$script"
  chmod 0755 "$ROOT/DEBIAN/$script"
done
(cd "$ROOT" && find . -type f ! -path './DEBIAN/*' -printf '%P\0' | sort -z | xargs -0 md5sum) \
  > "$ROOT/DEBIAN/md5sums"
dpkg-deb --root-owner-group -Zxz --build "$ROOT" "$DEB" >/dev/null
echo "$DEB"

[ "${1:-}" = --check ] || exit 0
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
command -v lintian >/dev/null ||
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends lintian >/dev/null
CONTENTS=$(dpkg-deb -c "$DEB" | awk '{ $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print }')
expected=("$PROGRAM_DIR/" "$EMPTY_TABLES/RNQSYS.DBF" "$EMPTY_TABLES/FILELOG.DBF" "$EMPTY_TABLES/FILELOG.CDX"
          "/usr/share/applications/$PACKAGE.desktop" "/usr/share/icons/hicolor/scalable/apps/$PACKAGE.svg"
          "/usr/share/doc/$PACKAGE/copyright" "/usr/share/doc/$PACKAGE/GUIDE.md")
for program in "${PROGRAMS[@]}"; do
  read -r file command <<<"$program"
  expected+=("$PROGRAM_DIR/$file")
  [ "$command" = - ] || expected+=("/usr/bin/$command -> $PROGRAM_DIR/$file")
done
for page in "${MAN_PAGES[@]}"; do expected+=("/usr/share/man/man1/$(basename "$page").gz"); done
for unit in "${SYSTEMD_UNITS[@]}"; do expected+=("$UNIT_DIR/$(basename "$unit")"); done
for path in "${expected[@]}"; do
  grep -qxF -- ".$path" <<<"$CONTENTS" || { echo "$DEB lacks $path" >&2; exit 1; }
done
if grep -q '\.JNL$' <<<"$CONTENTS"; then echo "$DEB ships a journal" >&2; exit 1; fi
dpkg-deb -f "$DEB" Depends | grep -q libqt6widgets6 || { echo "$DEB does not depend on Qt 6" >&2; exit 1; }
echo "$DEB holds the programs, their commands, the empty tables, the desktop entry, the systemd units, the man pages"
lintian --fail-on error --tag-display-limit 0 "$DEB"
echo "lintian: no errors"
