#!/usr/bin/env bash
# Cross-builds the Windows programs (kvdrnq.exe, kvdtables.exe, kvdcopy.exe) and their tests
# with MinGW-w64 into build-win/ (or $BUILD_DIR); GoogleTest is built first from Debian's sources,
# and Qt for Windows from Debian's qt6-base sources by scripts/build-qt-windows.sh (once per
# machine: it is kept in ~/.cache/kvd-qt-windows). --setup installs the cross compiler, Wine,
# the Qt host tools, wixl and zip first; --package also makes the zip and the MSI
# build-win/kvd-quillmere-<version>-windows-x64.{zip,msi} (scripts/package-windows.sh).
# --no-window builds only the command-line programs, without Qt (a few minutes instead of the
# Qt build's half hour on two cores).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-win}
SETUP=0 PACKAGE=0 WINDOW=1
for arg in "$@"; do
  case $arg in
    --setup) SETUP=1 ;;
    --package) PACKAGE=1 ;;
    --no-window) WINDOW=0 ;;
    *) echo "usage: $0 [--setup] [--package] [--no-window]" >&2; exit 2 ;;
  esac
done
if [ "$SETUP" = 1 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends \
    cmake ninja-build g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev googletest wine wine64 zip \
    qt6-base-dev-tools dpkg-dev xz-utils msitools wixl xvfb xauth xdotool fonts-dejavu-core
fi
TOOLCHAIN=$PWD/cmake/mingw-w64.cmake
GTEST_PREFIX=$PWD/$BUILD_DIR/googletest-install
if [ ! -f "$GTEST_PREFIX/lib/cmake/GTest/GTestConfig.cmake" ]; then
  cmake -S /usr/src/googletest -B "$BUILD_DIR/googletest" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF \
    -Dgtest_disable_pthreads=OFF -DCMAKE_INSTALL_PREFIX="$GTEST_PREFIX" >/dev/null
  nice -n 10 cmake --build "$BUILD_DIR/googletest" --parallel
  cmake --install "$BUILD_DIR/googletest" >/dev/null
fi
PREFIX_PATH=$GTEST_PREFIX
BUILD_TOOLCHAIN=$TOOLCHAIN
QT_ARGS=()
if [ "$WINDOW" = 1 ]; then
  QT_PREFIX=$(bash scripts/build-qt-windows.sh)
  # Qt's toolchain file finds Qt for Windows and the host tools, then chains to ours.
  BUILD_TOOLCHAIN=$QT_PREFIX/lib/cmake/Qt6/qt.toolchain.cmake
  PREFIX_PATH="$GTEST_PREFIX;$QT_PREFIX"
  QT_ARGS=(-DQT_CHAINLOAD_TOOLCHAIN_FILE="$TOOLCHAIN")
fi
# A build tree made with the other toolchain keeps it whatever is given now: start it anew.
if [ -f "$BUILD_DIR/CMakeCache.txt" ] &&
  ! grep -qxF "CMAKE_TOOLCHAIN_FILE:FILEPATH=$BUILD_TOOLCHAIN" "$BUILD_DIR/CMakeCache.txt" &&
  ! grep -qxF "CMAKE_TOOLCHAIN_FILE:UNINITIALIZED=$BUILD_TOOLCHAIN" "$BUILD_DIR/CMakeCache.txt"; then
  rm -rf "$BUILD_DIR/CMakeCache.txt" "$BUILD_DIR/CMakeFiles"
fi
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$BUILD_TOOLCHAIN" "${QT_ARGS[@]}" \
  -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-Release} -DCMAKE_PREFIX_PATH="$PREFIX_PATH" \
  -DGTest_DIR="$GTEST_PREFIX/lib/cmake/GTest" \
  -DKVD_BUILD_APP=$([ "$WINDOW" = 1 ] && echo ON || echo OFF) \
  -DKVD_BUILD_BENCH=${KVD_BUILD_BENCH:-OFF} >/dev/null
nice -n 10 cmake --build "$BUILD_DIR" --parallel
if [ "$PACKAGE" = 1 ]; then BUILD_DIR=$BUILD_DIR bash scripts/package-windows.sh; fi
