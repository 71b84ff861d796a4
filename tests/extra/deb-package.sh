#!/usr/bin/env bash
# Builds the Debian package from the release build (cpack -G DEB) and checks it: its file
# list, its version and dependencies, that lintian reports no error, that apt would install
# it here (simulated: nothing changes), and that the packaged programs start.
# LUMARET_DEB_TEST_BUILD picks another build tree (default build/release).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${LUMARET_DEB_TEST_BUILD:-build/release}" && pwd -P)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

fail() { echo "deb-package: $*" >&2; exit 1; }

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in $build/CMakeCache.txt"
(cd "$build" && cpack -G DEB -B "$tmp/out" >"$tmp/cpack.log" 2>&1) || { cat "$tmp/cpack.log" >&2; fail "cpack failed"; }
deb=$tmp/out/lumaret_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "$(basename "$deb") was not made: $(ls "$tmp/out")"

# Exactly the programs, the desktop entry, the icons and Debian's documents.
expected="./usr/bin/lumaret
./usr/bin/lumaret-filter
./usr/share/applications/lumaret.desktop
./usr/share/doc/lumaret/changelog.gz
./usr/share/doc/lumaret/copyright
./usr/share/icons/hicolor/128x128/apps/lumaret.png
./usr/share/icons/hicolor/256x256/apps/lumaret.png
./usr/share/icons/hicolor/48x48/apps/lumaret.png
./usr/share/icons/hicolor/scalable/apps/lumaret.svg"
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | LC_ALL=C sort)
[ "$files" = "$(LC_ALL=C sort <<<"$expected")" ] || fail "file list differs:
$(diff <(LC_ALL=C sort <<<"$expected") <(echo "$files") || true)"

[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version $(dpkg-deb -f "$deb" Version), expected $version"
depends=$(dpkg-deb -f "$deb" Depends)
names=$(sed 's/ *([^)]*)//g; s/, */\n/g' <<<"$depends")
# From the binaries (dpkg-shlibdeps), and the plugins and fonts loaded at run time.
for dep in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libwmf-0.2-7 librsvg2-2 libemf2svg1 \
           qt6-image-formats-plugins fonts-urw-base35; do
  grep -qxF "$dep" <<<"$names" || fail "Depends lacks $dep: $depends"
done
grep -qE '\(>= [0-9]' <<<"$depends" || fail "Depends carries no versions from the libraries: $depends"

lintian --tag-display-limit 0 "$deb" >"$tmp/lintian.log" 2>&1 || true
if grep -E '^E: ' "$tmp/lintian.log"; then fail "lintian reports errors"; fi

# Every dependency can be had: apt's solver, without installing anything.
apt-get install --simulate -qq "$deb" >"$tmp/apt.log" 2>&1 || { cat "$tmp/apt.log" >&2; fail "apt-get would not install the package"; }
grep -q '^Inst lumaret ' "$tmp/apt.log" || { cat "$tmp/apt.log" >&2; fail "apt-get did not plan to install lumaret"; }

# The packaged programs start: lumaret-filter answers --help, and the window runs until stopped.
dpkg-deb -x "$deb" "$tmp/root"
"$tmp/root/usr/bin/lumaret-filter" --help >/dev/null || fail "the packaged lumaret-filter --help failed"
status=0
HOME=$tmp QT_QPA_PLATFORM=offscreen timeout 2 "$tmp/root/usr/bin/lumaret" >"$tmp/run.log" 2>&1 || status=$?
[ "$status" -eq 124 ] || { cat "$tmp/run.log" >&2; fail "the packaged lumaret ended with status $status instead of running"; }
echo "deb-package: OK ($(basename "$deb"), $(wc -l <<<"$files") files)"
