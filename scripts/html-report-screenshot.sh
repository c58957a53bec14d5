#!/usr/bin/env bash
# Remakes the README's screenshot of velbrin-scan --html: the report of the HTML report tests'
# fixture folder (cut baseline and progressive JPEGs, a whole one that fails, a text file named
# .jpg, a broken bitmap, names holding markup and a byte that is not UTF-8), shot by headless
# chromium into docs/images/html-report.png.
#
#   scripts/html-report-screenshot.sh [BUILD_DIR]
#
# BUILD_DIR (default: build) must be configured with -DVELBRIN_BUILD_TESTS=ON.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
# shellcheck source=ensure-packages.sh
source "$root/scripts/ensure-packages.sh"
velbrin_ensure_packages chromium pngquant
cmake --build "$build" --target velbrin-scan velbrin_report_fixtures >&2

work=$(mktemp -d /tmp/velbrin-report.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/Pictures"
"$build/tests/html/velbrin_report_fixtures" "$work/Pictures" > /dev/null
status=0
(cd "$work" && "$build/velbrin-scan" --html=report.html Pictures > /dev/null) || status=$?
# 1: some files failed, as they should.
[[ $status == 1 ]] || { echo "velbrin-scan ended with $status" >&2; exit 1; }
# Chromium will not start as root with its sandbox; nobody else needs it turned off. Without the
# background-networking flags it tries, and fails, to reach Google's hosts at every start.
sandbox=()
[[ $(id -u) == 0 ]] && sandbox=(--no-sandbox)
out=$root/docs/images/html-report.png
chromium --headless --disable-gpu "${sandbox[@]}" --no-first-run --disable-quic \
  --disable-background-networking --disable-component-update --disable-sync --hide-scrollbars \
  --user-data-dir="$work/profile" --window-size=1100,1760 \
  --screenshot="$out" "file://$work/report.html" 2> /dev/null
# A palette of at most 256 colours: a third of the bytes, and no difference one can see.
pngquant --force --skip-if-larger --quality=70-95 --speed 1 --output "$out" "$out"
echo "wrote $out" >&2
