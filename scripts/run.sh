#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds, and starts the utility with its tables in place.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
exec build/bin/kvdrnq
