#!/usr/bin/env bash
# Screenshots of the window under a real X server (Xvfb) with a window manager (openbox), driven
# by keys as a user drives it: started with --rules=thorough -r in the HTML report tests' fixture
# folder (cut baseline and progressive JPEGs, a whole one, a text file named .jpg, a broken
# bitmap, names holding markup and a byte that is not UTF-8) with a subfolder of a damaged
# picture of every other kind, Enter runs the scan, the failures alone are shown and one is
# previewed. Three shots:
#
#   OUT/window.png            the window at the size it opens at
#   OUT/window-maximised.png  maximised
#   OUT/window-minimum.png    at its minimum size
#
# and the first becomes the README's docs/images/window.png.
#
#   scripts/window-screenshot.sh [BUILD_DIR [OUT]]
#
# BUILD_DIR (default: build) must be configured with -DVELBRIN_BUILD_TESTS=ON; OUT defaults to
# /tmp/velbrin-window. Xvfb, openbox, xdotool, wmctrl and ImageMagick's import are installed
# from Debian when missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
out=${2:-/tmp/velbrin-window}
mkdir -p "$out"
out=$(cd "$out" && pwd)

missing=()
for pair in Xvfb:xvfb openbox:openbox xdotool:xdotool wmctrl:wmctrl import:imagemagick \
  pngquant:pngquant; do
  command -v "${pair%%:*}" > /dev/null || missing+=("${pair##*:}")
done
if ((${#missing[@]})); then
  sudo=; [[ $(id -u) == 0 ]] || sudo=sudo
  $sudo apt-get install -y --no-install-recommends "${missing[@]}" >&2
fi
cmake --build "$build" --target velbrin velbrin_report_fixtures >&2

work=$(mktemp -d /tmp/velbrin-window.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
mkdir "$work/Pictures"
"$build/tests/html/velbrin_report_fixtures" "$work/Pictures" > /dev/null
mkdir "$work/Pictures/Other kinds"
"$build/tests/html/velbrin_report_fixtures" --kinds "$work/Pictures/Other kinds" > /dev/null

# A display nobody else uses.
display=99
while [[ -e /tmp/.X$display-lock || -e /tmp/.X11-unix/X$display ]]; do display=$((display + 1)); done
export DISPLAY=:$display
Xvfb "$DISPLAY" -screen 0 1600x1000x24 -nolisten tcp > "$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do xdotool getdisplaygeometry > /dev/null 2>&1 && break; sleep 0.1; done
openbox > "$work/openbox.log" 2>&1 &
pids+=($!)
sleep 1

# The window keeps nothing between runs, so a fresh home changes nothing; it keeps the shots free
# of whatever the machine's own settings are.
(cd "$work/Pictures" && HOME="$work" XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=xcb \
  exec "$build/velbrin" --rules=thorough -r) > "$work/velbrin.log" 2>&1 &
pids+=($!)
window=$(xdotool search --sync --onlyvisible --name '^Velbrin$' | head -1)
xdotool windowactivate --sync "$window"
sleep 0.5

# Enter right after start runs the scan; the Message box that ends it closes on Enter too.
xdotool key --clearmodifiers Return
for _ in $(seq 200); do
  (($(xdotool search --onlyvisible --name '^Velbrin$' | wc -l) > 1)) && break
  sleep 0.1
done
sleep 0.3
xdotool key --clearmodifiers Return
sleep 0.5
# From "Detect Bad Images....", Shift+Tab twice reaches "Show failures only"; Space ticks it,
# Tab goes to the table, whose first row becomes the current one, and Down thirteen times the
# fourteenth: the subfolder's cut PNG.
xdotool key --clearmodifiers shift+Tab shift+Tab space Tab
for _ in $(seq 13); do xdotool key --clearmodifiers Down; done
sleep 1.5
import -frame -window "$window" "$out/window.png"

wmctrl -i -r "$window" -b add,maximized_vert,maximized_horz
sleep 1.5
import -window root "$out/window-maximised.png"

wmctrl -i -r "$window" -b remove,maximized_vert,maximized_horz
sleep 0.5
# Asked to be tiny, the window stops at its minimum size.
xdotool windowsize "$window" 10 10
sleep 1.5
import -frame -window "$window" "$out/window-minimum.png"

mkdir -p "$root/docs/images"
# The README's copy in a palette of at most 256 colours: a third of the bytes or less, and no
# difference one can see.
pngquant --force --quality=70-95 --speed 1 --output "$root/docs/images/window.png" \
  "$out/window.png" || cp "$out/window.png" "$root/docs/images/window.png"
echo "wrote $out/window.png, $out/window-maximised.png, $out/window-minimum.png and" \
  "$root/docs/images/window.png" >&2
