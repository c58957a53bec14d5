#!/usr/bin/env bash
# Installs what is missing, builds into build/ and starts Velbrin in DIR (default: here).
# Without a display it runs the command-line scanner on DIR instead.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
dir="${1:-.}"
(
  cd "$here"
  source scripts/ensure-packages.sh
  velbrin_ensure_packages
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build >/dev/null
)
cd "$dir"
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "No display: scanning $(pwd) with velbrin-scan instead of opening the window." >&2
  exec "$here/build/velbrin-scan" .
fi
exec "$here/build/velbrin"
