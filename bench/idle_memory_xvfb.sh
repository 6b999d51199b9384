#!/bin/bash
# The idle window's memory: the real application under Xvfb with a catalogue
# of N clips (default: none and 100,000), CORVAK_IDLE_SECONDS (20) after the
# first grid rows, as resident memory per process: corvak itself, the page's
# web process, the network process and every helper it started. Beside the
# empty catalogue's, the difference is what the rows cost each process.
# Aim at 100,000 clips: corvak and the page process at most 600 MiB each.
# CORVAK_IDLE_SECONDS may name several moments of one start ("10 20"): the
# start-up cover pass begins 20 s after the start, about 15 s after the first
# rows, and while it runs its frame-sheet helpers count and the catalogue's
# changes list the library again every few seconds; each line says whether
# it was running.
# Usage: bench/idle_memory_xvfb.sh <Release build folder> [N ...]
# CORVAK_STARTUP_RUNS=K starts the application K times per catalogue, the
# catalogues taking turns, and reports the medians.
set -euo pipefail
build=$(cd "$1" && pwd); shift
counts=("$@"); [ ${#counts[@]} -gt 0 ] || counts=(0 100000)
runs=${CORVAK_STARTUP_RUNS:-1}
read -r -a moments <<< "${CORVAK_IDLE_SECONDS:-20}"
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

measure_at() {
  local n=$1 idle=$2 key="$1 clips, $2 s" app pid name rss total=0 line="" helpers=0
  app=$(pgrep -P "$driver_pid" -x corvak | head -1)
  for pid in $(tree "$app"); do
    name=$(cat "/proc/$pid/comm" 2> /dev/null) || continue
    rss=$(kib "$pid" VmRSS)
    total=$((total + rss))
    line+=" $name $(mib "$rss") MiB (anonymous $(mib "$(kib "$pid" RssAnon)"), files $(mib "$(kib "$pid" RssFile)"));"
    case $name in
      corvak) corvak_mib[$key]="${corvak_mib[$key]:-} $(mib "$rss")" ;;
      WebKitWebProces) page_mib[$key]="${page_mib[$key]:-} $(mib "$rss")" ;;
      corvak-atlas | ffmpeg) helpers=$((helpers + 1)) ;;
    esac
  done
  all_mib[$key]="${all_mib[$key]:-} $(mib "$total")"
  echo "idle memory, $n clips, ${idle} s after the first rows (picture helpers running: $helpers):$line all $(mib "$total") MiB"
}

measure_once() {
  local n=$1 at=0 idle
  start_session "$n" "${home_of[$n]}"
  for idle in "${moments[@]}"; do
    sleep $((idle - at))
    at=$idle
    measure_at "$n" "$idle"
  done
  stop_session
}

for ((r = 0; r < runs; r++)); do
  for n in "${counts[@]}"; do measure_once "$n"; done
done

for n in "${counts[@]}"; do
  for idle in "${moments[@]}"; do
    key="$n clips, $idle s"
    echo "idle memory median of $runs, $key after the first rows: corvak $(median <<< "${corvak_mib[$key]}") MiB," \
      "page process $(median <<< "${page_mib[$key]}") MiB, all processes $(median <<< "${all_mib[$key]}") MiB (aim: 600 each for corvak and the page)"
  done
done
