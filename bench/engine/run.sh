#!/usr/bin/env bash
# Converts generated fixtures three ways, the runs alternating so that a change in the machine's
# load hits all alike: `plumeria-cli run` as users run it, `engine_bench` (the engine alone,
# without the command-line program) and, when it is installed, the distribution's ffmpeg program
# given the same option strings. For each case and program it prints the median of RUNS runs
# (default 5) of the wall time, the CPU time (user + system) and the peak memory, each with its
# spread (fastest-slowest run), then the ratios of the medians to ffmpeg's (without ffmpeg, to
# "before").
# Usage: bench/engine/run.sh [BUILD_DIR] (default build-bench)
#   RUNS=N        runs per program and case
#   CASES="a b"   only these cases (names as in the table below; "wav20-to-aac" is left out
#                 unless named, it takes 15 s a run)
#   BENCH_DIR     fixtures and outputs (default /tmp/plumeria-bench)
#   BEFORE=path   another engine_bench binary (say, of the commit before a change), timed as the
#                 program "before" in the same alternation
#   PROGS="a b"   only these programs (cli bench before ffmpeg)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-bench}
runs=${RUNS:-5}
work=${BENCH_DIR:-/tmp/plumeria-bench}
mkdir -p "$work/out" "$work/runs"

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPLUMERIA_BUILD_GUI=OFF >/dev/null
fi
CCACHE_BASEDIR=$root ninja -C "$build" engine_bench plumeria-cli bench_measure >/dev/null
bench="$build/bench/engine/engine_bench"
cli="$build/cli/plumeria-cli"
measure="$build/bench/engine/bench_measure"
fixtures_ok=1
for f in hd.mp4 hd.mkv tone.wav mid.wav long.wav; do [ -s "$work/$f" ] || fixtures_ok=0; done
[ $fixtures_ok = 1 ] && [ "$(stat -c %s "$work/hd.mkv")" -gt 4000000 ] || "$bench" fixtures "$work"

ref=$(command -v ffmpeg || true)
# name|input|input options|output extension|output options
all_cases=(
  "hd-to-mpeg4-avi|hd.mp4||avi|-c:v mpeg4 -b:v 8000k -c:a libmp3lame -b:a 192k"
  "hd-to-x264-mkv|hd.mp4||mkv|-c:v libx264 -preset veryfast -c:a aac"
  "wav10-to-mp3|mid.wav||mp3|-c:a libmp3lame -b:a 192k"
  "cut-and-scale|hd.mp4|-ss 2 -t 6|mp4|-vf scale=960:540 -c:v mpeg4 -q:v 3 -c:a aac -b:a 128k"
  "mkv-to-mp4-copy|hd.mkv||mp4|-c copy"
  "wav20-to-aac|long.wav||m4a|-c:a aac -b:a 128k"
)
wanted=${CASES:-hd-to-mpeg4-avi hd-to-x264-mkv wav10-to-mp3 cut-and-scale mkv-to-mp4-copy}

# One run of program $1 on case fields; appends "wall user sys kb" to $work/runs/$name.$1.
once() {
  local prog=$1 out
  out="$work/out/$name.$prog.$ext"
  case $prog in
    cli)
      "$measure" -o "$work/runs/last" "$cli" run --in "$inopts" "$work/$input" \
        --out "$outopts" "$out" --overwrite >/dev/null 2>"$work/runs/$name.$prog.log" ;;
    bench | before)
      local exe=$bench
      [ "$prog" = before ] && exe=$BEFORE
      "$measure" -o "$work/runs/last" "$exe" convert "$work/$input" "$inopts" "$out" \
        "$outopts" >/dev/null 2>"$work/runs/$name.$prog.log" ;;
    ffmpeg)
      # shellcheck disable=SC2086
      "$measure" -o "$work/runs/last" "$ref" -nostdin -y $inopts -i "$work/$input" $outopts \
        "$out" >/dev/null 2>"$work/runs/$name.$prog.log" ;;
  esac || { echo "$prog failed on $name (see $work/runs/$name.$prog.log)" >&2; exit 1; }
  cat "$work/runs/last" >>"$work/runs/$name.$prog"
}

# "median min max" of column $2 (1 wall, 2 user + sys, 3 peak kB) of file $1.
stat_of() {
  awk -v c="$2" '{ print (c == 1 ? $1 : c == 2 ? $2 + $3 : $4) }' "$1" | sort -g |
    awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      print m, v[1], v[NR] }'
}

progs=(cli bench)
[ -n "${BEFORE:-}" ] && progs+=(before)
[ -n "$ref" ] && progs+=(ffmpeg)
if [ -n "${PROGS:-}" ]; then
  chosen=()
  for p in "${progs[@]}"; do [[ " $PROGS " == *" $p "* ]] && chosen+=("$p"); done
  progs=("${chosen[@]}")
  [[ " $PROGS " == *" ffmpeg "* ]] || ref=
fi
# Ratios are to ffmpeg, or without it to the "before" binary.
base=
[ -n "$ref" ] && base=ffmpeg
[ -z "$base" ] && [[ " ${progs[*]} " == *" before "* ]] && base=before
printf '%-16s %-6s %20s %20s %16s %6s %6s %6s\n' case prog "wall s (min-max)" \
  "cpu s (min-max)" "peak MB" wall cpu mem
for c in "${all_cases[@]}"; do
  IFS='|' read -r name input inopts ext outopts <<<"$c"
  [[ " $wanted " == *" $name "* ]] || continue
  for p in "${progs[@]}"; do : >"$work/runs/$name.$p"; done
  for _ in $(seq "$runs"); do
    for p in "${progs[@]}"; do once "$p"; done
  done
  declare -A med=()
  for p in "${progs[@]}"; do
    for col in 1 2 3; do
      read -r m lo hi < <(stat_of "$work/runs/$name.$p" $col)
      med[$p.$col]="$m $lo $hi"
    done
  done
  for p in "${progs[@]}"; do
    read -r w wl wh <<<"${med[$p.1]}"
    read -r u ul uh <<<"${med[$p.2]}"
    read -r k kl kh <<<"${med[$p.3]}"
    if [ -n "$base" ]; then
      read -r rw _ _ <<<"${med[$base.1]}"
      read -r ru _ _ <<<"${med[$base.2]}"
      read -r rk _ _ <<<"${med[$base.3]}"
    else
      rw=0 ru=0 rk=0
    fi
    awk -v n="$name" -v p="$p" -v w="$w" -v wl="$wl" -v wh="$wh" -v u="$u" -v ul="$ul" \
      -v uh="$uh" -v k="$k" -v kl="$kl" -v kh="$kh" -v rw="$rw" -v ru="$ru" -v rk="$rk" 'BEGIN {
      printf "%-16s %-6s %7.3f (%5.3f-%5.3f) %7.3f (%5.3f-%5.3f) %6.1f (%4.0f-%4.0f) ", n, p, w,
        wl, wh, u, ul, uh, k / 1024, kl / 1024, kh / 1024
      if (rw > 0) printf "%6.3f %6.3f %6.3f\n", w / rw, (ru > 0 ? u / ru : 0), k / rk
      else printf "%6s %6s %6s\n", "-", "-", "-" }'
  done
  unset med
done
