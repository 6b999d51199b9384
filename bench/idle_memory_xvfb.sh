#!/bin/bash
# The idle window's memory: the real application under Xvfb with a catalogue
# of N clips (default: none and 100,000), CORVAK_IDLE_SECONDS (20) after the
# first grid rows, as resident memory per process: corvak itself, the page's
# web process, the network process and every helper it started. Beside the
# empty catalogue's, the difference is what the rows cost each process.
# Aim at 100,000 clips: corvak and the page process at most 600 MiB each.
# Usage: bench/idle_memory_xvfb.sh <Release build folder> [N ...]
# CORVAK_STARTUP_RUNS=K starts the application K times per catalogue, the
# catalogues taking turns, and reports the medians.
set -euo pipefail
build=$(cd "$1" && pwd); shift
counts=("$@"); [ ${#counts[@]} -gt 0 ] || counts=(0 100000)
runs=${CORVAK_STARTUP_RUNS:-1}
idle=${CORVAK_IDLE_SECONDS:-20}
declare -A home_of corvak_mib page_mib all_mib
. "$(dirname "$0")/xvfb_session.sh"

cleanup() { for n in "${!home_of[@]}"; do rm -rf "${home_of[$n]}"; done; }
trap cleanup EXIT

for n in "${counts[@]}"; do home_of[$n]=$(make_home "$n"); done

# A process and all its descendants, one pid a line.
tree() {
  echo "$1"
  for child in $(pgrep -P "$1" || true); do tree "$child"; done
}
kib() { awk -v k="$2" '$1 == k":" { print $2 }' "/proc/$1/status" 2> /dev/null || echo 0; }
mib() { echo $(( ($1 + 512) / 1024 )); }

measure_once() {
  local n=$1 app pid name rss total=0 line=""
  start_session "$n" "${home_of[$n]}"
  sleep "$idle"
  app=$(pgrep -P "$driver_pid" -x corvak | head -1)
  for pid in $(tree "$app"); do
    name=$(cat "/proc/$pid/comm" 2> /dev/null) || continue
    rss=$(kib "$pid" VmRSS)
    total=$((total + rss))
    line+=" $name $(mib "$rss") MiB (anonymous $(mib "$(kib "$pid" RssAnon)"), files $(mib "$(kib "$pid" RssFile)"));"
    case $name in
      corvak) corvak_mib[$n]="${corvak_mib[$n]:-} $(mib "$rss")" ;;
      WebKitWebProces) page_mib[$n]="${page_mib[$n]:-} $(mib "$rss")" ;;
    esac
  done
  all_mib[$n]="${all_mib[$n]:-} $(mib "$total")"
  echo "idle memory, $n clips, ${idle} s after the first rows:$line all $(mib "$total") MiB"
  stop_session
}

for ((r = 0; r < runs; r++)); do
  for n in "${counts[@]}"; do measure_once "$n"; done
done

for n in "${counts[@]}"; do
  echo "idle memory median of $runs, $n clips: corvak $(median <<< "${corvak_mib[$n]}") MiB," \
    "page process $(median <<< "${page_mib[$n]}") MiB, all processes $(median <<< "${all_mib[$n]}") MiB (aim: 600 each for corvak and the page)"
done
