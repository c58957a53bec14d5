#!/usr/bin/env bash
# Times the WebP and TIFF readers of velbrin-scan --formats against the libraries' own tools on
# generated photographs, and prints one table with each command's peak memory: WebP against
# webpinfo (which walks the chunks, as the default check does) and dwebp (which decodes, as
# --strict does); TIFF against tiffinfo -D (which reads every strip) and tiff2rgba (which
# converts each picture to RGBA). One paired run: the commands take turns, on the same files.
#
#   bench/webp_tiff.sh           4 lossy and 2 lossless WebP photographs of 4000 x 3000, 2
#                                animations of 12 frames of 800 x 600, and 4000 x 3000 TIFF
#                                photographs: 2 LZW, 2 Deflate, 2 uncompressed, and 1 of 4 pages
#   bench/webp_tiff.sh --quick   the same at 1600 x 1200, one file of each kind
#
# BENCH_RUNS sets the timed runs per command (default 3, after one warm-up run); BENCH_DIR the
# work directory (default build-bench/ in the checkout, shared with bench/run.sh): the release
# build, the corpus (kept for the next run) and webp_tiff.md.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
each=2 width=4000 height=3000
if [[ "${1:-}" == "--quick" ]]; then
  each=1 width=1600 height=1200
elif [[ $# -gt 0 ]]; then
  echo "usage: bench/webp_tiff.sh [--quick]" >&2
  exit 2
fi
runs=${BENCH_RUNS:-3}
work=${BENCH_DIR:-$root/build-bench}

# shellcheck source=../scripts/ensure-packages.sh
source "$root/scripts/ensure-packages.sh"
velbrin_ensure_packages webp libtiff-tools imagemagick hyperfine time python3

echo "== building velbrin-scan (release)" >&2
cmake -S "$root" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVELBRIN_BUILD_GUI=OFF -DVELBRIN_BUILD_TESTS=OFF >/dev/null
cmake --build "$work/build" -j2 --target velbrin-scan >/dev/null
scan=$work/build/velbrin-scan

corpus=$work/webp-tiff-${each}x${width}x${height}
if [[ ! -f "$corpus/complete" ]]; then
  echo "== generating the corpus in $corpus" >&2
  rm -rf "$corpus"
  mkdir -p "$corpus/source" "$corpus/webp" "$corpus/tiff"
  # Photographs: seeded plasma fractals with Gaussian noise, as detailed as a photograph.
  photo() {
    /usr/bin/convert -seed "$1" -size "$((width / 4))x$((height / 4))" plasma:fractal \
      -resize "${width}x${height}!" -seed "$1" -attenuate 0.4 +noise Gaussian "$2"
  }
  for ((i = 1; i <= 2 * each; i++)); do
    photo "$i" "$corpus/source/photo$i.png"
    /usr/bin/cwebp -quiet -q 80 "$corpus/source/photo$i.png" -o "$corpus/webp/lossy$i.webp"
  done
  for ((i = 1; i <= each; i++)); do
    /usr/bin/cwebp -quiet -lossless -z 1 "$corpus/source/photo$i.png" \
      -o "$corpus/webp/lossless$i.webp"
    frames=()
    for ((f = 1; f <= 12; f++)); do
      /usr/bin/convert -seed "$((i * 100 + f))" -size 200x150 plasma:fractal -resize '800x600!' \
        "$corpus/source/frame$i-$f.png"
      frames+=("$corpus/source/frame$i-$f.png")
    done
    /usr/bin/img2webp -q 80 -lossy -d 100 "${frames[@]}" -o "$corpus/webp/anim$i.webp" >/dev/null
    /usr/bin/convert "$corpus/source/photo$i.png" -compress LZW "$corpus/tiff/lzw$i.tif"
    /usr/bin/convert "$corpus/source/photo$i.png" -compress Zip "$corpus/tiff/deflate$i.tif"
    /usr/bin/convert "$corpus/source/photo$i.png" -compress None "$corpus/tiff/plain$i.tif"
  done
  /usr/bin/convert "$corpus"/source/photo[1-4].png "$corpus"/source/photo1.png \
    -compress LZW "$corpus/tiff/pages.tif" 2>/dev/null ||
    /usr/bin/convert "$corpus/source/photo1.png" "$corpus/source/photo1.png" -compress LZW \
      "$corpus/tiff/pages.tif"
  rm -rf "$corpus/source"
  touch "$corpus/complete"
fi

stills=("$corpus"/webp/lossy*.webp "$corpus"/webp/lossless*.webp)
anims=("$corpus"/webp/anim*.webp)
tiffs=("$corpus"/tiff/*.tif)
results=$work/webp_tiff.md
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Peak resident memory (KiB) of one run of a command.
peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }

# The tools that take one file a run, over every file given.
cat >"$tmp/each" <<'SH'
#!/usr/bin/env bash
# each TOOL ARGS... -- FILES: runs TOOL ARGS FILE for every file; {} in ARGS stands for the file.
tool=()
while [[ "$1" != "--" ]]; do tool+=("$1"); shift; done
shift
status=0
for f in "$@"; do
  "${tool[@]/\{\}/$f}" >/dev/null 2>&1 || status=1
done
exit $status
SH
chmod +x "$tmp/each"

{
  echo "Load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo
  echo "WebP: ${#stills[@]} stills, ${#anims[@]} animations, $(du -shc "${stills[@]}" "${anims[@]}" | tail -1 | cut -f1); TIFF: ${#tiffs[@]} files, $(du -shc "${tiffs[@]}" | tail -1 | cut -f1)"
  echo
  echo "| command | mean (s) | min (s) | peak memory |"
  echo "|---|---|---|---|"
} >"$results"

row() {
  local name=$1
  shift
  hyperfine -N --style none --warmup 1 --runs "$runs" -i --export-json "$tmp/h.json" -- \
    "$(printf '%q ' "$@")" >/dev/null 2>&1
  read -r mean min < <(python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["results"][0]; print("%.2f %.2f" % (r["mean"], r["min"]))' "$tmp/h.json")
  local memory
  memory=$(peak "$@")
  echo "| $name | $mean | $min | $((memory / 1024)) MiB |" >>"$results"
  echo "$name: $mean s, $((memory / 1024)) MiB" >&2
}

echo "== timing (load average $(cut -d' ' -f1-3 /proc/loadavg))" >&2
row "velbrin-scan --formats=webp -j 1, stills" "$scan" --formats=webp -j 1 -q --no-progress \
  "${stills[@]}"
row "webpinfo -quiet, stills" /usr/bin/webpinfo -quiet "${stills[@]}"
row "velbrin-scan --formats=webp --strict -j 1, stills" "$scan" --formats=webp --strict -j 1 -q \
  --no-progress "${stills[@]}"
row "dwebp (each file), stills" "$tmp/each" /usr/bin/dwebp -quiet {} -- "${stills[@]}"
row "velbrin-scan --formats=webp --strict -j 1, animations" "$scan" --formats=webp --strict -j 1 \
  -q --no-progress "${anims[@]}"
row "webpinfo -quiet, animations" /usr/bin/webpinfo -quiet "${anims[@]}"
row "velbrin-scan --formats=tiff -j 1" "$scan" --formats=tiff -j 1 -q --no-progress "${tiffs[@]}"
row "tiffinfo -D (each file)" "$tmp/each" /usr/bin/tiffinfo -D {} -- "${tiffs[@]}"
# tiff2rgba cannot write its TIFF to /dev/null (it seeks back to write the directory).
row "tiff2rgba (each file)" "$tmp/each" /usr/bin/tiff2rgba {} "$tmp/rgba.tif" -- "${tiffs[@]}"
row "velbrin-scan --formats=tiff" "$scan" --formats=tiff -q --no-progress "${tiffs[@]}"
echo >>"$results"
echo "Load average after: $(cut -d' ' -f1-3 /proc/loadavg)" >>"$results"
cat "$results"
