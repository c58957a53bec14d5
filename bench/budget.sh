#!/usr/bin/env bash
# The peak memory of velbrin-scan --formats over large TIFF files at several workers, under the
# default memory budget, under --max-memory=512M and with a budget too large to matter (64G,
# which is how every worker held its whole file before there was a budget); and the peak memory
# and time of small hostile files that declare far more than their bytes. Prints one table.
#
#   bench/budget.sh           7 TIFF files of 400 MB at -j 7, 4 of 1.6 GB at -j 4 (9 GB of disk;
#                             the 64G row holds 2.8 GB of memory)
#   bench/budget.sh --quick   the same with files of 40 MB and 160 MB
#
# BENCH_DIR sets the work directory (default build-bench/ in the checkout): the release build,
# the files (kept for the next run) and budget.md.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
small=11540 large=23090  # sides of uncompressed RGB pictures of about 400 MB and 1.6 GB
if [[ "${1:-}" == "--quick" ]]; then
  small=3650 large=7300
elif [[ $# -gt 0 ]]; then
  echo "usage: bench/budget.sh [--quick]" >&2
  exit 2
fi
work=${BENCH_DIR:-$root/build-bench}

# shellcheck source=../scripts/ensure-packages.sh
source "$root/scripts/ensure-packages.sh"
velbrin_ensure_packages time python3

echo "== building velbrin-scan (release)" >&2
cmake -S "$root" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVELBRIN_BUILD_GUI=OFF -DVELBRIN_BUILD_TESTS=OFF >/dev/null
cmake --build "$work/build" -j2 --target velbrin-scan >/dev/null
scan=$work/build/velbrin-scan

# Uncompressed RGB TIFF of side x side in strips of 64 rows; a deflate TIFF of one strip that
# declares 16384 x 16384; a lossless WebP of 34 bytes that declares 16383 x 16383.
make_files() {
  /usr/bin/python3 - "$@" <<'PY'
import os, struct, sys, zlib

def tiff(path, w, h, compression, strips):
    def entry(tag, typ, count, value):
        return struct.pack('<HHII', tag, typ, count, value)
    data = b''.join(s for s in strips)
    offsets, at = [], 8
    for s in strips:
        offsets.append(at)
        at += len(s)
    ifd = 8 + len(data) + (len(data) & 1)
    n = 10
    bps = ifd + 2 + n * 12 + 4
    so = bps + 6
    sbc = so + 4 * len(strips)
    one = len(strips) == 1
    ents = [entry(256, 4, 1, w), entry(257, 4, 1, h), entry(258, 3, 3, bps),
            entry(259, 3, 1, compression), entry(262, 3, 1, 2),
            entry(273, 4, len(strips), offsets[0] if one else so), entry(277, 3, 1, 3),
            entry(278, 4, 1, h if one else 64),
            entry(279, 4, len(strips), len(strips[0]) if one else sbc), entry(284, 3, 1, 1)]
    with open(path, 'wb') as f:
        f.write(b'II*\0' + struct.pack('<I', ifd) + data + b'\0' * (len(data) & 1))
        f.write(struct.pack('<H', n) + b''.join(ents) + struct.pack('<I', 0))
        f.write(struct.pack('<HHH', 8, 8, 8))
        f.write(b''.join(struct.pack('<I', o) for o in offsets))
        f.write(b''.join(struct.pack('<I', len(s)) for s in strips))

kind, path = sys.argv[1], sys.argv[2]
if kind == 'plain':
    side = int(sys.argv[3])
    row = os.urandom(side * 3 * 64)
    strips = [row[:min(64, side - y) * side * 3] for y in range(0, side, 64)]
    tiff(path, side, side, 1, strips)
elif kind == 'strip':
    z = zlib.compressobj(9)
    row = b'\0' * (16384 * 3)
    tiff(path, 16384, 16384, 8, [b''.join(z.compress(row) for _ in range(16384)) + z.flush()])
elif kind == 'webp':
    bits = (16383 - 1) | ((16383 - 1) << 14)
    payload = bytes([0x2F]) + struct.pack('<I', bits) + b'\0' * 9
    riff = b'WEBP' + b'VP8L' + struct.pack('<I', len(payload)) + payload
    open(path, 'wb').write(b'RIFF' + struct.pack('<I', len(riff)) + riff)
PY
}

files=$work/budget-$small-$large
if [[ ! -f "$files/complete" ]]; then
  echo "== writing the files in $files" >&2
  rm -rf "$files"
  mkdir -p "$files/small" "$files/large" "$files/hostile"
  make_files plain "$files/small/p1.tif" "$small"
  for i in 2 3 4 5 6 7; do cp "$files/small/p1.tif" "$files/small/p$i.tif"; done
  make_files plain "$files/large/p1.tif" "$large"
  for i in 2 3 4; do cp "$files/large/p1.tif" "$files/large/p$i.tif"; done
  make_files strip "$files/hostile/strip.tif"
  make_files webp "$files/hostile/still.webp"
  touch "$files/complete"
fi

results=$work/budget.md
{
  echo "| Files | Workers | --max-memory | Peak memory (MiB) | Wall time (s) |"
  echo "|---|---:|---|---:|---:|"
  for set in small:7 large:4; do
    dir=${set%:*} jobs=${set#*:}
    size=$(du -m "$files/$dir/p1.tif" | cut -f1)
    for budget in "" 512M 64G; do
      [[ "$dir" == large && "$budget" == 64G ]] && continue  # 6.4 GB of memory
      option=()
      [[ -n "$budget" ]] && option=(--max-memory="$budget")
      /usr/bin/time -f '%M %e' -o "$work/budget.time" "$scan" --formats=all -j "$jobs" \
        "${option[@]}" --mask='*.tif' "$files/$dir" >/dev/null || true
      read -r kb seconds < <(tail -n 1 "$work/budget.time")
      echo "| $jobs x $size MiB TIFF | $jobs | ${budget:-default (1G)} | $((kb / 1024)) | $seconds |"
    done
  done
  for hostile in strip.tif still.webp; do
    /usr/bin/time -f '%M %e' -o "$work/budget.time" "$scan" --formats=all --strict \
      --max-memory=64M "$files/hostile/$hostile" >/dev/null || true
    read -r kb seconds < <(tail -n 1 "$work/budget.time")
    echo "| $hostile, --strict | 1 | 64M | $((kb / 1024)) | $seconds |"
  done
} | tee "$results"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
