#!/usr/bin/env bash
# Cross-builds the Windows programs (kvdtables.exe, kvdcopy.exe) and the engine's tests with
# MinGW-w64 into build-win/ (or $BUILD_DIR); GoogleTest is built first from Debian's sources.
# --setup installs the cross compiler, Wine and zip first; --package also makes the zip
# build-win/kvd-quillmere-<version>-windows-x64.zip (scripts/package-windows.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-win}
SETUP=0 PACKAGE=0
for arg in "$@"; do
  case $arg in
    --setup) SETUP=1 ;;
    --package) PACKAGE=1 ;;
    *) echo "usage: $0 [--setup] [--package]" >&2; exit 2 ;;
  esac
done
if [ "$SETUP" = 1 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends \
    cmake ninja-build g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev googletest wine wine64 zip
fi
TOOLCHAIN=$PWD/cmake/mingw-w64.cmake
GTEST_PREFIX=$PWD/$BUILD_DIR/googletest-install
if [ ! -f "$GTEST_PREFIX/lib/cmake/GTest/GTestConfig.cmake" ]; then
  cmake -S /usr/src/googletest -B "$BUILD_DIR/googletest" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF \
    -Dgtest_disable_pthreads=OFF -DCMAKE_INSTALL_PREFIX="$GTEST_PREFIX" >/dev/null
  cmake --build "$BUILD_DIR/googletest" --parallel
  cmake --install "$BUILD_DIR/googletest" >/dev/null
fi
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
  -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-Release} -DCMAKE_PREFIX_PATH="$GTEST_PREFIX" \
  -DGTest_DIR="$GTEST_PREFIX/lib/cmake/GTest" \
  -DKVD_BUILD_APP=OFF -DKVD_BUILD_BENCH=${KVD_BUILD_BENCH:-OFF}
cmake --build "$BUILD_DIR" --parallel
if [ "$PACKAGE" = 1 ]; then BUILD_DIR=$BUILD_DIR bash scripts/package-windows.sh; fi
