#!/usr/bin/env bash
# Installs the release build into a temporary prefix, checks what was installed, builds the
# example host against the installed package and runs its self test offscreen.
# LUMARET_INSTALL_TEST_BUILD picks another build tree (default build/release).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${LUMARET_INSTALL_TEST_BUILD:-build/release}
src=$(pwd -P)
bld=$(cd "$build" && pwd -P)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix

fail() { echo "install-and-embed: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null

for f in bin/lumaret bin/lumaret-filter share/applications/lumaret.desktop \
         share/icons/hicolor/scalable/apps/lumaret.svg share/icons/hicolor/{48x48,128x128,256x256}/apps/lumaret.png \
         include/lumaret/dialog/gxFilterPreviewDialog.h include/lumaret/platform/qt/BitmapQt.h \
         include/lumaret/filters/Filters.h include/lumaret/color/gxColorUtil.h \
         lib/cmake/Lumaret/LumaretConfig.cmake lib/cmake/Lumaret/LumaretConfigVersion.cmake \
         share/man/man1/lumaret.1.gz share/man/man1/lumaret-filter.1.gz; do
  [ -e "$prefix/$f" ] || fail "$f was not installed"
done
# Every header the installed headers include is installed too.
while read -r inc; do
  [ -e "$prefix/include/$inc" ] || fail "installed headers include $inc, which is not installed"
done < <(grep -rhoE '#include [<"]lumaret/[^">]+[">]' "$prefix/include/lumaret" | sed -E 's/#include [<"](.*)[">]/\1/' | sort -u)
# Private headers stay in the tree: no detail/ folder is installed, and no installed header
# includes one.
if find "$prefix/include/lumaret" -type d -name detail | grep .; then
  fail "the private header folders above were installed"
fi
if grep -rnE '#include [<"]lumaret/([^">]*/)?detail/' "$prefix/include/lumaret"; then
  fail "installed headers include the private headers above"
fi
# Project headers are spelt <lumaret/...>: nothing else of ours is included by a bare path.
if grep -rnE '#include "' "$prefix/include/lumaret"; then
  fail "installed headers include the lines above by a path outside lumaret/"
fi
# The package is relocatable: no path of this machine's source or build tree inside.
if grep -rlF -e "$src" -e "$bld" "$prefix/lib/cmake" "$prefix/include" "$prefix/share"; then
  fail "absolute build paths in the installed files above"
fi
# SameMajorVersion: 0.1 is accepted, 1.0 is not.
printf '%s\n' 'include(${V})' 'message("${PACKAGE_VERSION_COMPATIBLE}")' >"$tmp/version.cmake"
for req in 0.1:TRUE 1.0:FALSE; do
  v=${req%%:*}
  got=$(cmake -DPACKAGE_FIND_VERSION="$v" -DPACKAGE_FIND_VERSION_MAJOR="${v%%.*}" \
          -DV="$prefix/lib/cmake/Lumaret/LumaretConfigVersion.cmake" -P "$tmp/version.cmake" 2>&1)
  [ "$got" = "${req#*:}" ] || fail "version $v: compatible=$got, expected ${req#*:}"
done
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$prefix/share/applications/lumaret.desktop" || fail "desktop entry does not validate"
fi

cmake -S examples/host -B "$tmp/host" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
# The host compiles against the installed headers only: <prefix>/include, never the source
# tree's nor a folder inside include/lumaret.
includes=$(grep -E '^\s*INCLUDES =' "$tmp/host/build.ninja" || true)
if grep -qF "$src" <<<"$includes"; then
  fail "the example host includes headers from the source tree"
fi
if grep -qF "$prefix/include/lumaret" <<<"$includes"; then
  fail "the example host has a folder inside include/lumaret on its include path"
fi
cmake --build "$tmp/host" >/dev/null
QT_QPA_PLATFORM=offscreen "$tmp/host/lumaret-host" --selftest 2>"$tmp/host.err" ||
  { cat "$tmp/host.err" >&2; fail "the example host's self test failed"; }
"$prefix/bin/lumaret-filter" --help >/dev/null || fail "lumaret-filter --help failed"
echo "install-and-embed: OK"
