#!/usr/bin/env bash
# Test picture for the face counter: the public-domain NASA portrait that
# Debian's python3-skimage ships. Only that one file is taken out of the
# package (its Python dependencies are not needed), into build-deps/.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
dest="$top/build-deps/vision"
want="$dest/astronaut.png"
[ -s "$want" ] && exit 0
mkdir -p "$dest"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 777 "$work"
(cd "$work" && apt-get download -qq python3-skimage >/dev/null 2>&1) || {
  apt-get update -qq && (cd "$work" && apt-get download -qq python3-skimage)
}
deb=$(ls "$work"/python3-skimage_*.deb)
dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$work" --wildcards '*/skimage/data/astronaut.png'
find "$work" -name astronaut.png -exec cp {} "$want.part" \;
mv "$want.part" "$want"
echo "vision: test picture in $want"
