#!/usr/bin/env bash
# Converts generated fixtures with the engine and, when it is installed, with the distribution's
# ffmpeg program given the same options; prints wall-time and peak-memory ratios (engine / ffmpeg,
# the median of RUNS runs each). Usage: bench/engine/run.sh [BUILD_DIR] (default build-bench).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-bench}
runs=${RUNS:-3}
work=${BENCH_DIR:-/tmp/plumeria-bench}
mkdir -p "$work/out"

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPLUMERIA_BUILD_GUI=OFF >/dev/null
fi
ninja -C "$build" engine_bench >/dev/null
bench="$build/bench/engine/engine_bench"
[ -f "$work/long.wav" ] && [ "$(stat -c %s "$work/hd.mkv")" -gt 4000000 ] || "$bench" fixtures "$work"

ref=$(command -v ffmpeg || true)
# name|input|input options|output extension|output options
cases=(
  "hd-to-mpeg4-avi|hd.mp4||avi|-c:v mpeg4 -b:v 8000k -c:a libmp3lame -b:a 192k"
  "hd-to-x264-mkv|hd.mp4||mkv|-c:v libx264 -preset veryfast -c:a aac"
  "wav-to-mp3|tone.wav||mp3|-c:a libmp3lame -b:a 192k"
  "mkv-to-mp4-copy|hd.mkv||mp4|-c copy"
  "20min-to-aac|long.wav||m4a|-c:a aac -b:a 128k"
)

# One run: prints "seconds kilobytes" of the command.
once() { /usr/bin/time -f '%e %M' "$@" 2>&1 >/dev/null | tail -1; }
# Median (by time) of the lines on standard input.
median() { sort -n | sed -n "$(( (runs + 1) / 2 ))p"; }

printf '%-18s %9s %9s %9s %9s %7s %7s\n' case eng_s ref_s eng_MB ref_MB time mem
for c in "${cases[@]}"; do
  IFS='|' read -r name input inopts ext outopts <<<"$c"
  out="$work/out/$name.$ext"
  eng_runs=()
  ref_runs=()
  # Engine and reference runs alternate, so a change in the machine's load hits both alike.
  for _ in $(seq "$runs"); do
    eng_runs+=("$(once "$bench" convert "$work/$input" "$inopts" "$out" "$outopts")")
    if [ -n "$ref" ]; then
      # shellcheck disable=SC2086
      ref_runs+=("$(once "$ref" -nostdin -y -loglevel error $inopts -i "$work/$input" $outopts \
        "$work/out/$name.ref.$ext")")
    fi
  done
  read -r et em < <(printf '%s\n' "${eng_runs[@]}" | median)
  if [ -n "$ref" ]; then
    read -r rt rm < <(printf '%s\n' "${ref_runs[@]}" | median)
    awk -v n="$name" -v et="$et" -v rt="$rt" -v em="$em" -v rm="$rm" 'BEGIN {
      printf "%-18s %9.2f %9.2f %9.1f %9.1f %7.3f %7.3f\n", n, et, rt, em / 1024, rm / 1024,
        (rt > 0 ? et / rt : 0), em / rm }'
  else
    awk -v n="$name" -v et="$et" -v em="$em" 'BEGIN {
      printf "%-18s %9.2f %9s %9.1f %9s %7s %7s\n", n, et, "-", em / 1024, "-", "-", "-" }'
  fi
done
