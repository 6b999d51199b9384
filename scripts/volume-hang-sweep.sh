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

# Each road is swept once per volume it hangs (KART, NAS, YEDEK: a road
# without that volume ends after its healthy run), and these parts run side
# by side, CORVAK_SWEEP_JOBS at a time (a quarter of the cores by default;
# each run's own bounds are its verdict, so keep the machine unloaded
# otherwise). The whole output stays in CORVAK_SWEEP_OUT when it is set; each
# part's lines are shown as it ends.
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
raw=${CORVAK_SWEEP_OUT:-$out/run.txt}
jobs=${CORVAK_SWEEP_JOBS:-$(($(nproc) / 4))}
((jobs >= 1)) || jobs=1
if [[ -z $roads ]]; then
  roads=$("$program" --gtest_list_tests | sed -n 's/^  EveryCallSiteOfTheRoadEndsWhenItsVolumeHangs\/\([^ ]*\).*/\1/p' | paste -sd,)
fi
mkdir -p "$out/roads"
set +e +o pipefail
tr ',' '\n' <<<"$roads" | grep -v '^$' | while read -r road; do
  for volume in KART NAS YEDEK; do echo "$road $volume"; done
done |
  CORVAK_SWEEP_SITES=all xargs -P "$jobs" -L1 sh -c \
    'CORVAK_SWEEP_ROADS=$3 CORVAK_SWEEP_VOLUMES=$4 "$1" --gtest_filter="*/$3" >"$2/roads/$3.$4.txt" 2>&1; echo $? >"$2/roads/$3.$4.rc"; grep -P "^SWEEP\t" "$2/roads/$3.$4.txt"' \
    _ "$program" "$out"
set -e -o pipefail
cat "$out"/roads/*.txt >"$raw"
status=0
for rc in "$out"/roads/*.rc; do [[ $(cat "$rc") == 0 ]] || status=1; done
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
