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
  *.gch) ;;
  *) exit 0 ;;
esac
# The .sum says what the header is made of: the compiler, its arguments and
# the header's preprocessed text, each with the source root taken out. The
# .gch bytes themselves differ from one compile to the next (GCC lays out its
# memory image after the path lengths), so a sum of them would make every
# file using the header miss in any clone but the one that compiled it.
compiler=$1
shift
skip=
first=1
for arg in "$@"; do
  # the loop walks the arguments as they were; the new list is built in "$@"
  if [ -n "$first" ]; then first=; set --; fi
  if [ -n "$skip" ]; then skip=; continue; fi
  case "$arg" in
    -o|-MT|-MF|-MQ) skip=1; continue ;;
    -c|-MD|-MMD) continue ;;
  esac
  set -- "$@" "$arg"
done
{
  "$compiler" --version
  printf '%s\n' "$@" | sed "s|$root||g"
  "$compiler" "$@" -E -P | sed "s|$root||g"
} | md5sum > "$out.sum.part" && mv "$out.sum.part" "$out.sum"
