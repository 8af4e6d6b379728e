#!/usr/bin/env bash
# The menu entry and the metainfo pass Debian's validators without an error or a warning.
set -uo pipefail
dir=$1
for tool in desktop-file-validate appstreamcli; do
  command -v $tool >/dev/null || { echo "$tool is missing (scripts/setup installs it)"; exit 77; }
done
status=0
# desktop-file-validate prints errors, warnings and hints; any line fails.
out=$(desktop-file-validate "$dir/org.example.plumeria.desktop" 2>&1) || status=1
[ -n "$out" ] && { echo "$out"; status=1; }
# --strict: warnings fail too, not only errors.
appstreamcli validate --no-net --no-color --strict --explain \
  "$dir/org.example.plumeria.metainfo.xml" || status=1
exit $status
