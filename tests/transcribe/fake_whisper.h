#pragma once
// A stand-in whisper-cli in sh. It appends its arguments to "runs" and its
// niceness to "nice" beside itself, prints the file "stderr" (or
// "stderr.<language>") to standard error and acts as the file "mode" says:
// "all", "first" or "none" write the JSON of every, the first or no WAV
// ("json.<language>" when there, else an empty transcript); "nodtw" refuses
// --dtw; "badopt" refuses another option; "fail" exits 1; "sleep" sleeps;
// "wait" waits for the file "go" and then acts as "all".
namespace corvak::testing {

inline constexpr const char* kFakeWhisper = R"(#!/bin/sh
d=$(dirname "$0")
echo "$*" >> "$d/runs"
nice >> "$d/nice"
mode=$(cat "$d/mode" 2>/dev/null || echo all)
lang=auto
prev=
for a in "$@"; do [ "$prev" = -l ] && lang=$a; prev=$a; done
if [ -f "$d/stderr.$lang" ]; then cat "$d/stderr.$lang" >&2; elif [ -f "$d/stderr" ]; then cat "$d/stderr" >&2; fi
case "$mode" in
  nodtw) for a in "$@"; do [ "$a" = --dtw ] && { echo "error: unknown argument: --dtw" >&2; exit 1; }; done ;;
  badopt) echo "error: unknown argument: --suppress-nst" >&2; exit 1 ;;
  fail) exit 1 ;;
  sleep) exec sleep 30 ;;
  wait) while [ ! -e "$d/go" ]; do sleep 0.05; done; mode=all ;;
esac
n=0
while [ $# -gt 0 ]; do
  if [ "$1" = -of ]; then
    n=$((n+1))
    if [ "$mode" = all ] || [ "$mode" = nodtw ] || { [ "$mode" = first ] && [ $n = 1 ]; }; then
      if [ -f "$d/json.$lang" ]; then cp "$d/json.$lang" "$2.json"; else echo '{"transcription":[]}' > "$2.json"; fi
    fi
  fi
  shift
done
exit 0
)";

}  // namespace corvak::testing
