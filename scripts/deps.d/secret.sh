#!/usr/bin/env bash
# The paired phones' keys live in the Secret Service: libsecret to build
# against; gnome-keyring and secret-tool only for the tests, which start a
# private session bus with an unlocked keyring of their own. Idempotent.
set -euo pipefail

wanted=(libsecret-1-dev gnome-keyring libsecret-tools dbus)
missing=()
for pkg in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
if ! "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"; then
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
