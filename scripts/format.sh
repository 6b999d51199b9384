#!/usr/bin/env bash
# Formats the tree: clang-format-14 (.clang-format) over the C++ in src/,
# tools/, embedder/, eslik/, tests/, bench/ and cmake/, prettier
# (ui/.prettierrc.json, ui/.prettierignore) over the page's TypeScript,
# JavaScript, CSS and JSON.
#   scripts/format.sh           rewrites every file that is not formatted
#   scripts/format.sh --check   changes nothing; names each file that is not
#                               formatted and exits 1 (scripts/check-format.sh)
# The files are the checkout's own (tracked, or new and not ignored), so build
# folders and node_modules are never touched.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

check=0
case "${1:-}" in
  --check) check=1 ;;
  "") ;;
  *) echo "usage: scripts/format.sh [--check]" >&2; exit 2 ;;
esac

clang_format=clang-format-14
prettier="$top/ui/node_modules/.bin/prettier"
if ! command -v "$clang_format" >/dev/null 2>&1; then
  echo "format: $clang_format is missing; scripts/deps.sh installs it" >&2
  exit 2
fi
if [ ! -x "$prettier" ]; then
  echo "format: ui/node_modules has no prettier; scripts/deps.sh installs it" >&2
  exit 2
fi

jobs=$(nproc)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# NUL-separated paths below the current folder matching the patterns; a file
# deleted but not yet committed is left out.
list() {
  git ls-files -z --cached --others --exclude-standard -- "$@" |
    while IFS= read -r -d '' f; do [ -f "$f" ] && printf '%s\0' "$f"; done
}

# chunks DIR N COMMAND...: runs COMMAND over the NUL-separated paths on stdin,
# N at a time, as many at once as there are cores; each run leaves its output,
# errors and exit code in DIR/<run>.out, .err and .rc, so that what parallel
# runs print never mixes.
chunks() {
  local dir=$1 n=$2
  shift 2
  mkdir -p "$dir"
  FORMAT_RUNS="$dir" xargs -0 -r -P "$jobs" -n "$n" sh -c \
    'r=$(mktemp -p "$FORMAT_RUNS"); "$@" >"$r.out" 2>"$r.err"; echo $? >"$r.rc"' sh "$@"
}

# Both formatters run at once.
(
  list 'src/*.'{cpp,h,inl} 'tools/*.'{cpp,h} 'embedder/*.'{cpp,h} 'eslik/*.'{cpp,h} \
    'tests/*.'{cpp,h} 'bench/*.'{cpp,h} 'cmake/*.'{cpp,h} >"$work/cpp"
  if [ "$check" -eq 1 ]; then
    chunks "$work/cpp.d" 40 "$clang_format" --dry-run -Werror --ferror-limit=1 <"$work/cpp"
  else
    chunks "$work/cpp.d" 40 "$clang_format" -i <"$work/cpp"
  fi
) &
cpp_pid=$!

(
  cd ui
  # ui/.prettierignore leaves out built output, the dictionaries and the lock
  list 'src/*.'{ts,tsx,css} 'e2e/*.'{js,mjs} 'kilavuz/*.'{js,mjs,css,json} \
    '*.'{ts,mjs,json} >"$work/page"
  # each prettier costs half a second to start: one run a core
  count=$(tr -cd '\0' <"$work/page" | wc -c)
  per=$(((count + jobs - 1) / jobs))
  [ "$per" -lt 1 ] && per=1
  if [ "$check" -eq 1 ]; then
    chunks "$work/page.d" "$per" "$prettier" --list-different <"$work/page"
  else
    chunks "$work/page.d" "$per" "$prettier" --write --log-level warn <"$work/page"
  fi
) &
page_pid=$!

wait "$cpp_pid" "$page_pid"

failed=0
: >"$work/unformatted"
for rc in "$work"/cpp.d/*.rc; do
  [ -e "$rc" ] || continue
  run=${rc%.rc}
  [ "$(cat "$rc")" -eq 0 ] && continue
  if [ "$check" -eq 1 ]; then
    # with -Werror each unformatted file is one "file:line:col: error: code
    # should be clang-formatted" line (then its source line); any other
    # message (a file it could not read, a broken .clang-format) is a
    # failure of its own
    grep -a ': error: code should be clang-formatted' "$run.err" |
      sed 's/:[0-9]*:[0-9]*: error: code should be clang-formatted.*//' >>"$work/unformatted" || true
    if ! grep -a -q ': error: code should be clang-formatted' "$run.err" ||
      grep -a -v ': error: code should be clang-formatted' "$run.err" |
      grep -a -q -E '^([^ ]+: )?(error|warning|Error|Invalid|Configuration)'; then
      cat "$run.err" >&2
      failed=1
    fi
  else
    cat "$run.err" >&2
    failed=1
  fi
done
for rc in "$work"/page.d/*.rc; do
  [ -e "$rc" ] || continue
  run=${rc%.rc}
  code=$(cat "$rc")
  [ "$code" -eq 0 ] && continue
  # --list-different names each unformatted file and exits 1; a file it
  # cannot read or parse makes it exit 2, still naming the others
  [ "$check" -eq 1 ] && sed 's|^|ui/|' "$run.out" >>"$work/unformatted"
  if [ "$check" -eq 0 ] || [ "$code" -ne 1 ]; then
    cat "$run.err" >&2
    failed=1
  fi
done

status=0
if [ "$failed" -ne 0 ]; then
  echo "format: a formatter failed (see above)" >&2
  status=2
fi
if [ -s "$work/unformatted" ]; then
  sort -u "$work/unformatted" | sed 's/^/not formatted: /' >&2
  echo "format: $(sort -u "$work/unformatted" | wc -l) files are not formatted;" \
    "scripts/format.sh formats them" >&2
  [ "$status" -eq 0 ] && status=1
fi
exit "$status"
