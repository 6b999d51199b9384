#!/usr/bin/env bash
# avahi-daemon (and avahi-utils, which needs it) serve only as programs that
# the gateway's tests start inside a network namespace of their own.
# Installing them must not start a daemon that advertises this machine on the
# real network, so service starts are refused while they install. Idempotent.
set -euo pipefail

wanted=(avahi-daemon avahi-utils)
missing=()
for pkg in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi

guard=/usr/sbin/policy-rc.d
added_guard=0
if [ ! -e "$guard" ]; then
  printf '#!/bin/sh\nexit 101\n' | "${sudo_cmd[@]}" tee "$guard" >/dev/null
  "${sudo_cmd[@]}" chmod 755 "$guard"
  added_guard=1
fi
cleanup() {
  if [ "$added_guard" = 1 ]; then "${sudo_cmd[@]}" rm -f "$guard"; fi
}
trap cleanup EXIT

export DEBIAN_FRONTEND=noninteractive
if ! "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"; then
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# Under systemd the unit would still come up at the next boot or through
# its socket: keep it off, as we installed it only for the tests.
if [ -d /run/systemd/system ] && command -v systemctl >/dev/null; then
  "${sudo_cmd[@]}" systemctl disable --now avahi-daemon.socket avahi-daemon.service >/dev/null 2>&1 || true
fi
