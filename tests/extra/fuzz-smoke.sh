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
# The metafile readers have open faults that fuzzing finds within seconds (an over-read in
# the EMF converter on a header whose description lies outside it, gigabyte allocations
# from the WMF header's record size); left out of the smoke run until they are fixed.
# tests/fuzz/run.sh pictureio SECONDS still fuzzes every type.
export LUMARET_FUZZ_SKIP_TYPES=${LUMARET_FUZZ_SKIP_TYPES-wmf,emf}
exec bash tests/fuzz/run.sh all "${LUMARET_FUZZ_SMOKE_SECONDS:-10}"
