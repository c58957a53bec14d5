#!/usr/bin/env bash
# What one decode of each HEIF, AVIF and JPEG XL layout really takes, per pixel: the peak resident
# memory of `velbrin-scan -j 1 --formats=all --strict FILE` (the least of three runs), less that
# of a picture of 64 x 64 of the same kind and the file's own bytes, at 3 and 12 megapixels. The
# readers' budget reservations (kHevcDecodeBytesPerPixel and the others) are set from this table.
#
#   bench/decode-memory.sh           pictures of 2048 x 1536 and 4000 x 3000
#   bench/decode-memory.sh --quick   pictures of 512 x 384 and 1024 x 768
#
# BENCH_DIR sets the work directory (default build-bench/ in the checkout): the release build,
# the pictures (kept for the next run) and decode-memory.md.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
sizes=(2048x1536 4000x3000)
if [[ "${1:-}" == "--quick" ]]; then
  sizes=(512x384 1024x768)
elif [[ $# -gt 0 ]]; then
  echo "usage: bench/decode-memory.sh [--quick]" >&2
  exit 2
fi
work=${BENCH_DIR:-$root/build-bench}

# shellcheck source=../scripts/ensure-packages.sh
source "$root/scripts/ensure-packages.sh"
velbrin_ensure_packages libheif-examples libavif-bin libjxl-tools imagemagick time python3

echo "== building velbrin-scan (release)" >&2
cmake -S "$root" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELBRIN_WERROR=ON \
  -DVELBRIN_BUILD_GUI=OFF -DVELBRIN_BUILD_TESTS=OFF -DVELBRIN_BUILD_PYTHON=OFF >/dev/null
cmake --build "$work/build" -j2 --target velbrin-scan >/dev/null
scan=$work/build/velbrin-scan

# Each layout: a name, the extension, and the encoder's command line (source, then output).
layouts=(
  "hevc-8bit-420 heic heif-enc -q 60 SRC8 -o OUT"
  "hevc-8bit-444 heic heif-enc -q 60 -p chroma=444 SRC8 -o OUT"
  "hevc-10bit-420 heic heif-enc -q 60 -b 10 SRC16 -o OUT"
  "hevc-10bit-444 heic heif-enc -q 60 -b 10 -p chroma=444 SRC16 -o OUT"
  "av1-8bit-420 avif avifenc -s 8 -j 2 -y 420 SRC8 OUT"
  "av1-8bit-444 avif avifenc -s 8 -j 2 -y 444 SRC8 OUT"
  "av1-10bit-420 avif avifenc -s 8 -j 2 -y 420 -d 10 SRC8 OUT"
  "av1-10bit-444 avif avifenc -s 8 -j 2 -y 444 -d 10 SRC8 OUT"
  "jxl-8bit-lossy jxl cjxl -e 3 -d 1 SRC8 OUT"
  "jxl-16bit-lossy jxl cjxl -e 3 -d 1 SRC16 OUT"
  "jxl-8bit-lossless jxl cjxl -e 3 -d 0 SRC8 OUT"
)

pictures=$work/decode-memory
mkdir -p "$pictures"
for size in 64x64 "${sizes[@]}"; do
  w=${size%x*} h=${size#*x}
  if [[ ! -f "$pictures/src8-$size.png" ]]; then
    /usr/bin/convert -seed 3 -size "$(((w + 3) / 4))x$(((h + 3) / 4))" plasma:fractal \
      -resize "${w}x${h}!" -seed 3 -attenuate 0.4 +noise Gaussian -depth 8 \
      "$pictures/src8-$size.png"
    /usr/bin/convert "$pictures/src8-$size.png" -depth 16 -evaluate multiply 1.0001 \
      "PNG48:$pictures/src16-$size.png"
  fi
  for layout in "${layouts[@]}"; do
    read -r name ext command <<<"$layout"
    out=$pictures/$name-$size.$ext
    [[ -f "$out" ]] && continue
    command=${command//SRC8/$pictures/src8-$size.png}
    command=${command//SRC16/$pictures/src16-$size.png}
    ${command//OUT/$out} >/dev/null 2>&1
  done
done

peak() {
  local best=
  for _ in 1 2 3; do
    /usr/bin/time -f '%M' -o "$work/decode-memory.time" "$scan" -j 1 --no-progress \
      --formats=all --strict "$1" >/dev/null 2>&1 || true
    local kb
    kb=$(tail -n 1 "$work/decode-memory.time")
    if [[ -z "$best" || "$kb" -lt "$best" ]]; then best=$kb; fi
  done
  echo "$best"
}

{
  echo "| Layout | ${sizes[0]} (bytes a pixel) | ${sizes[1]} (bytes a pixel) | slope (bytes a pixel) | peak at ${sizes[1]} (MiB) |"
  echo "|---|---:|---:|---:|---:|"
  for layout in "${layouts[@]}"; do
    read -r name ext _ <<<"$layout"
    small=$pictures/$name-${sizes[0]}.$ext large=$pictures/$name-${sizes[1]}.$ext
    /usr/bin/python3 - "$name" "${sizes[@]}" "$(peak "$pictures/$name-64x64.$ext")" \
      "$(peak "$small")" "$(stat -c %s "$small")" "$(peak "$large")" "$(stat -c %s "$large")" <<'PY'
import sys
name, s1, s2 = sys.argv[1:4]
tiny, k1, b1, k2, b2 = map(int, sys.argv[4:])
p1, p2 = (int(w) * int(h) for w, h in (s.split("x") for s in (s1, s2)))
d1, d2 = (k * 1024 - tiny * 1024 - b for k, b in ((k1, b1), (k2, b2)))
print("| %s | %.1f | %.1f | %.1f | %.0f |" % (name, d1 / p1, d2 / p2, (d2 - d1) / (p2 - p1),
                                             k2 / 1024))
PY
  done
} | tee "$work/decode-memory.md"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
