#!/usr/bin/env bash
# Builds Qt for 64-bit Windows (static: Core, Gui, Widgets, Test, the Windows and offscreen
# platform plugins, the Windows styles) from Debian's own qt6-base source package, the version of
# the host tools installed (qt6-base-dev-tools), and prints the folder it is installed in.
# The result is kept outside the repository, in $KVD_QT_CACHE (~/.cache/kvd-qt-windows) under a
# folder named by the version and a hash of the options and the toolchain, so a second run on the
# same machine builds nothing. An interrupted build goes on where it stopped.
#   --check   only says whether the cache holds this Qt (exit status 0) or not (1); builds nothing
#   --prefix  prints the folder this Qt is (or would be) installed in; builds nothing
# The build's own output goes to build.log beside the build tree; its time to kvd-build-time.txt.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
MODE=build
case ${1:-} in
  --check) MODE=check ;;
  --prefix) MODE=prefix ;;
  "") ;;
  *) echo "usage: $0 [--check|--prefix]" >&2; exit 2 ;;
esac

# The host tools (moc, rcc, uic) run during the build and must be of Qt's exact version.
DEB_VERSION=$(dpkg-query -W -f='${Version}' qt6-base-dev-tools 2>/dev/null) || {
  echo "build-qt-windows: qt6-base-dev-tools is not installed (scripts/build-windows.sh --setup)" >&2
  exit 2
}
QT_VERSION=${DEB_VERSION%%+*}
TOOLCHAIN=$ROOT/cmake/mingw-w64-base.cmake

# Everything the built Qt depends on goes into the hash; change one and a new Qt is built.
QT_OPTIONS=(
  -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
  # Debian's tarball has no src/3rdparty/wintab.
  -DFEATURE_tabletevent=OFF
  # 6.4's Windows platform plugin does not compile without OpenGL.
  -DINPUT_opengl=dynamic
  -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF
  -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF
  -DFEATURE_vulkan=OFF -DFEATURE_direct2d=OFF -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF
  # Without Direct2D, 6.4 leaves the DirectWrite font list out of Gui while the platform
  # plugin still calls it (an undefined reference at the link); the GDI one is the default.
  -DFEATURE_directwrite3=OFF
  -DFEATURE_zstd=OFF
  # Qt's own copies, so the result does not hang on which MinGW libraries a machine has.
  -DFEATURE_system_zlib=OFF -DFEATURE_system_png=OFF -DFEATURE_system_freetype=OFF
  -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_pcre2=OFF
  # The offscreen plugin (the window's tests under Wine) needs FreeType.
  -DFEATURE_freetype=ON
)
HASH=$( { echo "$DEB_VERSION"; printf '%s\n' "${QT_OPTIONS[@]}"; cat "$TOOLCHAIN"
          x86_64-w64-mingw32-g++-posix --version 2>/dev/null | head -1; } | sha256sum | cut -c1-12)
CACHE_ROOT=${KVD_QT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kvd-qt-windows}
PREFIX=$CACHE_ROOT/$QT_VERSION-$HASH
STAMP=$PREFIX/kvd-build-time.txt

case $MODE in
  prefix) echo "$PREFIX"; exit 0 ;;
  check) [ -f "$STAMP" ]; exit $? ;;
esac
if [ -f "$STAMP" ]; then
  echo "build-qt-windows: Qt $QT_VERSION for Windows cached in $PREFIX" >&2
  echo "$PREFIX"
  exit 0
fi

WORK=$CACHE_ROOT/work-$QT_VERSION-$HASH
SRC=$CACHE_ROOT/src-$DEB_VERSION
mkdir -p "$WORK"
START=$(date +%s)

if [ ! -f "$SRC/.kvd-complete" ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  # A deb-src entry for the archive the machine already uses, when there is none.
  if ! apt-get source --print-uris "qt6-base=$DEB_VERSION" >/dev/null 2>&1; then
    echo "build-qt-windows: adding deb-src for the machine's own archive" >&2
    LIST=/etc/apt/sources.list.d/kvd-deb-src
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -f "$f" ] && grep -q '^Types: *deb$' "$f" || continue
      sed 's/^Types: *deb$/Types: deb-src/' "$f"
      echo
    done | $SUDO tee "$LIST.sources" >/dev/null
    ONE_LINE=$(for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
      [ -f "$f" ] && grep -h '^deb ' "$f" | sed 's/^deb /deb-src /' || true
    done)
    if [ -n "$ONE_LINE" ]; then echo "$ONE_LINE" | $SUDO tee "$LIST.list" >/dev/null; fi
    $SUDO apt-get update -q >&2
  fi
  rm -rf "$SRC" "$SRC.dl"
  mkdir -p "$SRC.dl"
  # Unpacked with Debian's patches applied, as Debian builds it.
  (cd "$SRC.dl" && apt-get source -q "qt6-base=$DEB_VERSION" >&2)
  mv "$SRC.dl"/qt6-base-*/ "$SRC"
  rm -rf "$SRC.dl"
  touch "$SRC/.kvd-complete"
fi

LOG=$WORK/build.log
echo "build-qt-windows: building Qt $QT_VERSION for Windows into $PREFIX (log: $LOG)" >&2
if [ ! -f "$WORK/build/build.ninja" ]; then
  nice -n 10 cmake -S "$SRC" -B "$WORK/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" "${QT_OPTIONS[@]}" >"$LOG" 2>&1 ||
    { tail -40 "$LOG" >&2; exit 1; }
fi
nice -n 10 cmake --build "$WORK/build" --parallel "${KVD_JOBS:-$(nproc)}" >>"$LOG" 2>&1 ||
  { tail -40 "$LOG" >&2; exit 1; }
nice -n 10 cmake --install "$WORK/build" >>"$LOG" 2>&1 || { tail -40 "$LOG" >&2; exit 1; }
END=$(date +%s)
cp "$LOG" "$PREFIX/kvd-build.log"
echo "Qt $DEB_VERSION built in $((END - START)) s with ${KVD_JOBS:-$(nproc)} jobs on $(nproc) cores" \
  >"$STAMP"
rm -rf "$WORK"
echo "build-qt-windows: $(cat "$STAMP")" >&2
echo "$PREFIX"
