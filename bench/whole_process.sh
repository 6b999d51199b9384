#!/bin/bash
# Whole processes, as a user starts them, against the shell baseline over the
# same files, the two sides taking turns:
#   offload: corvak-driver running one offload_apply (start-up, walk, checks,
#            verified copy, hash list, orderly exit) against
#            cp -r + xxhsum -H1 of the source and of the copy;
#   verify:  corvak-driver running one mhl_dogrula over that copy against
#            xxhsum -H1 of the same files.
# Source and target are two tmpfs mounts (needs root).
# Usage: bench/whole_process.sh <Release build folder> [rounds]
# CORVAK_BENCH_BYTES sets the data size (2 GiB); CORVAK_BENCH_CORES the cores
# both sides run on (2-5; "all" runs them unpinned, as a user's would).
set -euo pipefail
build=$(cd "$1" && pwd)
rounds=${2:-5}
bytes=${CORVAK_BENCH_BYTES:-$((2 << 30))}
cores=${CORVAK_BENCH_CORES:-2-5}
driver="$build/bin/corvak-driver"
base=$(mktemp -d /tmp/corvak-whole-XXXXXX)
src="$base/kart" dst="$base/hedef" home="$base/home"
cleanup() {
  umount -l "$src" 2>/dev/null || true
  umount -l "$dst" 2>/dev/null || true
  rm -rf "$base"
}
trap cleanup EXIT
mkdir -p "$src" "$dst" "$home"
mount -t tmpfs -o size=$((bytes + (64 << 20))) tmpfs "$src"
# The target checks want 2 GiB of room beyond the data.
mount -t tmpfs -o size=$((2 * bytes + (3 << 30))) tmpfs "$dst"

# A camera-like card: clips of 64 MiB doubling up to 512 MiB, a side file each.
clips="$src/PRIVATE/M4ROOT/CLIP"
mkdir -p "$clips"
left=$((bytes >> 20)) size=64 n=1
while [ "$left" -gt 0 ]; do
  s=$((size < left ? size : left))
  head -c $((s << 20)) /dev/urandom >"$clips/C$((1000 + n)).MP4"
  echo "<clip n=\"$n\"/>" >"$clips/C$((1000 + n))M01.XML"
  left=$((left - s)) n=$((n + 1)) size=$((size * 2 > 512 ? 512 : size * 2))
done

env_run() {
  env -i PATH="$PATH" HOME="$home" XDG_DATA_HOME="$home/data" XDG_STATE_HOME="$home/state" \
    XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/run" \
    ${pin[@]+"${pin[@]}"} "$@"
}
pin=()
[ "$cores" = all ] || pin=(taskset -c "$cores")
mkdir -p "$home/run" && chmod 700 "$home/run"
now() { date +%s.%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
range() { sort -n | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.3f-%.3f", lo, hi }'; }

offload() {
  rm -rf "${dst:?}"/*
  local t0 out
  t0=$(now)
  out=$(echo '{"id":1,"cmd":"offload_apply","args":{"kokler":[{"path":"'"$src"'"}],"hedef":"'"$dst/copies"'"}}' |
    env_run "$driver" 2>/dev/null | grep '^{"id":1,')
  echo "$(now) - $t0" | bc
  case "$out" in *'"ok"'*) ;; *) echo "offload failed: $out" >&2; exit 1 ;; esac
}
# xxhsum draws its progress on stderr; kept off the rows printed below, and
# shown only when it fails.
baseline_offload() {
  rm -rf "${dst:?}"/* && mkdir -p "$dst/copies"
  local t0
  t0=$(now)
  env_run sh -c "cp -r '$src'/. '$dst/copies' && find '$src' '$dst/copies' -type f -exec xxhsum -H1 {} + >/dev/null 2>'$base/xxhsum.err'" ||
    { cat "$base/xxhsum.err" >&2; exit 1; }
  echo "$(now) - $t0" | bc
}
verify() {
  local t0 out
  t0=$(now)
  out=$(echo '{"id":1,"cmd":"mhl_dogrula","args":{"yol":"'"$copy"'"}}' | env_run "$driver" 2>/dev/null | grep '^{"id":1,')
  echo "$(now) - $t0" | bc
  case "$out" in *'"ok"'*) ;; *) echo "verify failed: $out" >&2; exit 1 ;; esac
}
baseline_verify() {
  local t0
  t0=$(now)
  env_run sh -c "cd '$copy' && find . -type f ! -path './ascmhl/*' -exec xxhsum -H1 {} + >/dev/null 2>'$base/xxhsum.err'" ||
    { cat "$base/xxhsum.err" >&2; exit 1; }
  echo "$(now) - $t0" | bc
}

# A first start makes the catalogue, which a user's has long since.
echo | env_run "$driver" >/dev/null 2>&1

# Runs $1 and $2 `rounds` times each, taking turns at going first: times in a and b.
alternate() {
  a=() b=()
  for r in $(seq "$rounds"); do
    if [ $((r % 2)) -eq 1 ]; then
      a+=("$($1)") b+=("$($2)")
    else
      b+=("$($2)") a+=("$($1)")
    fi
  done
}
alternate offload baseline_offload
ours=("${a[@]}") theirs=("${b[@]}")
# The verify runs over an offload's copy, with its hash list.
offload >/dev/null
copy=$(dirname "$(find "$dst/copies" -type d -name ascmhl | head -1)")
alternate verify baseline_verify
vours=("${a[@]}") vtheirs=("${b[@]}")

report() {
  local name=$1 goal=$2; shift 2
  local -a a=("${@:1:$rounds}") b=("${@:$((rounds + 1))}")
  local ratios=() i
  for i in $(seq 0 $((rounds - 1))); do ratios+=("$(echo "${b[$i]} / ${a[$i]}" | bc -l)"); done
  printf '%s: ours %.3f s [%s], baseline %.3f s [%s], baseline/ours %.2fx [%s] per round (goal %s); rounds: %s\n' \
    "$name" "$(printf '%s\n' "${a[@]}" | median)" "$(printf '%s\n' "${a[@]}" | range)" \
    "$(printf '%s\n' "${b[@]}" | median)" "$(printf '%s\n' "${b[@]}" | range)" \
    "$(printf '%s\n' "${ratios[@]}" | median)" "$(printf '%s\n' "${ratios[@]}" | range)" "$goal" \
    "$(printf '%.2f ' "${ratios[@]}")"
}
echo "load: $(cut -d' ' -f1-3 /proc/loadavg), $rounds rounds, $((bytes >> 20)) MiB, cores $cores"
report offload_apply ">= 1.2x" "${ours[@]}" "${theirs[@]}"
report mhl_dogrula ">= 0.91x: at most 1.1x xxhsum's time" "${vours[@]}" "${vtheirs[@]}"
