#!/usr/bin/env bash
# Damaged and odd picture files through lumaret-filter: each gives the right picture or a
# clear error, within a time limit and a memory cap, never a crash or a hang. The files are
# generated into a temporary directory (tests/damaged/make_damaged.py).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
tool=${LUMARET_FILTER:-$root/build/release/cli/lumaret-filter}
if [ ! -x "$tool" ]; then
  echo "damaged-pictures: $tool is not built" >&2
  exit 1
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/lumaret-damaged.XXXXXX")
trap 'rm -rf "$work"' EXIT
python3 "$root/tests/damaged/run_cli.py" "$tool" "$work"
