#!/usr/bin/env bash
# Times the HEIF, AVIF and JPEG XL readers of velbrin-scan --formats against the libraries' own
# tools on generated photographs, each with its peak memory, and prints one table: HEIC against
# heif-info (the container alone) and heif-convert (the whole decode), AVIF against avifdec, JPEG
# XL against djxl; then a mixed folder of all three at -j 1 and -j 2, whose peak memory is what
# the shared decode budget keeps bounded.
#
#   bench/heif-jxl.sh           4 photographs of 4000 x 3000 in each format
#   bench/heif-jxl.sh --quick   2 photographs of 1600 x 1200
#
# BENCH_RUNS sets the timed runs per command (default 3, after one warm-up run); BENCH_DIR the
# work directory (default build-bench/ in the checkout, shared with the other benchmarks).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
photos=4 width=4000 height=3000
if [[ "${1:-}" == "--quick" ]]; then
  photos=2 width=1600 height=1200
elif [[ $# -gt 0 ]]; then
  echo "usage: bench/heif-jxl.sh [--quick]" >&2
  exit 2
fi
runs=${BENCH_RUNS:-3}
work=${BENCH_DIR:-$root/build-bench}

# shellcheck source=../scripts/ensure-packages.sh
source "$root/scripts/ensure-packages.sh"
velbrin_ensure_packages libheif-examples libavif-bin libjxl-tools imagemagick hyperfine time python3

echo "== building velbrin-scan (release)" >&2
cmake -S "$root" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVELBRIN_BUILD_GUI=OFF -DVELBRIN_BUILD_TESTS=OFF >/dev/null
cmake --build "$work/build" -j2 --target velbrin-scan >/dev/null
scan=$work/build/velbrin-scan

corpus=$work/heif-jxl-${photos}x${width}x${height}
if [[ ! -f "$corpus/complete" ]]; then
  echo "== generating the corpus in $corpus" >&2
  rm -rf "$corpus"
  mkdir -p "$corpus/src" "$corpus/heic" "$corpus/avif" "$corpus/jxl" "$corpus/mixed"
  for ((i = 1; i <= photos; i++)); do
    name=$(printf 'photo%02d' "$i")
    /usr/bin/convert -seed "$i" -size "$((width / 4))x$((height / 4))" plasma:fractal \
      -resize "${width}x${height}!" -seed "$i" -attenuate 0.4 +noise Gaussian -depth 8 \
      "$corpus/src/$name.png"
    heif-enc -q 60 "$corpus/src/$name.png" -o "$corpus/heic/$name.heic" >/dev/null
    avifenc -s 8 -j 1 "$corpus/src/$name.png" "$corpus/avif/$name.avif" >/dev/null
    cjxl -e 3 -d 1 "$corpus/src/$name.png" "$corpus/jxl/$name.jxl" >/dev/null 2>&1
    cp "$corpus/heic/$name.heic" "$corpus/avif/$name.avif" "$corpus/jxl/$name.jxl" "$corpus/mixed/"
  done
  rm -rf "$corpus/src"
  touch "$corpus/complete"
fi

heics=("$corpus"/heic/*.heic)
avifs=("$corpus"/avif/*.avif)
jxls=("$corpus"/jxl/*.jxl)
megapixels=$(python3 -c "print(round($photos * $width * $height / 1e6, 1))")
results=$work/heif-jxl.md
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

usage() { /usr/bin/time -f '%M %U %S' "$@" 2>&1 >/dev/null | tail -1; }

# The reference tools, each file in turn.
cat >"$tmp/each" <<'SH'
#!/usr/bin/env bash
tool=$1; shift
status=0
for f in "$@"; do
  case "$tool" in
    heif-info) heif-info "$f" >/dev/null || status=1 ;;
    heif-convert) heif-convert "$f" "$TMPDIR/out.y4m" >/dev/null || status=1 ;;
    avifdec) avifdec -j 1 "$f" "$TMPDIR/out.y4m" >/dev/null || status=1 ;;
    djxl) djxl "$f" "$TMPDIR/out.ppm" --num_threads=0 >/dev/null 2>&1 || status=1 ;;
  esac
done
exit $status
SH
chmod +x "$tmp/each"
export TMPDIR=$tmp

{
  echo "$photos photographs of $width x $height in each format ($megapixels megapixels in all);"
  echo "processor time per megapixel is the one run's user + system time over $megapixels."
  echo
  echo "| command | mean (s) | processor time (s) | per megapixel (ms) | peak memory |"
  echo "|---|---|---|---|---|"
} >"$results"

row() {
  local name=$1
  shift
  hyperfine -N --style none --warmup 1 --runs "$runs" -i --export-json "$tmp/h.json" -- \
    "$(printf '%q ' "$@")" >/dev/null 2>&1
  local mean memory user system cpu per
  mean=$(python3 -c 'import json,sys; print("%.2f" % json.load(open(sys.argv[1]))["results"][0]["mean"])' "$tmp/h.json")
  read -r memory user system < <(usage "$@")
  cpu=$(python3 -c 'import sys; print("%.2f" % (float(sys.argv[1]) + float(sys.argv[2])))' "$user" "$system")
  per=$(python3 -c "print('%.0f' % ($cpu * 1000 / $megapixels))")
  echo "| $name | $mean | $cpu | $per | $((memory / 1024)) MiB |" >>"$results"
  echo "$name: $mean s, $cpu s of processor time, $((memory / 1024)) MiB" >&2
}

echo "== timing (load average $(cut -d' ' -f1-3 /proc/loadavg))" >&2
v=("$scan" -j 1 -q --no-progress)
row "velbrin-scan --formats=heif" "${v[@]}" --formats=heif "${heics[@]}"
row "velbrin-scan --formats=heif --strict" "${v[@]}" --formats=heif --strict "${heics[@]}"
row "heif-info (each file)" "$tmp/each" heif-info "${heics[@]}"
row "heif-convert (each file)" "$tmp/each" heif-convert "${heics[@]}"
row "velbrin-scan --formats=avif" "${v[@]}" --formats=avif "${avifs[@]}"
row "velbrin-scan --formats=avif --strict" "${v[@]}" --formats=avif --strict "${avifs[@]}"
row "avifdec -j 1 (each file)" "$tmp/each" avifdec "${avifs[@]}"
row "velbrin-scan --formats=jxl" "${v[@]}" --formats=jxl "${jxls[@]}"
row "djxl, one thread (each file)" "$tmp/each" djxl "${jxls[@]}"
row "velbrin-scan --formats=all --strict, mixed folder, -j 1" "$scan" -j 1 -q --no-progress \
  --formats=all --strict "$corpus/mixed"
row "velbrin-scan --formats=all --strict, mixed folder, -j 2" "$scan" -j 2 -q --no-progress \
  --formats=all --strict "$corpus/mixed"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)" >>"$results"
cat "$results"
