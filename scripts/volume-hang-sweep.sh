#!/usr/bin/env bash
# Runs the whole hang sweep: every call site of every road, each volume of
# the road hung at it in turn, with and without the user's stop; then prints
# the figures: roads, runs, passes, sites not reached, failures and why.
#   scripts/volume-hang-sweep.sh [BUILD_DIR] [ROAD,ROAD…]
# BUILD_DIR defaults to build/; the sweep's program, corvak-driver and
# corvak-test-hangfs must be built there. Needs root and /dev/fuse.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
roads=${2:-}
program=$build/tests/corvak_sweep_integration_tests
for needed in "$program" "$build/bin/corvak-driver" "$build/bin/corvak-test-hangfs"; do
  [[ -x $needed ]] || { echo "not built: $needed" >&2; exit 2; }
done

# The whole output stays in CORVAK_SWEEP_OUT when it is set; each run's line
# is shown as it comes.
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
raw=${CORVAK_SWEEP_OUT:-$out/run.txt}
set +e +o pipefail
CORVAK_SWEEP_SITES=all CORVAK_SWEEP_ROADS=$roads "$program" 2>&1 | tee "$raw" |
  grep --line-buffered -P '^SWEEP\t'
status=${PIPESTATUS[0]}
set -e -o pipefail
cp "$raw" "$out/run.txt" 2>/dev/null || true

grep -P '^SWEEP-SITES\t' "$out/run.txt" >"$out/sites.txt" || true
grep -P '^SWEEP\t' "$out/run.txt" >"$out/runs.txt" || true
awk -F'\t' '
  FILENAME == ARGV[1] { sites[$2 " " $3] = $4; next }
  { roads[$2] = 1; runs++; verdict[$6]++; if ($6 == "FAIL") fails[runs] = $2 " | " $3 " | " $4 " | " $5 " | " $7 }
  END {
    n = 0; for (r in roads) n++
    printf "roads: %d\n", n
    for (s in sites) printf "  sites of %s: %s\n", s, sites[s]
    printf "runs: %d (pass %d, not reached %d, failed %d)\n", runs, verdict["pass"], verdict["not-reached"], verdict["FAIL"]
    for (i = 1; i <= runs; i++) if (i in fails) printf "FAILED: %s\n", fails[i]
  }' "$out/sites.txt" "$out/runs.txt"
if [[ $status -ne 0 && ! -s $out/runs.txt ]]; then
  tail -n 40 "$out/run.txt" >&2
fi
exit "$status"
