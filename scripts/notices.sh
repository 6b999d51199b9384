#!/usr/bin/env bash
# Fills an install's notices folder from the Debian packages the given
# programs are linked with: licenses/<package>.txt is that package's copyright
# file, and THIRD-PARTY-NOTICES.md lists the packages with their versions.
#   scripts/notices.sh <resource folder> <program>...
# Programs that do not exist (not built) are skipped; header-only packages
# compiled in are named in scripts/notices-extra.txt.
set -euo pipefail
out=$1
shift
here=$(cd "$(dirname "$0")" && pwd)

# Every library the programs load, once: the window program alone loads about
# two hundred, and each `dpkg-query -S` reads every package's file list, so the
# owners are asked for in one call instead of one per library.
# Those the programs open at run time (notices-opened.txt) count with theirs.
opened=()
if [ -f "$here/notices-opened.txt" ]; then
  while read -r name; do
    name=${name%%#*}
    name=${name//[[:space:]]/}
    [ -n "$name" ] || continue
    path=$(/sbin/ldconfig -p | awk -v n="$name" '!found && $1 == n { print $NF; found = 1 }')
    [ -n "$path" ] && opened+=("$path")
  done < "$here/notices-opened.txt"
fi
mapfile -t libs < <(for program in "$@" "${opened[@]}"; do
  [ -x "$program" ] || [ -f "$program" ] || continue
  case "$program" in *.so*) echo "$program" ;; esac
  ldd "$program" 2>/dev/null | awk '$2 == "=>" && $3 ~ /^\// { print $3 } $1 ~ /^\// { print $1 }'
done | sort -u)
# A library may be listed under its link name or its target, with or without
# the /usr prefix (Debian's merged /usr).
candidates=()
for lib in "${libs[@]}"; do
  for candidate in "$lib" "$(readlink -f "$lib")" "/usr${lib#/usr}" "${lib#/usr}"; do
    [ -n "$candidate" ] && candidates+=("$candidate")
  done
done
packages=()
if [ ${#candidates[@]} -gt 0 ]; then
  while read -r owner; do
    packages+=("$owner")
  done < <(printf '%s\n' "${candidates[@]}" | sort -u | xargs -r dpkg-query -S 2>/dev/null |
             sed -n 's/^\([^ :,]*\)[^ ]*: \/.*/\1/p' | sort -u)
fi
if [ -f "$here/notices-extra.txt" ]; then
  while read -r pkg; do
    pkg=${pkg%%#*}
    pkg=${pkg//[[:space:]]/}
    [ -n "$pkg" ] && packages+=("$pkg")
  done < "$here/notices-extra.txt"
fi

rm -rf "$out/licenses.new"
mkdir -p "$out/licenses.new"
notices="$out/THIRD-PARTY-NOTICES.md.new"
{
  echo "# Third-party notices"
  echo
  echo "Corvak is built with the following open-source packages. Each one's licence"
  echo "text is in licenses/<package>.txt."
  echo
} > "$notices"
for pkg in $(printf '%s\n' "${packages[@]}" | sort -u); do
  copyright=/usr/share/doc/$pkg/copyright
  [ -r "$copyright" ] || continue
  cp "$copyright" "$out/licenses.new/$pkg.txt"
  version=$(dpkg-query -W -f='${Version}' "$pkg" 2>/dev/null || true)
  echo "- $pkg ${version}" >> "$notices"
done
rm -rf "$out/licenses"
mv "$out/licenses.new" "$out/licenses"
mv "$notices" "$out/THIRD-PARTY-NOTICES.md"
