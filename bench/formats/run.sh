#!/usr/bin/env bash
# The later video formats (hevc, vp9, av1) on a 10 s 1080p H.264 + AAC source.
#
#   bench/formats/run.sh speed    plumeria-cli against the distribution's ffmpeg program (a
#                                 black-box reference) given the same option strings, in
#                                 alternating runs: median wall time of each side, the ratio, the
#                                 spread, the load, and the same for processor time; then the
#                                 decoded frames of both outputs compared (framemd5 with the
#                                 bit-exact flags).
#   bench/formats/run.sh quality  each format at its default quality and speed setting and at
#                                 neighbours of both: processor and wall time (medians of REPEAT
#                                 runs, default 1), size and SSIM against the source (FFmpeg's
#                                 ssim filter).
#
# ROUNDS (default 5) sets the runs per side; FORMATS=hevc,av1 limits the formats; BENCH_DIR keeps
# the files (default /tmp/plumeria-formats-bench); PLUMERIA_CLI names the program (default
# build/cli/plumeria-cli). The figures go to standard output; docs/formats.md has the last ones.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
mode=${1:-speed}
work=${BENCH_DIR:-/tmp/plumeria-formats-bench}
rounds=${ROUNDS:-5}
formats=${FORMATS:-hevc,vp9,av1}
cli=${PLUMERIA_CLI:-$root/build/cli/plumeria-cli}
ref=$(command -v ffmpeg || true)
[ -x "$cli" ] || { echo "no $cli: build first (scripts/build)" >&2; exit 2; }
[ -n "$ref" ] || { echo "the ffmpeg program is not installed" >&2; exit 2; }
mkdir -p "$work"
source_file=$work/source-1080p.mp4
if [ ! -f "$source_file" ]; then
  "$cli" run --progress none --log-level error \
    --in "-f lavfi" "testsrc2=size=1920x1080:rate=25:duration=10" \
    --in "-f lavfi" "sine=frequency=440:sample_rate=44100:duration=10" \
    --out "-map 0:v -map 1:a -c:v libx264 -preset veryfast -crf 18 -pix_fmt yuv420p -c:a aac \
-b:a 128k" "$source_file"
fi

