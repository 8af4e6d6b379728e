#!/usr/bin/env bash
# Makes the Debian package from the build folder given ($1) with CPack, unpacks it into a
# temporary root and runs the unpacked programs from there on the system's libraries only:
# plumeria-cli --version, a short conversion, plumeria --version. Also checks what Debian asks
# of the binaries (stripped, no search path of their own) and the computed dependencies.
set -euo pipefail
build=$1
for tool in dpkg-deb dpkg-shlibdeps cpack readelf; do
  command -v $tool >/dev/null || { echo "$tool is missing (scripts/setup installs it)"; exit 77; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/plumeria-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  fail "cpack"
fi
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
deb="$work/out/plumeria_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || { ls "$work/out"; fail "no $deb"; }

# Dependencies come from the binaries; the run-time helpers are recommended.
depends=$(dpkg-deb -f "$deb" Depends)
for library in 'libavcodec59 ' 'libqt6widgets6 ' 'libqt6dbus6 ' 'libc6 ' libqt6sql6-sqlite; do
  [[ "$depends" == *"$library"* ]] || fail "Depends lacks $library: $depends"
done
recommends=$(dpkg-deb -f "$deb" Recommends)
for package in qt6-translations-l10n xdg-utils; do
  [[ "$recommends" == *"$package"* ]] || fail "Recommends lacks $package: $recommends"
done

root="$work/root"
dpkg-deb -x "$deb" "$root"
for file in usr/bin/plumeria usr/bin/plumeria-cli usr/share/applications/org.example.plumeria.desktop \
            usr/share/metainfo/org.example.plumeria.metainfo.xml usr/share/man/man1/plumeria.1.gz \
            usr/share/man/man1/plumeria-cli.1.gz usr/share/doc/plumeria/copyright \
            usr/share/doc/plumeria/changelog.gz usr/share/icons/hicolor/scalable/apps/plumeria.svg; do
  [ -f "$root/$file" ] || fail "the package lacks /$file"
done
for program in plumeria plumeria-cli; do
  dynamic=$(readelf -d "$root/usr/bin/$program")
  if grep -Eq '\((RPATH|RUNPATH)\)' <<<"$dynamic"; then
    fail "$program keeps a library search path: $(grep -E 'RPATH|RUNPATH' <<<"$dynamic")"
  fi
  if readelf -S "$root/usr/bin/$program" | grep -Eq '\.(symtab|debug_info)'; then
    fail "$program is not stripped"
  fi
done

# The programs as the package installs them, on the system's library folders only.
cli="$root/usr/bin/plumeria-cli"
out=$(env -u LD_LIBRARY_PATH "$cli" --version) || fail "plumeria-cli --version"
[[ "$out" == "plumeria-cli $version"* ]] || fail "plumeria-cli --version says: $out"
[[ "$out" == *"GPL-3.0-or-later"* ]] || fail "plumeria-cli --version names no licence: $out"
out=$(env -u LD_LIBRARY_PATH -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/plumeria" --version) ||
  fail "plumeria --version"
[[ "$out" == "plumeria $version"* ]] || fail "plumeria --version says: $out"

target="$work/pattern.avi"
if ! env -u LD_LIBRARY_PATH "$cli" run --progress none \
    --in "-f lavfi" "testsrc=duration=1:size=160x120:rate=10[out0];sine=duration=1[out1]" \
    --out " -b:v 300k -b:a 128k" "$target" >"$work/run.log" 2>&1; then
  cat "$work/run.log"
  fail "the unpacked plumeria-cli did not convert"
fi
probe=$(env -u LD_LIBRARY_PATH "$cli" probe "$target") || fail "probe of the output"
[[ "$probe" == *"Video"* && "$probe" == *"Audio"* ]] || fail "the output lacks a stream: $probe"
echo "package: $(basename "$deb") unpacked; its programs ran and converted"
