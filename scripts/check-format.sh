#!/usr/bin/env bash
# Fails, listing each place, when a tracked *.cpp or *.h file differs from what clang-format
# (14, with .clang-format) would write; changes nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z -- '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