now() { date +%s.%N; }
# The output option string the builder writes for a format, as `convert --dry-run` prints it.
strings_of() {
  "$cli" convert --dry-run --format "$1" "${@:2}" "$source_file" | sed -n 's/^output options: //p'
}
median() { sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
ssim_of() {  # output file: the "All" SSIM of the output against the source
  "$ref" -nostdin -hide_banner -i "$1" -i "$source_file" -lavfi "[0:v][1:v]ssim" -f null - 2>&1 |
    sed -n 's/.*SSIM .*All:\([0-9.]*\).*/\1/p'
}

# Runs a command; prints "CPU WALL" in seconds (processor time of user and system, all threads).
timed() {
  /usr/bin/time -f '%U %S %e' "$@" 2>&1 >/dev/null | tail -1 | awk '{printf "%.2f %.2f\n", $1 + $2, $3}'
}

if [ "$mode" = speed ]; then
  exact="-fflags +bitexact -flags:v +bitexact -flags:a +bitexact"
  echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
  printf '%-6s %9s %9s %7s %15s %9s %9s %7s %s\n' format plumeria ffmpeg ratio "min..max" \
    "cpu ours" "cpu ref" "cpu" frames
  for format in ${formats//,/ }; do
    options="$(strings_of "$format") $exact"
    ext=$([ "$format" = hevc ] && echo mp4 || echo webm)
    ours=$work/ours.$ext
    theirs=$work/theirs.$ext
    ours_wall=() theirs_wall=() ours_cpu=() theirs_cpu=() ratios=()
    for _ in $(seq 1 "$rounds"); do
      read -r c1 w1 < <(timed "$cli" run --progress none --log-level error --overwrite --in "" \
        "$source_file" --out "$options" "$ours")
      # shellcheck disable=SC2086
      read -r c2 w2 < <(timed "$ref" -nostdin -hide_banner -loglevel error -y -i "$source_file" \
        $options "$theirs")
      ours_wall+=("$w1") theirs_wall+=("$w2") ours_cpu+=("$c1") theirs_cpu+=("$c2")
      ratios+=("$(echo "$w1 / $w2" | bc -l)")
    done
    m_ours=$(printf '%s\n' "${ours_wall[@]}" | median)
    m_theirs=$(printf '%s\n' "${theirs_wall[@]}" | median)
    c_ours=$(printf '%s\n' "${ours_cpu[@]}" | median)
    c_theirs=$(printf '%s\n' "${theirs_cpu[@]}" | median)
    lo=$(printf '%s\n' "${ratios[@]}" | sort -g | head -1)
    hi=$(printf '%s\n' "${ratios[@]}" | sort -g | tail -1)
    same=no
    if cmp -s <("$ref" -nostdin -loglevel error -i "$ours" -map 0:v -f framemd5 - | grep -v '^#') \
      <("$ref" -nostdin -loglevel error -i "$theirs" -map 0:v -f framemd5 - | grep -v '^#'); then
      same=identical
    fi
    printf '%-6s %8.2fs %8.2fs %7.3f %6.3f..%.3f %8.2fs %8.2fs %7.3f %s\n' "$format" "$m_ours" \
      "$m_theirs" "$(echo "$m_ours / $m_theirs" | bc -l)" "$lo" "$hi" "$c_ours" "$c_theirs" \
      "$(echo "$c_ours / $c_theirs" | bc -l)" "$same"
  done
  echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
  exit 0
fi

# quality: "format|extra convert options|label"
cases=(
  "hevc|--quality 24|crf 24, fast (default)"
  "hevc|--quality 28|crf 28, fast"
  "vp9|--quality 32|crf 32, cpu-used 4 (default)"
  "vp9|--quality 38|crf 38, cpu-used 4"
  "av1|--quality 35|crf 35, preset 10 (default)"
  "av1|--quality 42|crf 42, preset 10"
)
# Speed settings against the next slower one: the builder's strings with the setting replaced.
slower=(
  "hevc|-preset:v fast|-preset:v medium|crf 24, medium"
  "vp9|-cpu-used:v 4|-cpu-used:v 3|crf 32, cpu-used 3"
  "av1|-preset:v 10|-preset:v 8|crf 35, preset 8"
)
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
# Processor seconds (user + system, all threads) say the cost of a setting better than the wall
# time when other work shares the machine; both are medians of REPEAT runs (default 1).
repeat=${REPEAT:-1}
printf '%-6s %-30s %8s %8s %9s %7s\n' format setting cpu wall size ssim
run_case() {  # format, options, label
  local ext out cpus=() walls=() c w
  ext=$([ "$1" = hevc ] && echo mp4 || echo webm)
  out=$work/q.$ext
  for _ in $(seq 1 "$repeat"); do
    read -r c w < <(timed "$cli" run --progress none --log-level error --overwrite --in "" \
      "$source_file" --out "$2" "$out")
    cpus+=("$c") walls+=("$w")
  done
  printf '%-6s %-30s %7.1fs %7.1fs %8.2fM %7s\n' "$1" "$3" \
    "$(printf '%s\n' "${cpus[@]}" | median)" "$(printf '%s\n' "${walls[@]}" | median)" \
    "$(echo "$(stat -c %s "$out") / 1048576" | bc -l)" "$(ssim_of "$out")"
}
for c in "${cases[@]}"; do
  IFS='|' read -r format extra label <<<"$c"
  [[ ",$formats," == *",$format,"* ]] || continue
  # shellcheck disable=SC2086
  run_case "$format" "$(strings_of "$format" $extra)" "$label"
done
for c in "${slower[@]}"; do
  IFS='|' read -r format from to label <<<"$c"
  [[ ",$formats," == *",$format,"* ]] || continue
  run_case "$format" "$(strings_of "$format" | sed "s/$from/$to/")" "$label"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
