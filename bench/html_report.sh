#!/usr/bin/env bash
# What the HTML report costs a scan: velbrin-scan --formats=all -r against the same scan with
# --html=FILE, on a folder of photographs of every kind that gets a thumbnail (JPEG, PNG, WebP,
# TIFF, GIF) of which 1 % are cut (a PNG and a WebP, whose thumbnails are the dearest to make:
# the PNG's rows unfiltered at full size, the WebP decoded scaled). The two scans run in turn,
# one after the other, and the table gives the median of each and the overhead.
#
#   bench/html_report.sh           200 pictures of 2400 x 1600, 40 of each kind
#   bench/html_report.sh --quick   50 pictures of 1200 x 800
#
# BENCH_RUNS sets the runs of each scan (default 11, after one warm-up run of each); BENCH_CPUS
# the processors they are pinned to (taskset, default 0,1) and BENCH_JOBS their worker threads
# (default 2); BENCH_DIR the work directory (default build-bench/ in the checkout, shared with
# bench/run.sh): the release build, the corpus (kept for the next run) and html_report.md.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
each=40 width=2400 height=1600
if [[ "${1:-}" == "--quick" ]]; then
  each=10 width=1200 height=800
elif [[ $# -gt 0 ]]; then
  echo "usage: bench/html_report.sh [--quick]" >&2
  exit 2
fi
runs=${BENCH_RUNS:-11}
cpus=${BENCH_CPUS:-0,1}
jobs=${BENCH_JOBS:-2}
work=${BENCH_DIR:-$root/build-bench}

# shellcheck source=../scripts/ensure-packages.sh
source "$root/scripts/ensure-packages.sh"
velbrin_ensure_packages imagemagick python3

echo "== building velbrin-scan (release)" >&2
cmake -S "$root" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVELBRIN_BUILD_GUI=OFF -DVELBRIN_BUILD_TESTS=OFF -DVELBRIN_BUILD_PYTHON=OFF >/dev/null
cmake --build "$work/build" -j2 --target velbrin-scan >/dev/null
scan=$work/build/velbrin-scan

corpus=$work/html-report-${each}x${width}x${height}
if [[ ! -f "$corpus/complete" ]]; then
  echo "== generating the corpus in $corpus" >&2
  rm -rf "$corpus"
  mkdir -p "$corpus/pictures"
  # Photographs: seeded plasma fractals with Gaussian noise, written by ImageMagick with its
  # default settings for each kind (TIFF with LZW, as cameras and scanners write it).
  for ((i = 1; i <= each; i++)); do
    base=$corpus/pictures/$(printf 'photo%03d' "$i")
    /usr/bin/convert -seed "$i" -size "$((width / 4))x$((height / 4))" plasma:fractal \
      -resize "${width}x${height}!" -seed "$i" -attenuate 0.4 +noise Gaussian -depth 8 \
      "$base.png"
    /usr/bin/convert "$base.png" -quality 90 "$base.jpg"
    /usr/bin/convert "$base.png" -quality 85 "$base.webp"
    /usr/bin/convert "$base.png" -compress lzw "$base.tif"
    /usr/bin/convert "$base.png" -resize 50% -colors 256 "$base.gif"
  done
  # 1 % of the files cut at 60 % of their bytes, PNG first.
  cuts=$(((each * 5 + 99) / 100))
  for f in $(ls "$corpus"/pictures/*.png | head -n "$(((cuts + 1) / 2))") \
    $(ls "$corpus"/pictures/*.webp | head -n "$((cuts / 2))"); do
    truncate -s "$(($(stat -c %s "$f") * 6 / 10))" "$f"
  done
  touch "$corpus/complete"
fi

results=$work/html_report.md
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
files=$(ls "$corpus/pictures" | wc -l)

# One run's wall time in seconds.
timed() {
  local start end
  start=$(date +%s%N)
  taskset -c "$cpus" "$@" >/dev/null 2>&1 || true
  end=$(date +%s%N)
  awk -v ns="$((end - start))" 'BEGIN { printf "%.4f\n", ns / 1e9 }'
}

without=() with=()
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
timed "$scan" --formats=all -r -q --no-progress -j "$jobs" "$corpus/pictures" >/dev/null
timed "$scan" --formats=all -r -q --no-progress -j "$jobs" --html="$tmp/r.html" \
  "$corpus/pictures" >/dev/null
for ((r = 0; r < runs; r++)); do
  without+=("$(timed "$scan" --formats=all -r -q --no-progress -j "$jobs" "$corpus/pictures")")
  with+=("$(timed "$scan" --formats=all -r -q --no-progress -j "$jobs" --html="$tmp/r.html" \
    "$corpus/pictures")")
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
failed=$("$scan" --formats=all -r --no-progress "$corpus/pictures" | grep -c . || true)

python3 - "$results" "$files" "$((failed - 1))" "$jobs" "$cpus" "$load_before" "$load_after" \
  "${without[*]}" "${with[*]}" "$(du -sh "$corpus/pictures" | cut -f1)" \
  "$(stat -c %s "$tmp/r.html")" <<'PY'
import statistics, sys
path, files, failed, jobs, cpus, before, after, without, with_, size, page = sys.argv[1:]
a = [float(x) for x in without.split()]
b = [float(x) for x in with_.split()]
ma, mb = statistics.median(a), statistics.median(b)
text = (f"{files} files ({size}), {failed} of them cut; velbrin-scan --formats=all -r -j {jobs}, "
        f"pinned to processors {cpus}; {len(a)} runs of each in turn. Load average before "
        f"{before}, after {after}.\n\n"
        "| scan | median (s) | min (s) | max (s) |\n|---|---|---|---|\n"
        f"| without --html | {ma:.3f} | {min(a):.3f} | {max(a):.3f} |\n"
        f"| with --html | {mb:.3f} | {min(b):.3f} | {max(b):.3f} |\n\n"
        f"Overhead of the report: {100 * (mb - ma) / ma:+.1f} % (page: {int(page) // 1024} KiB).\n")
open(path, "w").write(text)
print(text)
PY
