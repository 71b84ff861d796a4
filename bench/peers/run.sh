#!/usr/bin/env bash
# Side-by-side table of our filters and the nearest operations of two peer libraries on one
# seeded 24-megapixel picture. Installs the Debian peer packages when missing, then runs
# peers.py with the system Python (the packages are built for it).
#   bench/peers/run.sh [--bench-exe build/release/bench/PipelineBench] [--repetitions 3]
#   bench/peers/run.sh --scaling [--sizes 1,6,24,96,400] [--repetitions 3] [--output ppm|bmp] [--threads]
#   bench/peers/run.sh --end-to-end [--filter build/release/cli/lumaret-filter] [--repetitions 3]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
py=/usr/bin/python3
if ! "$py" -c 'import cv2, PIL, numpy' 2>/dev/null; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq python3-opencv python3-pil python3-numpy
fi
if [ "${1:-}" = "--scaling" ]; then
  # Time and peak memory of every filter against picture size (scaling.py).
  shift
  exec "$py" "$here/scaling.py" "$@"
fi
if [ "${1:-}" = "--end-to-end" ]; then
  # Files included: lumaret-filter beside vips copy, OpenCV and Pillow (endtoend.py).
  shift
  if ! command -v vips >/dev/null; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends libvips-tools
  fi
  exec "$py" "$here/endtoend.py" "$@"
fi
exec "$py" "$here/peers.py" "$@"
