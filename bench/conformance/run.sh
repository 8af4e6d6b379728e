#!/usr/bin/env bash
# Same option strings, same frames: converts generated sources with `plumeria-cli run` and with the
# distribution's ffmpeg program (a black-box reference, needed here and nowhere else) given the same
# input and output options plus bit-exact flags, then compares the decoded frames of every audio and
# video stream of the two outputs. The frame checksums (framemd5: time stamps, duration, size and
# MD5 of every decoded frame) of both outputs are computed by the ffmpeg program, so one decoder
# judges both files.
#
# Usage: bench/conformance/run.sh [BUILD_DIR] (default build-bench). Prints one row per case and
# stream; exit status 0 when every stream matched, 1 otherwise. CONFORMANCE_DIR keeps the files
# (default /tmp/plumeria-conformance); CASES=name,name runs some cases only; PLUMERIA_CLI names a
# built program to use instead of building one.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-bench}
work=${CONFORMANCE_DIR:-/tmp/plumeria-conformance}
only=${CASES:-}
ref=$(command -v ffmpeg || true)
if [ -z "$ref" ]; then
  echo "the ffmpeg program is not installed: nothing to compare against" >&2
  exit 2
fi
mkdir -p "$work/src" "$work/out"

cli=${PLUMERIA_CLI:-}
if [ -z "$cli" ]; then
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPLUMERIA_BUILD_GUI=OFF \
      >/dev/null
  fi
  ninja -C "$build" plumeria-cli >/dev/null
  cli="$build/cli/plumeria-cli"
fi

# Our own program makes the sources (lavfi test pictures and tones), so both sides read the same
# bytes. Each is made once.
src() { echo "$work/src/$1"; }
make_sources() {
  local subs
  subs=$(src lines.srt)
  if [ ! -f "$subs" ]; then
    printf '1\n00:00:00,500 --> 00:00:01,500\nHello\n\n2\n00:00:02,000 --> 00:00:03,500\nWorld\n\n' \
      >"$subs"
  fi
  # Video, two audio streams (440 and 660 Hz, stereo and mono) and a subtitle stream.
  [ -f "$(src av.mkv)" ] || "$cli" run --progress none --log-level error \
    --in "-f lavfi" "testsrc=size=320x240:rate=25:duration=4" \
    --in "-f lavfi" "sine=frequency=440:sample_rate=44100:duration=4" \
    --in "-f lavfi" "sine=frequency=660:sample_rate=48000:duration=4" \
    --in "" "$subs" \
    --out "-map 0:v -map 1:a -map 2:a -map 3:s -c:v mpeg4 -q:v 3 -g 25 -c:a:0 flac -ac:a:0 2 \
-c:a:1 flac -c:s ass -fflags +bitexact -flags:v +bitexact -flags:a +bitexact" "$(src av.mkv)"
  # Variable frame rate: frames of 40, 80, 40 and 120 ms in turn (times in milliseconds).
  local vfr_pts='280*floor(N/4)+40*gte(mod(N,4),1)+80*gte(mod(N,4),2)+40*gte(mod(N,4),3)'
  [ -f "$(src vfr.mkv)" ] || "$cli" run --progress none --log-level error \
    --in "-f lavfi" "testsrc=size=320x240:rate=25:duration=4" \
    --in "-f lavfi" "sine=frequency=440:sample_rate=44100:duration=4" \
    --out "-map 0:v -map 1:a -vf \"settb=1/1000,setpts='$vfr_pts'\" -vsync vfr \
-c:v mpeg4 -q:v 3 -c:a flac -fflags +bitexact -flags:v +bitexact -flags:a +bitexact" "$(src vfr.mkv)"
}
make_sources

bitexact="-fflags +bitexact -flags:v +bitexact -flags:a +bitexact"
# name|source|input options|output extension|output options
cases=(
  "mpeg4-mp2-avi|av.mkv||avi|-c:v mpeg4 -q:v 4 -c:a mp2"
  "x264-aac-mp4|av.mkv||mp4|-c:v libx264 -preset veryfast -crf 24 -c:a aac"
  "scale-vorbis-mkv|av.mkv||mkv|-vf scale=160:120 -c:v mpeg4 -b:v 400k -c:a libvorbis"
  "map-second-audio|av.mkv||mkv|-map 0:v -map 0:a:1 -c:v mpeg4 -c:a ac3"
  "two-audio-streams|av.mkv||mkv|-map 0:v -map 0:a -c:v mpeg4 -c:a aac -b:a 96k"
  "audio-filters-wav|av.mkv||wav|-vn -af volume=0.5 -ar 22050 -ac 1 -c:a pcm_s16le"
  "stream-copy|av.mkv||mkv|-map 0 -c copy"
  "copy-video-mp3|av.mkv||mkv|-map 0:v -map 0:a:0 -c:v copy -c:a libmp3lame -b:a 128k"
  "subtitles-kept|av.mkv||mkv|-map 0 -c:v mpeg4 -c:a mp2 -c:s ass"
  "seek-and-limit|av.mkv|-ss 1.2|mkv|-t 1.5 -c:v mpeg4 -c:a mp2"
  "seek-and-limit-pcm|av.mkv|-ss 1.2|wav|-t 1.5 -vn -c:a pcm_s16le"
  "mpeg2-422-fps|av.mkv||mpg|-c:v mpeg2video -pix_fmt yuv422p -b:v 3000k -r 30 -c:a mp2"
  "dvd-target|av.mkv||vob|-target pal-dvd"
  "vfr-mkv|vfr.mkv||mkv|-c:v mpeg4 -c:a aac"
  "vfr-r25-avi|vfr.mkv||avi|-r 25 -c:v mpeg4 -c:a mp2"
  "vfr-vsync-cfr|vfr.mkv||mkv|-vsync cfr -r 25 -c:v mpeg4 -c:a mp2"
  "vfr-passthrough|vfr.mkv||mkv|-vsync passthrough -c:v mpeg4 -c:a mp2"
  "vfr-mp4|vfr.mkv||mp4|-c:v libx264 -preset veryfast -c:a aac"
)

