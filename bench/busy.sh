#!/usr/bin/env bash
# The wavefronts on a busy machine: PipelineBench's soft filter and in-place convolution on
# every core, quiet and beside a CPU hog on every core, alternating, in one run; prints the
# minimum of each and the ratio busy / quiet. Several --bench-exe (say, before and after a
# change) take turns within each quiet and each busy pass.
#   bench/busy.sh [--bench-exe build/release/bench/PipelineBench]... [--rounds 5] [--filter REGEX]
set -euo pipefail
exes=()
rounds=5
pattern='^(ApplyFilter/24MP/SoftFilter|Convolve3x3/24MP/3/InPlace)$'
while [ $# -gt 0 ]; do
  case "$1" in
    --bench-exe) exes+=("$2"); shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    --filter) pattern="$2"; shift 2 ;;
    *) echo "usage: $0 [--bench-exe EXE]... [--rounds N] [--filter REGEX]" >&2; exit 2 ;;
  esac
done
[ ${#exes[@]} -gt 0 ] || exes=(build/release/bench/PipelineBench)
hogs=()
stop_hogs() {
  for pid in "${hogs[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${hogs[@]}"; do wait "$pid" 2>/dev/null || true; done
  hogs=()
}
trap stop_hogs EXIT
once() {  # exe -> "exe name ms", one line each
  "$1" --benchmark_filter="$pattern" --benchmark_min_time=0.2 --benchmark_format=csv 2>/dev/null |
    awk -F, -v exe="$1" 'NR > 1 { gsub(/"/, "", $1); print exe, $1, $3 / ($5 == "ms" ? 1 : ($5 == "us" ? 1000 : 1e-6)) }'
}
results=$(mktemp)
for _ in $(seq "$rounds"); do
  for exe in "${exes[@]}"; do once "$exe" | sed 's/^/quiet /' >>"$results"; done
  for _ in $(seq "$(nproc)"); do
    (while :; do :; done) &
    hogs+=($!)
  done
  sleep 0.2
  for exe in "${exes[@]}"; do once "$exe" | sed 's/^/busy /' >>"$results"; done
  stop_hogs
done
echo "load: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) cores; minimum of $rounds, ms"
echo "| bench-exe | operation | quiet | beside a hog on every core | busy / quiet |"
echo "|---|---|---|---|---|"
awk '{ k = $2 " | " $3; v = $4; if ($1 == "quiet") { if (!(k in q) || v < q[k]) q[k] = v } else { if (!(k in b) || v < b[k]) b[k] = v } }
     END { for (k in q) printf "| %s | %.1f | %.1f | %.2fx |\n", k, q[k], b[k], b[k] / q[k] }' "$results" | sort -t'|' -k3,3 -k2,2
rm -f "$results"
