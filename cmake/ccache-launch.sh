#!/bin/sh
# Compiler launcher: ccache with paths taken relative to the source root, so
# another clone of the same sources hits the same cache entries.
# Usage: ccache-launch.sh <source root> <ccache> <compiler> <arguments...>
root=$1
ccache=$2
shift 2
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
# A file that uses a precompiled header is hashed with the header's small .sum
# file, written below, instead of the whole header (well over 100 MB, which
# cost more than the cached compile itself).
export CCACHE_PCH_EXTSUM=true
"$ccache" "$@" || exit $?
out=
prev=
for arg in "$@"; do
  [ "$prev" = "-o" ] && out=$arg
  prev=$arg
done
case "$out" in
  *.gch) md5sum < "$out" > "$out.sum.part" && mv "$out.sum.part" "$out.sum" ;;
esac
