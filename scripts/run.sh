#!/usr/bin/env bash
# Builds Corvak and starts it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh"
build="${CORVAK_RUN_BUILD_DIR:-$top/build-run}"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVAK_BUILD_TESTS=OFF -DCORVAK_BUILD_BENCH=OFF
cmake --build "$build" -j "$(nproc)"
exec "$build/bin/corvak" "$@"
