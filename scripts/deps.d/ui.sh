#!/usr/bin/env bash
# Installs the page's npm packages from ui/package-lock.json. Skipped while
# node_modules was installed from the same lock file.
set -euo pipefail
ui=$(cd "$(dirname "$0")/../../ui" && pwd)

if ! command -v npm >/dev/null 2>&1; then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends npm
fi

# The page's bundler needs Node.js 20.19 or later.
if ! node -e 'const [a,b]=process.versions.node.split(".").map(Number); process.exit(a>20||(a===20&&b>=19)?0:1)'; then
  echo "deps: the page needs Node.js 20.19 or later, found $(node --version)" >&2
  exit 1
fi

lock_sum=$(sha256sum "$ui/package-lock.json" | cut -d' ' -f1)
stamp="$ui/node_modules/.corvak-lock-sha256"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$lock_sum" ]; then
  exit 0
fi
npm --prefix "$ui" ci --no-audit --no-fund --loglevel=error
echo "$lock_sum" > "$stamp"
