#!/bin/bash
# Start-up of the real application under Xvfb, from the WebDriver session's
# request to the first rows of the library grid, with a catalogue of N clips
# (default: none and 100,000), beside the same listing query on bare SQLite
# over that catalogue file (startup_listing_bench). Aim: the first rows of
# 100,000 clips within 1.2 s, and the start-up difference between the two
# catalogues at most 1.5 times the bare query.
# Usage: bench/startup_xvfb.sh <Release build folder> [N ...]
# CORVAK_STARTUP_RUNS=K starts the application K times per catalogue, the
# catalogues taking turns, and reports the medians (one start on a loaded
# machine varies by a second or more).
set -euo pipefail
build=$(cd "$1" && pwd); shift
counts=("$@"); [ ${#counts[@]} -gt 0 ] || counts=(0 100000)
runs=${CORVAK_STARTUP_RUNS:-1}
declare -A startup_ms bare_ms home_of
. "$(dirname "$0")/xvfb_session.sh"

cleanup() { for n in "${!home_of[@]}"; do rm -rf "${home_of[$n]}"; done; }
trap cleanup EXIT

for n in "${counts[@]}"; do home_of[$n]=$(make_home "$n"); done

start_once() {
  local n=$1
  start_session "$n" "${home_of[$n]}"
  startup_ms[$n]="${startup_ms[$n]:-} $took"
  echo "start-up to the first grid rows, $n clips: $took ms"
  stop_session
}

for ((r = 0; r < runs; r++)); do
  for n in "${counts[@]}"; do start_once "$n"; done
done

for n in "${counts[@]}"; do
  db="${home_of[$n]}/data/com.nalvoworks.corvak/corvak.db"
  bare=$(CORVAK_BENCH_CATALOGUE="$db" "$build/bench/startup_listing_bench" --benchmark_filter=BM_BareListingOverTheFile --benchmark_min_time=1 2>/dev/null | grep BM_)
  bare_ms[$n]=$(awk '{print $2}' <<< "$bare")
  echo "bare listing, $n clips: $bare"
  if [ "$runs" -gt 1 ]; then
    echo "start-up median of $runs, $n clips: $(median <<< "${startup_ms[$n]}") ms (${startup_ms[$n]# } )"
  fi
done
# The aim compares the largest catalogue's extra start-up time with its bare query.
if [ ${#counts[@]} -gt 1 ]; then
  low=${counts[0]} high=${counts[-1]}
  d=$(( $(median <<< "${startup_ms[$high]}") - $(median <<< "${startup_ms[$low]}") ))
  awk -v d=$d -v b="${bare_ms[$high]}" -v h="$high" -v l="$low" \
    'BEGIN { printf "start-up difference %d..%d clips: %d ms = %.1f times the bare listing (aim: 1.5)\n", l, h, d, d / b }'
fi
