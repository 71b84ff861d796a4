#!/usr/bin/env bash
# Builds the fuzz targets and runs one of them, or each in turn, for the given time:
#   tests/fuzz/run.sh TARGET|all SECONDS [extra libFuzzer options...]
# TARGET is a name such as controllines (or fuzz_controllines). New inputs go to a work
# corpus under the build directory, crashes to its artifacts/ directory; the seeds under
# tests/fuzz/corpus/ are read, never written. LUMARET_FUZZ_BUILD picks the build
# directory (default build/fuzz, configured by the fuzz preset when missing).
# LUMARET_FUZZ_TYPE=heic (or another picture type) runs the pictureio target on that type
# alone, from that type's seeds, with its own work corpus: one process a type.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
if [ $# -lt 2 ]; then
  echo "usage: $0 TARGET|all SECONDS [libFuzzer options...]" >&2
  exit 2
fi
what=${1#fuzz_}
seconds=$2
shift 2
build=${LUMARET_FUZZ_BUILD:-$root/build/fuzz}

if [ ! -f "$build/build.ninja" ]; then
  if [ "$build" = "$root/build/fuzz" ]; then
    cmake --preset fuzz >/dev/null
  else
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
      -DLUMARET_FUZZ=ON -DLUMARET_BUILD_TESTS=OFF -DLUMARET_BUILD_BENCH=OFF \
      "-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all" >/dev/null
  fi
fi
cmake --build "$build" --target fuzz_all -j "$(nproc)" >/dev/null

targets=()
for bin in "$build"/tests/fuzz/fuzz_*; do
  [ -x "$bin" ] && [ -f "$bin" ] || continue
  name=$(basename "$bin")
  name=${name#fuzz_}
  if [ "$what" = all ] || [ "$what" = "$name" ]; then targets+=("$name"); fi
done
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz target named '$what' in $build/tests/fuzz" >&2
  exit 2
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/lsan.supp}
export QT_QPA_PLATFORM=offscreen
status=0
for name in "${targets[@]}"; do
  work="$build/fuzz-work/$name${LUMARET_FUZZ_TYPE:+-$LUMARET_FUZZ_TYPE}"
  mkdir -p "$work/corpus" "$work/artifacts"
  seeds="$root/tests/fuzz/corpus/$name"
  if [ -n "${LUMARET_FUZZ_TYPE:-}" ] && [ -d "$seeds" ]; then
    # The seeds of that type, named after it (good-heic, heic-10bit, ...).
    rm -rf "$work/seeds" && mkdir -p "$work/seeds"
    find "$seeds" -maxdepth 1 -type f \( -name "*-$LUMARET_FUZZ_TYPE" -o -name "$LUMARET_FUZZ_TYPE-*" \) \
      -exec cp {} "$work/seeds/" \;
    seeds="$work/seeds"
  fi
  args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=1024
        -artifact_prefix="$work/artifacts/" -print_final_stats=1)
  [ -f "$root/tests/fuzz/$name.dict" ] && args+=(-dict="$root/tests/fuzz/$name.dict")
  # Per-target options (limits that suit the target), one line of libFuzzer flags.
  if [ -f "$root/tests/fuzz/$name.options" ]; then
    read -r -a more <"$root/tests/fuzz/$name.options"
    args+=("${more[@]}")
  fi
  dirs=("$work/corpus")
  [ -d "$seeds" ] && dirs+=("$seeds")
  echo "== fuzz $name for ${seconds}s"
  if ! "$build/tests/fuzz/fuzz_$name" "${args[@]}" "$@" "${dirs[@]}" >"$work/log.txt" 2>&1; then
    echo "fuzz $name FAILED; log: $work/log.txt, inputs: $work/artifacts/" >&2
    tail -n 40 "$work/log.txt" >&2
    status=1
  else
    grep -E "stat::number_of_executed_units|Done [0-9]+ runs" "$work/log.txt" | tail -n 2 || true
  fi
done
exit $status
