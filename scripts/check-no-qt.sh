#!/usr/bin/env bash
# The engine and the path helpers link no Qt: fails, naming file and line, when a tracked file
# under tables/ or paths/ includes a <Q...> header.
set -euo pipefail
cd "$(dirname "$0")/.."
if git grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<Q' -- tables paths; then
    echo "Qt headers included in the engine or the path helpers (above)" >&2
    exit 1
fi
