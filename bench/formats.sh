#!/usr/bin/env bash
# Times the readers of velbrin-scan --formats against the reference tools on generated pictures,
# and prints one table: PNG against pngcheck -q on large photographs, GIF against giflib's
# gif2rgb (which decodes every frame of a file) on stills and animations, each with its peak
# memory; then the time and memory of one valid 1.2 MB PNG that declares 400 megapixels, and of
# a small PNG, to show that the memory does not grow with the picture.
#
#   bench/formats.sh           4 photographs of 4000 x 3000 (PNG), 4 GIF stills of 1600 x 1200
#                              and 2 animations of 12 frames of 800 x 600
#   bench/formats.sh --quick   2 photographs of 1600 x 1200, 2 stills, 1 animation
#
# BENCH_RUNS sets the timed runs per command (default 3, after one warm-up run); BENCH_DIR the
# work directory (default build-bench/ in the checkout, shared with bench/run.sh): the release
# build, the corpus (kept for the next run) and formats.md.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
photos=4 width=4000 height=3000 stills=4 animations=2
if [[ "${1:-}" == "--quick" ]]; then
  photos=2 width=1600 height=1200 stills=2 animations=1
elif [[ $# -gt 0 ]]; then
  echo "usage: bench/formats.sh [--quick]" >&2
  exit 2
fi
runs=${BENCH_RUNS:-3}
work=${BENCH_DIR:-$root/build-bench}

# shellcheck source=../scripts/ensure-packages.sh
source "$root/scripts/ensure-packages.sh"
velbrin_ensure_packages pngcheck giflib-tools imagemagick hyperfine time python3

echo "== building velbrin-scan (release)" >&2
cmake -S "$root" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVELBRIN_BUILD_GUI=OFF -DVELBRIN_BUILD_TESTS=OFF -DVELBRIN_BUILD_PYTHON=ON >/dev/null
cmake --build "$work/build" -j2 --target velbrin-scan >/dev/null
scan=$work/build/velbrin-scan

corpus=$work/formats-8bit-${photos}x${width}x${height}
if [[ ! -f "$corpus/complete" ]]; then
  echo "== generating the corpus in $corpus" >&2
  rm -rf "$corpus"
  mkdir -p "$corpus/png" "$corpus/gif" "$corpus/big"
  # Photographs: seeded plasma fractals with Gaussian noise, as detailed as a photograph, written
  # by ImageMagick with its default PNG settings (8-bit RGB, adaptive filters, zlib level 7).
  for ((i = 1; i <= photos; i++)); do
    /usr/bin/convert -seed "$i" -size "$((width / 4))x$((height / 4))" plasma:fractal \
      -resize "${width}x${height}!" -seed "$i" -attenuate 0.4 +noise Gaussian -depth 8 \
      "$corpus/png/$(printf 'photo%02d.png' "$i")"
  done
  for ((i = 1; i <= stills; i++)); do
    /usr/bin/convert -seed "$((i + 10))" -size 400x300 plasma:fractal -resize '1600x1200!' \
      -colors 256 "$corpus/gif/$(printf 'still%02d.gif' "$i")"
  done
  for ((i = 1; i <= animations; i++)); do
    frames=()
    for ((f = 1; f <= 12; f++)); do
      frames+=(\( -seed "$((i * 100 + f))" -size 200x150 plasma:fractal -resize '800x600!' \))
    done
    /usr/bin/convert -delay 10 "${frames[@]}" -colors 256 -layers optimize-plus \
      "$corpus/gif/$(printf 'anim%02d.gif' "$i")" 2>/dev/null ||
      /usr/bin/convert -delay 10 "${frames[@]}" -colors 256 \
        "$corpus/gif/$(printf 'anim%02d.gif' "$i")"
  done
  # 20000 x 20000 RGB of one colour: 1.2 GB of rows in a 1.2 MB file; and a small picture.
  python3 - "$corpus/big/declared-400mp.png" "$corpus/big/small.png" <<'PY'
import struct, sys, zlib
def write(path, width, height):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    z = zlib.compressobj(9)
    row = b"\0" + bytes(3 * width)
    parts = [z.compress(row * 100) for _ in range(height // 100)]
    parts.append(z.flush())
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", b"".join(parts)))
        f.write(chunk(b"IEND", b""))
write(sys.argv[1], 20000, 20000)
write(sys.argv[2], 400, 300)
PY
  touch "$corpus/complete"
fi

pngs=("$corpus"/png/*.png)
gifs=("$corpus"/gif/*.gif)
results=$work/formats.md
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Peak resident memory (KiB) and processor time (user + system seconds) of one run of a
# command: on a busy machine the processor time says more than the wall-clock time.
usage() { /usr/bin/time -f '%M %U %S' "$@" 2>&1 >/dev/null | tail -1; }

# The GIF reference: gif2rgb decodes every frame into memory and writes the last one's pixels.
cat >"$tmp/gif2rgb-all" <<'SH'
#!/usr/bin/env bash
status=0
for f in "$@"; do /usr/bin/gif2rgb -1 -o /dev/null "$f" || status=1; done
exit $status
SH
chmod +x "$tmp/gif2rgb-all"

{
  echo "PNG: ${#pngs[@]} files, $(du -shc "${pngs[@]}" | tail -1 | cut -f1); GIF: ${#gifs[@]} files, $(du -shc "${gifs[@]}" | tail -1 | cut -f1)"
  echo
  echo "| command | mean (s) | min (s) | processor time, one run (s) | peak memory |"
  echo "|---|---|---|---|---|"
} >"$results"

row() {
  local name=$1
  shift
  hyperfine -N --style none --warmup 1 --runs "$runs" -i --export-json "$tmp/h.json" -- \
    "$(printf '%q ' "$@")" >/dev/null 2>&1
  read -r mean min < <(python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["results"][0]; print("%.2f %.2f" % (r["mean"], r["min"]))' "$tmp/h.json")
  local memory user system
  read -r memory user system < <(usage "$@")
  local cpu
  cpu=$(python3 -c 'import sys; print("%.2f" % (float(sys.argv[1]) + float(sys.argv[2])))' "$user" "$system")
  echo "| $name | $mean | $min | $cpu | $((memory / 1024)) MiB |" >>"$results"
  echo "$name: $mean s, $cpu s of processor time, $((memory / 1024)) MiB" >&2
}

echo "== timing (load average $(cut -d' ' -f1-3 /proc/loadavg))" >&2
row "velbrin-scan --formats=png -j 1" "$scan" --formats=png -j 1 -q --no-progress "${pngs[@]}"
row "pngcheck -q" /usr/bin/pngcheck -q "${pngs[@]}"
row "velbrin-scan --formats=png" "$scan" --formats=png -q --no-progress "${pngs[@]}"
row "velbrin-scan --formats=gif -j 1" "$scan" --formats=gif -j 1 -q --no-progress "${gifs[@]}"
row "gif2rgb (each file)" "$tmp/gif2rgb-all" "${gifs[@]}"
row "velbrin-scan, 400-megapixel PNG (1.2 MB)" "$scan" --formats=png -j 1 -q --no-progress \
  "$corpus/big/declared-400mp.png"
row "pngcheck -q, 400-megapixel PNG" /usr/bin/pngcheck -q "$corpus/big/declared-400mp.png"
row "velbrin-scan, 400 x 300 PNG" "$scan" --formats=png -j 1 -q --no-progress \
  "$corpus/big/small.png"
echo >>"$results"
echo "Load average after: $(cut -d' ' -f1-3 /proc/loadavg)" >>"$results"
cat "$results"
