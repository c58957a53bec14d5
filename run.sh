#!/usr/bin/env bash
# Installs what is missing, builds velbrin and velbrin-scan in build/ and starts Velbrin in DIR
# (default: here). Without a display it runs the command-line scanner on DIR instead.
#
# build/ is shared with test.sh. A fresh build/ is configured here without the tests
# (VELBRIN_BUILD_TESTS=OFF), and only the two programs are built; test.sh later turns the tests on
# in the same folder, which changes no compiler flag, so the programs built here are not built
# again, and after test.sh this script finds them up to date. A build/ that exists is left as it
# is configured (ninja runs CMake again by itself when a CMakeLists.txt has changed).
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
    -DVELBRIN_BUILD_TESTS=OFF >/dev/null
fi
# A build/ configured by hand as a scanner-only build has no window to build or start.
gui=1
grep -q '^VELBRIN_BUILD_GUI:BOOL=OFF$' build/CMakeCache.txt && gui=0
targets=(velbrin-scan)
((gui)) && targets=(velbrin velbrin-scan)
say "building ${targets[*]} in build/"
cmake --build build --target "${targets[@]}"

cd "$start"
cd "$dir"
if ((gui == 0)) || [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  say "no display (or a scanner-only build): scanning $(pwd) with velbrin-scan"
  exec "$here/build/velbrin-scan" .
fi
say "starting velbrin in $(pwd)"
exec "$here/build/velbrin"
