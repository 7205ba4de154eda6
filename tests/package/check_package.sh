#!/usr/bin/env bash
# Builds the Debian package from a configured build folder, unpacks it into a temporary folder and
# checks its control fields, the places of its files, its desktop entry and AppStream metadata, and
# that the unpacked programs run.
# Usage: check_package.sh BUILD_DIR APP_ID VERSION
set -euo pipefail
build=$(cd "$1" && pwd)
id=$2
version=$3

work=$(mktemp -d "${TMPDIR:-/tmp}/senvik-package-XXXXXX")
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
check() { local what=$1; shift; "$@" || fail "$what"; }

# Build the package the way the package script does, but into the temporary folder.
cmake --build "$build" --target senvik senvik_virtual_chip >/dev/null
if ! (cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1); then
  # dpkg-shlibdeps has been seen to fail once without a word on a loaded machine: the log is
  # shown and the package built once more; a real fault fails the second time as well.
  cat "$work/cpack.log" >&2
  echo "cpack failed; trying once more" >&2
  if ! (cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1); then
    cat "$work/cpack.log" >&2
    echo "FAIL: cpack" >&2
    exit 1
  fi
fi
deb="$work/out/senvik_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || { ls "$work/out" >&2; echo "FAIL: no package $deb" >&2; exit 1; }

# Control fields.
field() { dpkg-deb -f "$deb" "$1"; }
check "Package field" test "$(field Package)" = senvik
check "Version field" test "$(field Version)" = "$version"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer field: $(field Maintainer)"
[ "$(field Description | wc -l)" -ge 3 ] || fail "Description needs a summary and a long text"
depends=$(field Depends)
for lib in libc6 libqt5widgets5 libqt5serialport5 libqwt-qt5-6; do
  [[ "$depends" == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
done

# Every file at its place, and nothing else.
root="$work/root"
dpkg-deb -x "$deb" "$root"
expected=$(sort <<LIST
usr/bin/senvik
usr/bin/senvik-virtual-chip
usr/share/applications/$id.desktop
usr/share/doc/senvik/copyright
usr/share/icons/hicolor/256x256/apps/$id.png
usr/share/icons/hicolor/48x48/apps/$id.png
usr/share/icons/hicolor/scalable/apps/$id.svg
usr/share/metainfo/$id.metainfo.xml
$(cd "$(dirname "$0")/../../docs" && find . -type f -printf 'usr/share/doc/senvik/%P\n')
LIST
)
actual=$(cd "$root" && find . -type f -printf '%P\n' | sort)
[ "$actual" = "$expected" ] || fail "package files differ:
$(diff <(echo "$expected") <(echo "$actual"))"
for prog in senvik senvik-virtual-chip; do
  check "$prog is executable" test -x "$root/usr/bin/$prog"
  if readelf -S "$root/usr/bin/$prog" | grep -q '\.debug_'; then fail "$prog is not stripped"; fi
done
check "copyright names the licence" grep -q '^License: LGPL-2.1+' "$root/usr/share/doc/senvik/copyright"

# The theme icons have the size of their folder.
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{ print $3 * 256 + $4 "x" $7 * 256 + $8 }'; }
for size in 48 256; do
  got=$(png_size "$root/usr/share/icons/hicolor/${size}x${size}/apps/$id.png")
  [ "$got" = "${size}x${size}" ] || fail "icon in ${size}x${size} is $got"
done

# Desktop entry and AppStream metadata.
desktop="$root/usr/share/applications/$id.desktop"
validate() {
  local what=$1; shift
  "$@" >"$work/validate.log" 2>&1 || { cat "$work/validate.log" >&2; fail "$what"; }
}
validate "desktop-file-validate" desktop-file-validate "$desktop"
validate "appstreamcli validate" appstreamcli validate --no-net "$root/usr/share/metainfo/$id.metainfo.xml"
# The tree check also matches the metadata's launchable with the packaged desktop entry.
validate "appstreamcli validate-tree" appstreamcli validate-tree --no-net "$root"
check "desktop entry names the icon" grep -qx "Icon=$id" "$desktop"
exec_line=$(sed -n 's/^Exec=//p' "$desktop")
read -r -a exec_words <<<"$exec_line"
check "Exec names a packaged program" test -x "$root/usr/bin/${exec_words[0]}"

export LD_LIBRARY_PATH="$root/usr/lib:$root/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || echo x86_64-linux-gnu)${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
mkdir -p "$work/cwd"
cd "$work/cwd"

# The unpacked program lists its options without touching the working folder.
if help=$("$root/usr/bin/senvik" --help); then
  for option in --samples --data-dir --user-data; do
    [[ "$help" == *"$option"* ]] || fail "--help does not list $option"
  done
else
  fail "senvik --help failed"
fi
check "--help wrote nothing" test -z "$(ls -A "$work/cwd")"

# The renamed virtual chip runs: it announces its port and ends with its standard input.
chip_out=$("$root/usr/bin/senvik-virtual-chip" --tcp 0 </dev/null 2>/dev/null) || fail "virtual chip failed"
[[ "$chip_out" =~ ^tcp\ [0-9]+ ]] || fail "virtual chip said: $chip_out"

# Started as the desktop entry starts it, the program logs into the user's data folder.
export XDG_DATA_HOME="$work/xdg"
QT_QPA_PLATFORM=offscreen "$root/usr/bin/${exec_words[0]}" "${exec_words[@]:1}" >"$work/run.log" 2>&1 &
pid=$!
log="$XDG_DATA_HOME/senvik/Senvik.log"
for _ in $(seq 600); do
  grep -q "Starting Senvik" "$log" 2>/dev/null && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if grep -q "Starting Senvik" "$log" 2>/dev/null; then
  grep -q "Data folder: $XDG_DATA_HOME/senvik" "$log" || fail "log does not name the data folder"
else
  fail "no log at $log; the program said: $(cat "$work/run.log")"
fi
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
pid=""
check "nothing written to the working folder" test -z "$(ls -A "$work/cwd")"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "package $(basename "$deb") ok"
