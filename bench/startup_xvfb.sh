#!/bin/bash
# Start-up of the real application under Xvfb, from the WebDriver session's
# request to the first rows of the library grid, with a catalogue of N clips
# (default: none and 100,000), beside the same listing query on bare SQLite
# over that catalogue file (startup_listing_bench). Aim: the start-up
# difference between the two catalogues at most 3 times the bare query.
# Usage: bench/startup_xvfb.sh <Release build folder> [N ...]
# CORVAK_STARTUP_RUNS=K starts the application K times per catalogue, the
# catalogues taking turns, and reports the medians (one start on a loaded
# machine varies by a second or more).
set -euo pipefail
build=$(cd "$1" && pwd); shift
counts=("$@"); [ ${#counts[@]} -gt 0 ] || counts=(0 100000)
runs=${CORVAK_STARTUP_RUNS:-1}
port=$((20000 + RANDOM % 20000))
declare -A startup_ms bare_ms home_of

ms() { date +%s%3N; }
webdriver() { curl -s -X "$1" -H 'Content-Type: application/json' "http://127.0.0.1:$port$2" ${3:+-d "$3"}; }
median() { tr ' ' '\n' | sed '/^$/d' | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
env_words() {
  local home=$1
  echo HOME="$home" XDG_DATA_HOME="$home/data" XDG_STATE_HOME="$home/state" \
    XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/run"
}
cleanup() { for n in "${!home_of[@]}"; do rm -rf "${home_of[$n]}"; done; }
trap cleanup EXIT

for n in "${counts[@]}"; do
  home=$(mktemp -d)
  home_of[$n]=$home
  mkdir -p "$home/run" && chmod 700 "$home/run"
  # The driver makes and migrates the catalogue; the clips are then added in one statement.
  env $(env_words "$home") "$build/bin/corvak-driver" < /dev/null > /dev/null
  db="$home/data/com.nalvoworks.corvak/corvak.db"
  sqlite3 "$db" "INSERT INTO settings (key, value) VALUES ('alpha.measurement', '0');
    WITH RECURSIVE n(i) AS (SELECT 1 WHERE $n > 0 UNION ALL SELECT i + 1 FROM n WHERE i < $n)
    INSERT INTO files (path, file_name, size, mtime, created_at, width, height, duration_ms, codec, fps)
    SELECT '/media/bench/KART/C' || i || '.MOV', 'C' || i || '.MOV', 1000000 + i, 1700000000 + i, 0,
           1920, 1080, 10000 + i % 50000, 'h264', 25 FROM n;"
done

start_once() {
  local n=$1 home=${home_of[$1]}
  exec {xfd}< <(Xvfb -displayfd 1 -screen 0 1600x1000x24 -nolisten tcp 2>/dev/null)
  xvfb_pid=$!
  read -r display <&$xfd
  env $(env_words "$home") DISPLAY=":$display" NO_AT_BRIDGE=1 GDK_BACKEND=x11 LANG=C.UTF-8 \
    WebKitWebDriver --port=$port > /dev/null 2>&1 &
  driver_pid=$!
  until webdriver GET /status | grep -q '"ready"'; do sleep 0.1; done

  start=$(ms)
  caps="{\"capabilities\":{\"alwaysMatch\":{\"webkitgtk:browserOptions\":{\"binary\":\"$build/bin/corvak\",\"args\":[\"--automation\"]}}}}"
  session=$(webdriver POST /session "$caps" | sed -n 's/.*"sessionId":"\([^"]*\)".*/\1/p')
  # The rows count once the start card no longer covers them.
  if [ "$n" -gt 0 ]; then
    probe="return document.querySelectorAll('.kart').length > 0 && !document.getElementById('startup-root')"
  else
    probe="return !!document.querySelector('.app') && !document.getElementById('startup-root')"
  fi
  until webdriver POST "/session/$session/execute/sync" "{\"script\":\"$probe\",\"args\":[]}" | grep -q '"value":true'; do
    sleep 0.02
  done
  took=$(( $(ms) - start ))
  startup_ms[$n]="${startup_ms[$n]:-} $took"
  echo "start-up to the first grid rows, $n clips: $took ms"
  webdriver DELETE "/session/$session" > /dev/null || true
  kill "$driver_pid" "$xvfb_pid" 2> /dev/null || true
  wait "$driver_pid" 2> /dev/null || true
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
    'BEGIN { printf "start-up difference %d..%d clips: %d ms = %.1f times the bare listing (aim: 3)\n", l, h, d, d / b }'
fi
