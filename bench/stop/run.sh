#!/usr/bin/env bash
# Stop-time benchmark: ten 720p H.264 sources (20 s each) converted ten at once, stopped after
# SECONDS (default 4) of converting.
#   - desktop program: Stop -> Clear enabled, and Exit -> end of the process (stop_bench);
#   - plumeria-cli convert --tasks 10: SIGINT -> exit;
# each with the dialog's default profile (AVI) and with MP4 (x264), ROUNDS times (default 3).
#   bench/stop/run.sh [BUILD_DIR] [ROUNDS] [SECONDS]
# STOPBENCH_SOURCES=DIR reuses sources made by an earlier run (clip0.mp4 ... clip9.mp4);
# STOPBENCH_ONLY=cli or gui runs one half.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
rounds=${2:-3}
seconds=${3:-4}
only=${STOPBENCH_ONLY:-}
if [ "$only" = cli ]; then ninja -C "$build" plumeria-cli >/dev/null
else ninja -C "$build" stop_bench plumeria-cli >/dev/null; fi
cli=$build/cli/plumeria-cli
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work/config
[ -n "${DISPLAY:-}" ] || export QT_QPA_PLATFORM=offscreen

# The sources, made by the program itself from a test pattern with sound.
mkdir -p "$work/src"
for i in $(seq 0 9); do
  if [ -n "${STOPBENCH_SOURCES:-}" ]; then cp "$STOPBENCH_SOURCES/clip$i.mp4" "$work/src/"; continue; fi
  "$cli" run --in "-f lavfi" "testsrc2=size=1280x720:rate=25:duration=20" \
    --in "-f lavfi" "sine=frequency=$((440 + i * 20)):duration=20" \
    --out "-map 0:v -map 1:a -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac" \
    "$work/src/clip$i.mp4" --log-level quiet --progress none
done
sources=("$work"/src/clip*.mp4)

now() { date +%s.%N; }
echo "date: $(date -u '+%Y-%m-%d %H:%M UTC'); load before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
for round in $(seq 1 "$rounds"); do
  for format in avi mp4; do
    out=$work/out-$format-$round
    if [ "$only" != cli ]; then
    # Stop -> Clear enabled.
    rm -rf "$work/src"/*_\(new*; "$build/bench/stop/stop_bench" stop $format "$seconds" "${sources[@]}" 2>/dev/null
    # Exit -> end of the process: the press's time comes on fd 3.
    rm -rf "$work/src"/*_\(new*
    pressed=$("$build/bench/stop/stop_bench" exit $format "$seconds" "${sources[@]}" 3>&1 1>/dev/null 2>/dev/null)
    ended=$(now)
    echo "exit $format: $(python3 -c "print(f'{$ended - $pressed:.3f}')") s from Exit to the end of the process"
    fi
    [ "$only" = gui ] && continue
    # plumeria-cli: SIGINT -> exit.
    rm -rf "$out"; mkdir -p "$out"
    args=(convert --tasks 10 --output-dir "$out" --progress none --log-level quiet)
    [ $format = mp4 ] && args+=(--format mp4)
    # A background job of a script starts with SIGINT ignored, which the program keeps: give it
    # the default disposition back, as a terminal's foreground job has.
    env --default-signal=INT "$cli" "${args[@]}" "${sources[@]}" &
    pid=$!
    sleep "$seconds"
    sent=$(now)
    kill -INT $pid
    wait $pid || true
    echo "cli $format: $(python3 -c "print(f'{$(now) - $sent:.3f}')") s from SIGINT to exit"
  done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
