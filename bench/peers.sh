#!/usr/bin/env bash
# Times velbrin-scan against the tool people check each kind of file with today, every row in
# one run: small JPEGs and PNGs against jpeginfo -c and pngcheck -q (with one worker, and with six
# against the peer in six processes), JPEG photographs against jpeginfo -c, PNG photographs (8-bit,
# 16-bit, palette, interlaced) against pngcheck -q, TIFF (LZW, Deflate, uncompressed, 16-bit,
# several pages) against tiffinfo -D, GIF stills against Pillow's load() and giflib's gif2rgb,
# HEIC --strict and JPEG XL with six workers against heif-convert and djxl in six processes,
# AVIF --strict against avifdec, warm rescans with the verdict cache against find, and the Dask
# front end (python3 -m velbrin.dask on a running cluster the script starts, one worker process
# for each processor) against velbrin-scan with as many workers. Each row is pinned to the same
# processors for both commands, which take turns (bench/peers.py).
#
#   bench/peers.sh                the full corpora (20,000 small files of each kind, photographs
#                                 of 12 megapixels)
#   bench/peers.sh --quick        small corpora, to try the script
#   bench/peers.sh --write-docs   also writes the table into docs/benchmarks.md
#
# BENCH_RUNS sets the pairs of timed runs per row (default 5, after one warm-up run each);
# BENCH_DIR the work directory (default build-bench/ in the checkout, shared with bench/run.sh):
# the release build, the corpora (kept for the next run) and peers.md; BENCH_CPUS the processors
# to pin to, separated by commas (default: the last six this process may run on). The rows of
# every processor (a rescan, Dask) take all this process may run on; BENCH_DASK_PORT the port of
# the Dask rows' scheduler (default 8798), whose cluster runs while those rows are timed;
# BENCH_ONLY times only the rows whose name holds its text ("TIFF").
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
quick=() docs=() suffix=
for arg in "$@"; do
  case $arg in
    --quick) quick=(--quick) suffix=-quick ;;
    --write-docs) docs=(--docs "$root/docs/benchmarks.md") ;;
    *)
      echo "usage: bench/peers.sh [--quick] [--write-docs]" >&2
      exit 2
      ;;
  esac
done
runs=${BENCH_RUNS:-5}
work=${BENCH_DIR:-$root/build-bench}

# shellcheck source=../scripts/ensure-packages.sh
source "$root/scripts/ensure-packages.sh"
velbrin_ensure_packages jpeginfo pngcheck libtiff-tools giflib-tools python3-pil libavif-bin \
  libheif-examples libjxl-tools python3-distributed \
  imagemagick util-linux findutils python3

echo "== building velbrin-scan and the Python package (release)" >&2
cmake -S "$root" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELBRIN_WERROR=ON \
  -DVELBRIN_BUILD_GUI=OFF -DVELBRIN_BUILD_TESTS=OFF -DVELBRIN_BUILD_PYTHON=ON >/dev/null
cmake --build "$work/build" -j2 --target velbrin-scan velbrin_python >/dev/null
export PYTHONPATH=$work/build/python

corpus=$work/peers-corpus$suffix
echo "== the corpora in $corpus" >&2
/usr/bin/python3 "$root/bench/peers.py" corpus "$corpus" "${quick[@]}"

cpus=${BENCH_CPUS:-$(/usr/bin/python3 -c 'import os; print(",".join(map(str, sorted(os.sched_getaffinity(0))[-6:])))')}
commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)
rm -f "$work/peers-cache.sqlite"
/usr/bin/python3 "$root/bench/peers.py" run --scan "$work/build/velbrin-scan" --corpus "$corpus" \
  --cpus "$cpus" --runs "$runs" --out "$work/peers.md" --commit "$commit" \
  --dask-port "${BENCH_DASK_PORT:-8798}" --dask-logs "$work" "${docs[@]}" \
  ${BENCH_ONLY:+--only "$BENCH_ONLY"}
cat "$work/peers.md"
