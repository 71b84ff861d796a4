#!/usr/bin/env bash
# Installs the Debian packages that building and running (./run) or also testing (./test)
# need, when missing. Sourced by both; safe to run again (it does nothing when all are present).
set -euo pipefail

# What building and running the program needs (./run).
LUMARET_RUN_PACKAGES=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-image-formats-plugins
  libwmf-dev libemf2svg-dev librsvg2-dev fonts-urw-base35 libgl-dev
  libdeflate-dev zlib1g-dev libjpeg62-turbo-dev
  libheif-dev libjxl-dev libwebp-dev liblcms2-dev libexiv2-dev libtiff-dev
)
# What the tests, benchmarks, fuzzing and the format check add (./test).
LUMARET_TEST_PACKAGES=(
  python3 googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev clang-format desktop-file-utils
  dpkg-dev file lintian help2man man-db
  pybind11-dev python3-dev python3-numpy python3-distributed python3-psutil python3-pytest python3-mypy
  python3-fsspec python3-aiohttp python3-requests python3-pyftpdlib iproute2
  libheif-examples libavif-bin libjxl-tools webp liblcms2-utils libimage-exiftool-perl
)

lumaret_missing_packages() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  echo "${missing[@]:-}"
}

lumaret_install() {
  local missing
  missing=$(lumaret_missing_packages "$@")
  [ -z "$missing" ] && return 0
  echo "Installing missing packages: $missing"
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
      sudo="sudo"
    else
      echo "These packages are needed and could not be installed without root:" >&2
      echo "  sudo apt-get update && sudo apt-get install -y --no-install-recommends $missing" >&2
      exit 1
    fi
  fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  # shellcheck disable=SC2086
  $sudo apt-get install -y -qq --no-install-recommends $missing
}

lumaret_install_run_deps() { lumaret_install "${LUMARET_RUN_PACKAGES[@]}" "$@"; }
lumaret_install_deps() { lumaret_install "${LUMARET_RUN_PACKAGES[@]}" "${LUMARET_TEST_PACKAGES[@]}" "$@"; }
