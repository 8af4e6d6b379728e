#!/usr/bin/env bash
# Cost of the hook and preview points on a 10 s 1080p conversion (H.264 + AAC to MPEG-4 + MP3 AVI).
# Usage: bench/engine/hooks.sh CURRENT_ENGINE_BENCH [REFERENCE_ENGINE_BENCH]
#   CURRENT_ENGINE_BENCH    engine_bench of this tree (Release)
#   REFERENCE_ENGINE_BENCH  optional engine_bench built from an earlier revision; its run without
#                           hooks is the reference of the "none" row
# Runs alternate between the variants so that a change in the machine's load hits all alike;
# prints the median wall time of RUNS runs (default 5) and its ratio to the first row.
set -euo pipefail
cur=$1
ref=${2:-}
runs=${RUNS:-5}
work=${BENCH_DIR:-/tmp/plumeria-bench}
mkdir -p "$work/out"
[ -f "$work/hd.mp4" ] || "$cur" fixtures "$work"

opts="-c:v mpeg4 -b:v 8000k -c:a libmp3lame -b:a 192k"
# name|binary|PLUMERIA_BENCH_PREVIEW|PLUMERIA_BENCH_HOOK
variants=()
[ -n "$ref" ] && variants+=("reference, no hooks|$ref||")
variants+=("no hooks|$cur||" "preview window, 100 ms|$cur|window|" "preview bitmap, 100 ms|$cur|bitmap|"
  "output frame hook|$cur||frame" "output video hook 32 bpp|$cur||video")

declare -A times
for _ in $(seq "$runs"); do
  for v in "${variants[@]}"; do
    IFS='|' read -r name bin preview hook <<<"$v"
    t=$( { /usr/bin/time -f '%e' env PLUMERIA_BENCH_PREVIEW="$preview" PLUMERIA_BENCH_HOOK="$hook" \
      "$bin" convert "$work/hd.mp4" "" "$work/out/hooks.avi" "$opts" >/dev/null; } 2>&1 | tail -1)
    times[$name]="${times[$name]:-} $t"
  done
done

first=
printf '%-28s %8s %7s\n' variant median ratio
for v in "${variants[@]}"; do
  name=${v%%|*}
  med=$(tr ' ' '\n' <<<"${times[$name]}" | sed '/^$/d' | sort -n | sed -n "$(((runs + 1) / 2))p")
  [ -z "$first" ] && first=$med
  awk -v n="$name" -v m="$med" -v f="$first" 'BEGIN { printf "%-28s %8.2f %7.3f\n", n, m, m / f }'
done
