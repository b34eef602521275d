#!/usr/bin/env bash
# Installs what building and testing need on Debian 12.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends \
  build-essential cmake ninja-build qt6-base-dev libgtest-dev libbenchmark-dev \
  python3 python3-dbfread clang clang-format libclang-rt-14-dev xvfb xauth fonts-dejavu-core fonts-dejavu-extra \
  fusefat dosfstools samba python3-impacket