# framemd5 of every audio and video stream of a file: a header of "#" lines, then one line per
# frame, "stream, dts, pts, duration, size, md5".
frames() {
  "$ref" -nostdin -loglevel error -i "$1" -map 0:v? -map 0:a? -f framemd5 -
}

failed=0
printf '%-20s %-7s %-9s %8s %8s  %s\n' case stream kind ours ffmpeg result
for c in "${cases[@]}"; do
  IFS='|' read -r name source inopts ext outopts <<<"$c"
  if [ -n "$only" ] && [[ ",$only," != *",$name,"* ]]; then continue; fi
  ours="$work/out/$name.$ext"
  theirs="$work/out/$name.ref.$ext"
  rm -f "$ours" "$theirs"
  # shellcheck disable=SC2086
  if ! "$cli" run --progress none --log-level error --overwrite --in "$inopts" "$(src "$source")" \
    --out "$outopts $bitexact" "$ours" >"$work/out/$name.log" 2>&1; then
    printf '%-20s %-7s %-9s %8s %8s  %s\n' "$name" - - - - "plumeria-cli failed ($work/out/$name.log)"
    failed=1
    continue
  fi
  # shellcheck disable=SC2086
  if ! "$ref" -nostdin -y -loglevel error $inopts -i "$(src "$source")" $outopts $bitexact \
    "$theirs" >"$work/out/$name.ref.log" 2>&1; then
    printf '%-20s %-7s %-9s %8s %8s  %s\n' "$name" - - - - "ffmpeg failed ($work/out/$name.ref.log)"
    failed=1
    continue
  fi
  frames "$ours" >"$work/out/$name.framemd5"
  frames "$theirs" >"$work/out/$name.ref.framemd5"
  kinds=$(sed -n 's/^#media_type \([0-9]*\): *\(.*\)/\1 \2/p' "$work/out/$name.ref.framemd5")
  streams=$(grep -hv '^#' "$work/out/$name.framemd5" "$work/out/$name.ref.framemd5" |
    cut -d, -f1 | sort -un)
  for s in $streams; do
    a=$(awk -F', *' -v s="$s" '!/^#/ && $1 == s' "$work/out/$name.framemd5")
    b=$(awk -F', *' -v s="$s" '!/^#/ && $1 == s' "$work/out/$name.ref.framemd5")
    na=$(printf '%s' "$a" | grep -c . || true)
    nb=$(printf '%s' "$b" | grep -c . || true)
    kind=$(awk -v s="$s" '$1 == s { print $2 }' <<<"$kinds")
    if [ "$a" == "$b" ]; then
      result="same"
    elif [ "$(printf '%s\n' "$a" | awk -F', *' '{ print $6 }')" == \
      "$(printf '%s\n' "$b" | awk -F', *' '{ print $6 }')" ]; then
      # The largest gap between the two presentation times of a frame, in the stream's time base.
      gap=$(paste -d, <(printf '%s\n' "$a") <(printf '%s\n' "$b") | awk -F', *' '
        { d = $9 - $3; if (d < 0) d = -d; if (d > m) m = d; if (d) n++ }
        END { printf "%d of %d frames, up to %d", n, NR, m }')
      tb=$(sed -n "s/^#tb $s: *//p" "$work/out/$name.ref.framemd5")
      result="same frames, times differ ($gap x $tb s)"
    else
      same=$(comm -12 <(printf '%s\n' "$a" | awk -F', *' '{ print $6 }' | sort) \
        <(printf '%s\n' "$b" | awk -F', *' '{ print $6 }' | sort) | wc -l)
      result="differs ($same frames alike)"
    fi
    [ "$result" == same ] || failed=1
    printf '%-20s %-7s %-9s %8s %8s  %s\n' "$name" "$s" "${kind:-?}" "$na" "$nb" "$result"
  done
done
exit $failed
