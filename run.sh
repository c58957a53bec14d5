#!/usr/bin/env bash
# Installs what is missing, builds velbrin, velbrin-scan and the Python package in build/ and
# starts Velbrin in DIR (default: here). Without a display it runs the command-line scanner on DIR
# instead, and without a DIR either it says how to give one.
#
# build/ is shared with test.sh. A fresh build/ is configured here without the tests
# (VELBRIN_BUILD_TESTS=OFF), and only the two programs and the Python package are built; test.sh
# later turns the tests on in the same folder, which changes no compiler flag, so what was built
# here is not built again, and after test.sh this script finds it up to date. A build/ that exists
# is left as it is configured (ninja runs CMake again by itself when a CMakeLists.txt has changed).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
dir="${1:-.}"
start=$PWD
say() { echo "run.sh: $*" >&2; }

cd "$here"
say "checking the Debian packages"
source scripts/ensure-packages.sh
velbrin_ensure_packages
if [[ ! -f build/build.ninja ]]; then
  say "configuring build/ (first run only)"
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELBRIN_WERROR=ON \
    -DVELBRIN_BUILD_TESTS=OFF -DVELBRIN_BUILD_PYTHON=ON >/dev/null
fi
# A build/ configured by hand as a scanner-only build has no window to build or start, and one
# configured without the Python package has no package to build.
gui=1
grep -q '^VELBRIN_BUILD_GUI:BOOL=OFF$' build/CMakeCache.txt && gui=0
targets=()
((gui)) && targets+=(velbrin)
targets+=(velbrin-scan)
grep -q '^VELBRIN_BUILD_PYTHON:BOOL=ON$' build/CMakeCache.txt && targets+=(velbrin_python)
say "building ${targets[*]} in build/"
cmake --build build --target "${targets[@]}"

cd "$start"
cd "$dir"
if ((gui == 0)) || [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  if (($# == 0)); then
    # Scanning the folder run.sh happens to be started in (often the checkout) helps nobody.
    say "no display (or a scanner-only build), so no window; to check a folder of pictures:"
    say "  $0 DIR    (velbrin-scan on DIR)"
    say "  $here/build/velbrin-scan -r -v DIR    (its subdirectories too, and why each failed)"
    exit 0
  fi
  say "no display (or a scanner-only build): scanning $(pwd) with velbrin-scan"
  exec "$here/build/velbrin-scan" .
fi
say "starting velbrin in $(pwd)"
exec "$here/build/velbrin"
