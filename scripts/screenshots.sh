#!/usr/bin/env bash
# Builds lumaret-screenshots and grabs the main window and a dialog (fitted and at 100 %) on the offscreen
# platform into docs/screenshots/ (the README's pictures). LUMARET_BUILD picks the build
# tree (default build/release).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${LUMARET_BUILD:-build/release}
[ -f "$build/build.ninja" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target lumaret-screenshots
mkdir -p docs/screenshots
QT_QPA_PLATFORM=offscreen "$build/tools/lumaret-screenshots" docs/screenshots
