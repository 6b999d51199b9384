#!/bin/bash
# An offload from a card read at a fixed rate, against the floor a copy that
# reads the card twice (the copy and its proof) cannot beat: 2 x size / rate.
# The card is a loop image (exFAT, else FAT32, else ext4: what the kernel
# mounts) whose reads the blkio controller (cgroup
# v1, root group, so the loop device's own reads are counted too) holds to
# the rate; the target is a tmpfs. Two cards: four large files, and 1,000
# files of 1 MiB. Each offload is one whole corvak-driver offload_apply.
# Needs root. Leaves no mount, loop device or throttle behind.
# Usage: bench/card_speed.sh <Release build folder> [rounds]
# CORVAK_CARD_RATE (bytes/s, 100 MB/s), CORVAK_CARD_LARGE_MIB (size of each
# large file, 256), CORVAK_BENCH_CORES (2-5).
set -euo pipefail
build=$(cd "$1" && pwd)
rounds=${2:-1}
rate=${CORVAK_CARD_RATE:-100000000}
large=${CORVAK_CARD_LARGE_MIB:-256}
cores=${CORVAK_BENCH_CORES:-2-5}
driver="$build/bin/corvak-driver"
blkio=/sys/fs/cgroup/blkio
base=$(mktemp -d /tmp/corvak-card-XXXXXX)
card="$base/kart" dst="$base/hedef" home="$base/home"
loop="" mounted_blkio=0 devno=""
cleanup() {
  [ -n "$devno" ] && { echo "$devno 0" >"$blkio/blkio.throttle.read_bps_device"; } 2>/dev/null || true
  umount "$card" 2>/dev/null || umount -l "$card" 2>/dev/null || true
  umount -l "$dst" 2>/dev/null || true
  [ -n "$loop" ] && losetup -d "$loop" 2>/dev/null || true
  [ "$mounted_blkio" = 1 ] && umount "$blkio" 2>/dev/null || true
  rm -rf "$base"
}
trap cleanup EXIT
mkdir -p "$card" "$dst" "$home/run" && chmod 700 "$home/run"
if [ ! -e "$blkio/blkio.throttle.read_bps_device" ]; then
  mkdir -p "$blkio" && mount -t cgroup -o blkio none "$blkio" && mounted_blkio=1
fi
mount -t tmpfs -o size=$((8 << 30)) tmpfs "$dst"

env_run() {
  env -i PATH="$PATH" HOME="$home" XDG_DATA_HOME="$home/data" XDG_STATE_HOME="$home/state" \
    XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/run" \
    taskset -c "$cores" "$@"
}
now() { date +%s.%N; }

# Makes the card for one case: $1 = files, $2 = MiB each.
make_card() {
  local files=$1 mib=$2 i
  [ -n "$devno" ] && echo "$devno 0" >"$blkio/blkio.throttle.read_bps_device"
  umount "$card" 2>/dev/null || true
  [ -n "$loop" ] && losetup -d "$loop"
  rm -f "$base/card.img"
  truncate -s $(((files * mib + files / 8 + 256) << 20)) "$base/card.img"
  if grep -qw exfat /proc/filesystems; then
    mkfs.exfat "$base/card.img" >/dev/null
  elif grep -qw vfat /proc/filesystems; then
    mkfs.vfat -F 32 "$base/card.img" >/dev/null
  else
    mkfs.ext4 -q -F "$base/card.img"
  fi
  loop=$(losetup -f --show "$base/card.img")
  devno=$(cat "/sys/block/$(basename "$loop")/dev")
  mount "$loop" "$card"
  mkdir -p "$card/DCIM/100CLIP"
  for i in $(seq "$files"); do
    head -c $((mib << 20)) /dev/urandom >"$card/DCIM/100CLIP/C$((10000 + i)).MP4"
  done
  sync
}

# Bytes read from the card so far.
card_reads() { awk -v d="$devno" '$1 == d && $2 == "Read" { print $3; found = 1 } END { if (!found) print 0 }' "$blkio/blkio.throttle.io_service_bytes"; }

# One offload from the card at the rate; prints seconds.
offload() {
  rm -rf "${dst:?}"/*
  sync
  echo 3 >/proc/sys/vm/drop_caches
  echo "$devno $rate" >"$blkio/blkio.throttle.read_bps_device"
  local t0 out before
  before=$(card_reads)
  t0=$(now)
  out=$(echo '{"id":1,"cmd":"offload_apply","args":{"kokler":[{"path":"'"$card"'"}],"hedef":"'"$dst/copies"'"}}' |
    env_run "$driver" 2>/dev/null | grep '^{"id":1,')
  echo "$(now) - $t0 $(($(card_reads) - before))" | awk '{ printf "%s %s\n", $1 - $3, $4 }'
  echo "$devno 0" >"$blkio/blkio.throttle.read_bps_device"
  case "$out" in *'"ok"'*'"basarisiz":[]'*) ;; *) echo "offload failed: $out" >&2; exit 1 ;; esac
}

# A first start makes the catalogue, which a user's has long since.
echo | env_run "$driver" >/dev/null 2>&1
echo "load: $(cut -d' ' -f1-3 /proc/loadavg), rate $rate B/s, $rounds round(s), cores $cores"
for kind in "4 $large" "1000 1"; do
  set -- $kind
  files=$1 mib=$2
  make_card "$files" "$mib"
  bytes=$((files * mib << 20))
  floor=$(echo "2 * $bytes / $rate" | bc -l)
  times=() reads=()
  for r in $(seq "$rounds"); do
    set -- $(offload)
    times+=("$1") reads+=("$2")
  done
  printf '%s: floor %.2f s; offload %s s; x floor: %s; read from the card (x size): %s\n' "$files files of $mib MiB" "$floor" \
    "$(printf '%.2f ' "${times[@]}")" "$(for t in "${times[@]}"; do printf '%.3f ' "$(echo "$t / $floor" | bc -l)"; done)" \
    "$(for b in "${reads[@]}"; do printf '%.3f ' "$(echo "$b / $bytes" | bc -l)"; done)"
done
