#!/usr/bin/env bash
# Fails, naming each file, when a C++ source or a file of the page is not
# formatted as scripts/format.sh leaves it. Changes nothing.
set -euo pipefail
exec "$(dirname "$0")/format.sh" --check
