#!/usr/bin/env bash
# Builds every program and test with AddressSanitizer and UBSan, then runs all tests.
# Ends with what each step cost, so a change that makes CI slower shows at once
# (CI must fit a two-core machine: see the README).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${CORVAK_TEST_BUILD_DIR:-$top/build}"
jobs=$(nproc)
# Most tests spend much of their time waiting on helper programs and timers,
# which leaves a two-core machine a third idle at one test per core: there a
# third test runs beside the two. The window tests (PROCESSORS 3) still run
# alone, as their players' report cadence needs.
test_jobs=$jobs
[ "$jobs" -lt 4 ] && test_jobs=$((jobs + 1))

now() { date +%s.%N; }
secs() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.0f", b - a }'; }
declare -A took
summary() {
  local status=$?
  echo
  echo "== timing (s): dependencies ${took[deps]:--}, configure ${took[configure]:--}," \
       "build ${took[build]:--}, tests ${took[tests]:--}; $jobs cores, $test_jobs tests at once"
  if command -v ccache >/dev/null 2>&1; then
    echo "== ccache (this run):"
    ccache --show-stats | sed -n '1,/^Local storage/p' | grep -v '^Local storage'
  fi
  return $status
}
trap summary EXIT

t0=$(now)
"$top/scripts/deps.sh"
# An unformatted file fails the run before anything is built; the check is on
# once the tree has been formatted as a whole, which adds .format-checked.
[ -e "$top/.format-checked" ] && "$top/scripts/check-format.sh"
# The command handlers write no SQL of their own (the script's list names
# the few files that may).
/usr/bin/python3 "$top/scripts/check-komut-sql.py" --root "$top"
# Every file's namespace is its folder's (the script names file and line).
/usr/bin/python3 "$top/scripts/check-namespaces.py" "$top"
t1=$(now); took[deps]=$(secs "$t0" "$t1")
command -v ccache >/dev/null 2>&1 && ccache --zero-stats >/dev/null
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVAK_SANITIZE=ON \
  -DCORVAK_BUILD_BENCH=OFF
t2=$(now); took[configure]=$(secs "$t1" "$t2")
cmake --build "$build" -j "$jobs"
t3=$(now); took[build]=$(secs "$t2" "$t3")
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# The tests' own environment (cmake/CorvakTest.cmake) says the same; this
# covers test programs run outside CTest.
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$top/tests/tool_support/lsan.supp}"
# A clean clone has no cost data of its own: without it ctest starts the
# tests in their listed order and the longest may start last, leaving the
# other cores idle at the end. The hint (seconds per test from a CI run)
# makes the long ones start first; ctest keeps its own figures after a run.
cost="$build/Testing/Temporary/CTestCostData.txt"
if [ ! -s "$cost" ]; then
  mkdir -p "$(dirname "$cost")"
  cp "$top/scripts/test-cost-hint.txt" "$cost"
fi
# The application turns imports away while less than 5 GiB is free where it
# keeps its library, as it should, and each test's home lies in the temp
# folder: on a fuller disk dozens of tests fail on that alone, each with a
# message of its own, so the run says it once here instead.
tmp="${TMPDIR:-/tmp}"
free_kib=$(df -Pk "$tmp" | awk 'NR == 2 { print $4 }')
need_kib=$((6 * 1024 * 1024))
if [ "$free_kib" -lt "$need_kib" ]; then
  echo "== $((free_kib / 1024)) MiB free in $tmp; the tests need 6 GiB there" \
       "(the application keeps 5 GiB free beside its library)" >&2
  exit 1
fi
set +e
# A test that fails is run once more, and the run fails only when it fails
# again; the first failure's output still shows above, so a test that fails
# now and then is seen without stopping everything else from landing.
# A test with no limit of its own is stopped after ten minutes (the longest
# take under two minutes on a loaded machine): one that hangs fails, with its
# output, instead of holding the whole run until CI gives up on it.
ctest --test-dir "$build" --output-on-failure -j "$test_jobs" --repeat until-pass:2 \
  --timeout 600 "$@"
status=$?
set -e
took[tests]=$(secs "$t3" "$(now)")
# CI keeps only the end of what a run prints; a failure's own lines would
# scroll away behind the tests that ran after it, so they are repeated here
# (the test's last run, without the application log lines it appends).
failed="$build/Testing/Temporary/LastTestsFailed.log"
if [ "$status" -ne 0 ] && [ -s "$failed" ]; then
  cut -d: -f2- "$failed" | while IFS= read -r name; do
    echo
    echo "== last output of $name"
    awk -v name="$name" '
      $0 ~ /^[0-9]+\/[0-9]+ Testing: / { inside = (substr($0, index($0, ": ") + 2) == name); if (inside) { n = 0; ran = 0; delete kept } }
      inside && /^<end of output>/ { inside = 0 }
      inside && /^\[ RUN/ { ran = 1 }
      inside && ran && !/^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8} \[/ { kept[++n] = substr($0, 1, 400) }
      END { for (i = 1; i <= n && i <= 40; ++i) print kept[i] }
    ' "$build/Testing/Temporary/LastTest.log"
  done
fi
exit $status
