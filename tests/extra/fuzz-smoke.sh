#!/usr/bin/env bash
# Builds the fuzz targets (build/fuzz, the fuzz preset) and runs each briefly: first over its
# seed corpus, then a few seconds of fuzzing. Fails when any target finds a crash, a leak,
# undefined behaviour, a timeout or an allocation beyond its limit.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
. scripts/deps.sh
lumaret_install_deps
command -v clang++ >/dev/null || { echo "fuzz-smoke: clang++ is missing" >&2; exit 1; }
exec bash tests/fuzz/run.sh all "${LUMARET_FUZZ_SMOKE_SECONDS:-10}"
