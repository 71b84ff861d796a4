#!/usr/bin/env bash
# The Python module's tests (tests/python, pytest) against a build tree: the module from its
# python folder, lumaret-filter from the same build; then the package installed by
# cmake --install into a temporary prefix imports from there. LUMARET_PYTHON_TEST_BUILD
# picks another build tree (default build/release). Fails when the module was not built.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${LUMARET_PYTHON_TEST_BUILD:-build/release}
if [ ! -f "$build/python/interpreter" ]; then
  echo "python: the module is not built in $build (configure with -DLUMARET_BUILD_PYTHON=ON;" \
    "it needs pybind11-dev, python3-numpy and python3-dev)" >&2
  exit 1
fi
interpreter=$(cat "$build/python/interpreter")
status=0
PYTHONPATH="$(pwd)/$build/python" LUMARET_FILTER="$(pwd)/$build/cli/lumaret-filter" QT_QPA_PLATFORM=offscreen \
  "$interpreter" -m pytest -q -p no:cacheprovider tests/python || status=$?
# pytest: 0 all passed, 1 some failed, 5 none collected, others an internal or usage error.
case $status in
  0) ;;
  5) echo "python: pytest collected no tests" >&2; exit 1 ;;
  *) exit 1 ;;
esac

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cmake --install "$build" --prefix "$tmp" >/dev/null
folder=$(sed -n 's/^LUMARET_PYTHON_INSTALL_DIR:STRING=//p' "$build/CMakeCache.txt")
(cd "$tmp" && PYTHONPATH="$tmp/$folder" "$interpreter" -c \
  'import lumaret, lumaret.batch, sys; assert lumaret.__file__.startswith(sys.argv[1]), lumaret.__file__
assert lumaret.groups()[1]["caption"] == "BoxBlur"' "$tmp/") ||
  { echo "python: the installed package does not import from $tmp/$folder" >&2; exit 1; }
echo "python: OK (installed into <prefix>/$folder)"
