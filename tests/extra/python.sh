#!/usr/bin/env bash
# The Python module's tests (tests/python, pytest) against a build tree: the module from its
# python folder, lumaret-filter from the same build; its type stubs checked by mypy (strict)
# on themselves and on tests/python/typed_usage.py, and by mypy.stubtest against the module
# (tests/python/stubtest-allowlist.txt names what it cannot compare);
# then the package installed by cmake --install into a temporary prefix imports from there,
# stubs and py.typed with it. LUMARET_PYTHON_TEST_BUILD picks another build tree (default
# build/release). Fails when the module was not built.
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
"$interpreter" -m mypy --version >/dev/null 2>&1 ||
  { echo "python: mypy is missing for $interpreter (python3-mypy)" >&2; exit 1; }
# mypy and stubtest from a folder of their own, where no other "lumaret" can be found.
usage=$(pwd)/tests/python/typed_usage.py
# What stubtest cannot see alike: the metaclass of the module's classes.
allowlist=$(pwd)/tests/python/stubtest-allowlist.txt
mypy() { (cd "$tmp" && PYTHONPATH="$1" "$interpreter" -m mypy --cache-dir=/dev/null --strict "${@:2}"); }
package=$(pwd)/$build/python
mypy "$package" "$package/lumaret/__init__.pyi" "$package/lumaret/_lumaret.pyi" ||
  { echo "python: mypy finds errors in the stubs" >&2; exit 1; }
mypy "$package" --warn-unused-ignores "$usage" || { echo "python: mypy: $usage" >&2; exit 1; }
(cd "$tmp" && PYTHONPATH="$package" QT_QPA_PLATFORM=offscreen "$interpreter" -m mypy.stubtest --allowlist "$allowlist" lumaret) ||
  { echo "python: the stubs differ from the module (mypy.stubtest)" >&2; exit 1; }

cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
folder=$(sed -n 's/^LUMARET_PYTHON_INSTALL_DIR:STRING=//p' "$build/CMakeCache.txt")
(cd "$tmp" && PYTHONPATH="$tmp/prefix/$folder" "$interpreter" -c \
  'import lumaret, lumaret.batch, sys; assert lumaret.__file__.startswith(sys.argv[1]), lumaret.__file__
assert lumaret.groups()[1]["caption"] == "BoxBlur"' "$tmp/prefix/") ||
  { echo "python: the installed package does not import from $tmp/prefix/$folder" >&2; exit 1; }
mypy "$tmp/prefix/$folder" --warn-unused-ignores "$usage" ||
  { echo "python: mypy does not find the installed package's stubs" >&2; exit 1; }
echo "python: OK (stubs checked; installed into <prefix>/$folder)"
