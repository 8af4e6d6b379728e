#!/usr/bin/env bash
# Runs a test program on a display of its own (Xvfb), so the X11 paths are tested too.
set -euo pipefail
command -v Xvfb >/dev/null || { echo "Xvfb is missing (scripts/setup installs it)" >&2; exit 1; }
dir=$(mktemp -d "${TMPDIR:-/tmp}/plumeria-xvfb.XXXXXX")
xvfb=
trap '[ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null; wait 2>/dev/null; rm -rf "$dir"' EXIT
mkfifo "$dir/display"
# Xvfb picks a free display number and writes it to descriptor 5.
Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp 5>"$dir/display" 2>"$dir/log" &
xvfb=$!
if ! read -r -t 30 number <"$dir/display"; then
  cat "$dir/log" >&2
  exit 1
fi
DISPLAY=":$number" QT_QPA_PLATFORM=xcb "$@"
