#!/usr/bin/env bash
# Installs what building and testing Corvak needs on Debian 12. Idempotent:
# only missing packages are installed, so a second run costs a few seconds.
#   Debian packages: one per line in scripts/packages/*.txt
#   other steps (npm and the like): scripts/deps.d/*.sh, run in name order
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

# scripts/run.sh and scripts/test.sh may start together: one of them installs
# while the other waits, then finds everything in place (two npm installs into
# one node_modules would break each other).
mkdir -p "$here/../build-deps"
exec 9>"$here/../build-deps/deps.lock"
flock 9

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi

wanted=$(cat "$here"/packages/*.txt | sed 's/#.*//' | tr -s ' \t' '\n' | grep -v '^$' | sort -u)
missing=()
for pkg in $wanted; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

for step in "$here"/deps.d/*.sh; do
  [ -e "$step" ] || continue
  echo "deps: $(basename "$step")"
  bash "$step"
done
