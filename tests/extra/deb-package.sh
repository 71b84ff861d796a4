#!/usr/bin/env bash
# Builds the Debian packages from the release build (cpack -G DEB) and checks them: their
# files, versions and dependencies, and that lintian reports neither error nor warning. Then
# it installs the three on this machine (as root, or through sudo), uses each as its users
# would, and purges them again with whatever their installation brought, so that the machine
# is left as it was. LUMARET_DEB_TEST_BUILD picks another build tree (default build/release).
set -euo pipefail
cd "$(dirname "$0")/../.."
src=$(pwd -P)
build=$(cd "${LUMARET_DEB_TEST_BUILD:-build/release}" && pwd -P)
packages=(lumaret python3-lumaret liblumaret-dev)
tmp=$(mktemp -d)
chmod 755 "$tmp"  # apt reads the packages as its own user
installed=()

fail() { echo "deb-package: $*" >&2; exit 1; }
as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo -n "$@"; fi
}
cleanup() {
  if [ ${#installed[@]} -gt 0 ]; then
    as_root env DEBIAN_FRONTEND=noninteractive dpkg --purge "${installed[@]}" >"$tmp/purge.log" 2>&1 ||
      { cat "$tmp/purge.log" >&2; echo "deb-package: purging ${installed[*]} failed" >&2; }
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in $build/CMakeCache.txt"
(cd "$build" && cpack -G DEB -B "$tmp/out" >"$tmp/cpack.log" 2>&1) || { cat "$tmp/cpack.log" >&2; fail "cpack failed"; }
declare -A deb
for p in "${packages[@]}"; do
  deb[$p]=$tmp/out/${p}_${version}_$(dpkg --print-architecture).deb
  [ -f "${deb[$p]}" ] || fail "$(basename "${deb[$p]}") was not made: $(ls "$tmp/out")"
  [ "$(dpkg-deb -f "${deb[$p]}" Version)" = "$version" ] || fail "$p: version $(dpkg-deb -f "${deb[$p]}" Version), expected $version"
done
files() { dpkg-deb -c "${deb[$1]}" | awk '$1 !~ /^d/ {print $6}' | LC_ALL=C sort; }
same_files() {
  [ "$(files "$1")" = "$(LC_ALL=C sort <<<"$2")" ] || fail "$1: file list differs:
$(diff <(LC_ALL=C sort <<<"$2") <(files "$1") || true)"
}
docs() { printf './usr/share/doc/%s/changelog.gz\n./usr/share/doc/%s/copyright\n' "$1" "$1"; }

# lumaret: the programs, their manual pages, the desktop entry and the icons.
same_files lumaret "./usr/bin/lumaret
./usr/bin/lumaret-filter
./usr/share/applications/lumaret.desktop
./usr/share/icons/hicolor/128x128/apps/lumaret.png
./usr/share/icons/hicolor/256x256/apps/lumaret.png
./usr/share/icons/hicolor/48x48/apps/lumaret.png
./usr/share/icons/hicolor/scalable/apps/lumaret.svg
./usr/share/man/man1/lumaret-filter.1.gz
./usr/share/man/man1/lumaret.1.gz
$(docs lumaret)"
# python3-lumaret: every file of the source package python/lumaret and the extension.
extension=$(cd "$build/python/lumaret" && ls _lumaret.*.so)
same_files python3-lumaret "$( (cd python/lumaret && find . -type f ! -path '*/__pycache__/*' && echo "$extension") |
  sed 's|^\(\./\)\{0,1\}|./usr/lib/python3/dist-packages/lumaret/|')
$(docs python3-lumaret)"
# liblumaret-dev: headers, static libraries and the CMake package, nothing else.
dev_files=$(files liblumaret-dev)
if grep -vE '^\./usr/(include/lumaret/.+\.h|lib/liblumaret_[a-z]+\.a|lib/cmake/Lumaret/[A-Za-z-]+\.cmake|share/doc/liblumaret-dev/(changelog\.gz|copyright))$' <<<"$dev_files"; then
  fail "liblumaret-dev holds the files above"
fi
for f in include/lumaret/dialog/gxFilterPreviewDialog.h include/lumaret/filters/Filters.h \
         lib/liblumaret_dialog.a lib/liblumaret_filters.a lib/cmake/Lumaret/LumaretConfig.cmake; do
  grep -qxF "./usr/$f" <<<"$dev_files" || fail "liblumaret-dev lacks /usr/$f"
done

# Dependencies: from the binaries (dpkg-shlibdeps, with versions), and those no binary names.
depends_on() {
  local depends names
  depends=$(dpkg-deb -f "${deb[$1]}" Depends)
  names=$(sed 's/ *([^)]*)//g; s/, */\n/g' <<<"$depends")
  for dep in "${@:2}"; do
    grep -qxF "$dep" <<<"$names" || fail "$1: Depends lacks $dep: $depends"
  done
}
depends_on lumaret libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libwmf-0.2-7 librsvg2-2 libemf2svg1 \
  qt6-image-formats-plugins fonts-urw-base35
depends_on python3-lumaret python3 python3-numpy python3-distributed libc6 libqt6core6 qt6-image-formats-plugins
depends_on liblumaret-dev qt6-base-dev
for p in lumaret python3-lumaret; do
  grep -qE 'libqt6core6 \(>= [0-9]' <<<"$(dpkg-deb -f "${deb[$p]}" Depends)" || fail "$p: no versions from the libraries"
done

lintian --tag-display-limit 0 "${deb[@]}" >"$tmp/lintian.log" 2>&1 || true
if grep -E '^[EW]: ' "$tmp/lintian.log"; then fail "lintian reports the errors or warnings above"; fi

# Installed on this machine, one run at a time, and only where none of them is installed yet
# (a user's own installation stays untouched).
if [ "$(id -u)" -ne 0 ] && ! sudo -n true 2>/dev/null; then
  fail "installing the packages needs root or sudo without a password"
fi
exec 9>/tmp/lumaret-deb-package.lock
flock -w 600 9 || fail "another run holds /tmp/lumaret-deb-package.lock"
for p in "${packages[@]}"; do
  if dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null | grep -qx installed; then
    fail "$p is installed on this machine already; remove it to run this test"
  fi
done
# What apt installs: the three and any dependency missing here, purged again on any exit.
apt_install=(apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=300 "${deb[@]}")
apt-get --simulate "${apt_install[@]:1}" >"$tmp/apt.log" 2>&1 || { cat "$tmp/apt.log" >&2; fail "apt-get would not install the packages"; }
mapfile -t installed < <(awk '$1 == "Inst" {print $2}' "$tmp/apt.log")
for p in "${packages[@]}"; do
  printf '%s\n' "${installed[@]}" | grep -qxF "$p" || { cat "$tmp/apt.log" >&2; fail "apt-get did not plan to install $p"; }
done
as_root env DEBIAN_FRONTEND=noninteractive "${apt_install[@]}" >"$tmp/apt.log" 2>&1 ||
  { cat "$tmp/apt.log" >&2; fail "apt-get could not install the packages"; }

# As their users: the programs and their manual pages from the system's folders,
cd "$tmp"
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
unset CMAKE_PREFIX_PATH PYTHONPATH MANPATH
grep -q '^Usage: lumaret-filter ' <<<"$(lumaret-filter --help)" || fail "the installed lumaret-filter --help failed"
for page in lumaret lumaret-filter; do
  [ "$(man -w "$page")" = "/usr/share/man/man1/$page.1.gz" ] || fail "man -w $page: $(man -w "$page" 2>&1)"
done
status=0
HOME=$tmp QT_QPA_PLATFORM=offscreen timeout 2 /usr/bin/lumaret >"$tmp/run.log" 2>&1 || status=$?
[ "$status" -eq 124 ] || { cat "$tmp/run.log" >&2; fail "the installed lumaret ended with status $status instead of running"; }
# the module by Debian's python3 outside the tree, with lumaret-filter's bytes,
/usr/bin/python3 - <<'PY' || fail "the installed Python module failed"
import subprocess, numpy, lumaret
assert lumaret.__file__ == "/usr/lib/python3/dist-packages/lumaret/__init__.py", lumaret.__file__
picture = numpy.arange(24 * 32 * 3, dtype=numpy.uint32).reshape(24, 32, 3).astype(numpy.uint8)
lumaret.save(picture, "in.png")
subprocess.run(["lumaret-filter", "--group", "BoxBlur", "in.png", "out.png"], check=True)
assert (lumaret.load("out.png") == lumaret.apply(picture, "BoxBlur")).all(), "lumaret-filter and the module differ"
PY
grep -q -- '--output-dir' <<<"$(/usr/bin/python3 -m lumaret.batch --help)" || fail "python3 -m lumaret.batch --help failed"
# and a host program built against the installed package, with the system prefix only.
cmake -S "$src/examples/host" -B "$tmp/host" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_IGNORE_PREFIX_PATH=/usr/local \
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >"$tmp/host.log" 2>&1 || { cat "$tmp/host.log" >&2; fail "configuring the host failed"; }
lumaret_dir=$(sed -n 's/^Lumaret_DIR:PATH=//p' "$tmp/host/CMakeCache.txt")
[ "$lumaret_dir" = /usr/lib/cmake/Lumaret ] || fail "the host found Lumaret in $lumaret_dir"
if grep -E '^\s*INCLUDES =' "$tmp/host/build.ninja" | grep -F "$src"; then
  fail "the host includes headers from the tree above"
fi
cmake --build "$tmp/host" >"$tmp/host.log" 2>&1 || { cat "$tmp/host.log" >&2; fail "building the host failed"; }
QT_QPA_PLATFORM=offscreen "$tmp/host/lumaret-host" --selftest >/dev/null 2>"$tmp/host.err" ||
  { cat "$tmp/host.err" >&2; fail "the host's self test failed"; }

cd "$src"
as_root env DEBIAN_FRONTEND=noninteractive dpkg --purge "${installed[@]}" >"$tmp/purge.log" 2>&1 ||
  { cat "$tmp/purge.log" >&2; fail "purging ${installed[*]} failed"; }
for p in "${installed[@]}"; do
  state=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ -z "$state" ] || [ "$state" = not-installed ] || fail "$p is $state after purging"
done
installed=()
echo "deb-package: OK (${packages[*]} built, installed, used and purged)"
