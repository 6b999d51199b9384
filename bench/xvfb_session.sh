# Shared by the real-window benchmarks (sourced): throw-away homes with a
# catalogue of N clips, and one start of the application under Xvfb through
# WebKitWebDriver up to the library grid's first rows.
# Needs `build` (a Release build folder) set by the caller.

port=$((20000 + RANDOM % 20000))

ms() { date +%s%3N; }
webdriver() { curl -s -X "$1" -H 'Content-Type: application/json' "http://127.0.0.1:$port$2" ${3:+-d "$3"}; }
median() { tr ' ' '\n' | sed '/^$/d' | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
env_words() {
  local home=$1
  echo HOME="$home" XDG_DATA_HOME="$home/data" XDG_STATE_HOME="$home/state" \
    XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/run"
}

# A new home whose catalogue holds n clips; prints the home.
make_home() {
  local n=$1 home
  home=$(mktemp -d)
  mkdir -p "$home/run" && chmod 700 "$home/run"
  # The driver makes and migrates the catalogue; the clips are then added in one statement.
  env $(env_words "$home") "$build/bin/corvak-driver" < /dev/null > /dev/null
  sqlite3 "$home/data/com.nalvoworks.corvak/corvak.db" "INSERT INTO settings (key, value) VALUES ('alpha.measurement', '0');
    WITH RECURSIVE n(i) AS (SELECT 1 WHERE $n > 0 UNION ALL SELECT i + 1 FROM n WHERE i < $n)
    INSERT INTO files (path, file_name, size, mtime, created_at, width, height, duration_ms, codec, fps)
    SELECT '/media/bench/KART/C' || i || '.MOV', 'C' || i || '.MOV', 1000000 + i, 1700000000 + i, 0,
           1920, 1080, 10000 + i % 50000, 'h264', 25 FROM n;"
  echo "$home"
}

# Starts the application on `home` and waits for the first grid rows (with
# n > 0) or the empty library; sets session, driver_pid, xvfb_pid and took
# (milliseconds from the session's request).
start_session() {
  local n=$1 home=$2 start caps probe display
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
}

stop_session() {
  webdriver DELETE "/session/$session" > /dev/null || true
  kill "$driver_pid" "$xvfb_pid" 2> /dev/null || true
  wait "$driver_pid" 2> /dev/null || true
}
