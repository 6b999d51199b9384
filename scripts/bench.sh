#!/usr/bin/env bash
# Builds the benchmarks in Release, without sanitizers, in their own folder and
# runs them (arguments go to every benchmark program, e.g. --benchmark_filter=).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh"
build="${CORVAK_BENCH_BUILD_DIR:-$top/build-bench}"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVAK_BUILD_TESTS=OFF -DCORVAK_BUILD_BENCH=ON
cmake --build "$build" -j "$(nproc)"
for program in "$build"/bench/*; do
  [ -x "$program" ] || continue
  echo "== $(basename "$program")"
  "$program" "$@"
done
