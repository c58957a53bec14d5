#!/usr/bin/env bash
# Times the camera RAW and JPEG 2000 readers of velbrin-scan --formats against the tools people
# decode those files with, on one processor, and prints one table: the real Canon EOS 30D CR2 of
# Debian's rawtran-doc (and a DNG of its sensor data) against dcraw -d, JPEG 2000 files written
# by opj_compress (lossless, lossy, tiled) and glymur's nemo.jp2 against opj_decompress with one
# thread. Each pair of commands runs in turn, round after round, pinned to the same processor
# (taskset), so that the load of a shared machine falls on both alike; the table gives medians
# of wall and processor time, the processor time per megapixel and the peak memory.
#
#   bench/raw-jp2.sh           4 copies of each file; JPEG 2000 pictures of 4000 x 3000
#   bench/raw-jp2.sh --quick   1 copy; JPEG 2000 pictures of 1600 x 1200
#
# BENCH_RUNS sets the rounds (default 5, after one warm-up round); BENCH_CPU the processor
# (default the last one); BENCH_DIR the work directory (default build-bench/ in the checkout,
# shared with the other benchmarks).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
copies=4 width=4000 height=3000
if [[ "${1:-}" == "--quick" ]]; then
  copies=1 width=1600 height=1200
elif [[ $# -gt 0 ]]; then
  echo "usage: bench/raw-jp2.sh [--quick]" >&2
  exit 2
fi
runs=${BENCH_RUNS:-5}
cpu=${BENCH_CPU:-$(($(nproc) - 1))}
work=${BENCH_DIR:-$root/build-bench}

# shellcheck source=../scripts/ensure-packages.sh
source "$root/scripts/ensure-packages.sh"
velbrin_ensure_packages dcraw libopenjp2-tools rawtran-doc python3-glymur imagemagick time python3

echo "== building velbrin-scan (release)" >&2
cmake -S "$root" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVELBRIN_BUILD_GUI=OFF -DVELBRIN_BUILD_TESTS=OFF >/dev/null
cmake --build "$work/build" -j2 --target velbrin-scan >/dev/null
scan=$work/build/velbrin-scan

corpus=$work/raw-jp2-${copies}x${width}x${height}
if [[ ! -f "$corpus/complete" ]]; then
  echo "== generating the corpus in $corpus" >&2
  rm -rf "$corpus"
  mkdir -p "$corpus"/{cr2,jp2-lossless,jp2-lossy,jp2-tiled,nemo}
  /usr/bin/convert -seed 1 -size "$((width / 4))x$((height / 4))" plasma:fractal \
    -resize "${width}x${height}!" -seed 1 -attenuate 0.4 +noise Gaussian -depth 8 \
    "$corpus/source.ppm"
  opj_compress -i "$corpus/source.ppm" -o "$corpus/lossless.jp2" >/dev/null
  opj_compress -i "$corpus/source.ppm" -o "$corpus/lossy.jp2" -r 20 -I >/dev/null
  opj_compress -i "$corpus/source.ppm" -o "$corpus/tiled.j2k" -t 512,512 -SOP -EPH >/dev/null
  rm "$corpus/source.ppm"
  for ((i = 1; i <= copies; i++)); do
    cp /usr/share/doc/rawtran/IMG_5952.CR2 "$corpus/cr2/IMG_$i.CR2"
    cp "$corpus/lossless.jp2" "$corpus/jp2-lossless/$i.jp2"
    cp "$corpus/lossy.jp2" "$corpus/jp2-lossy/$i.jp2"
    cp "$corpus/tiled.j2k" "$corpus/jp2-tiled/$i.j2k"
    cp /usr/lib/python3/dist-packages/glymur/data/nemo.jp2 "$corpus/nemo/$i.jp2"
  done
  touch "$corpus/complete"
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export TMPDIR=$tmp
# The reference tools, each file in turn, their pictures written to a file that is thrown away.
cat >"$tmp/each" <<'SH'
#!/usr/bin/env bash
tool=$1; shift
status=0
for f in "$@"; do
  case "$tool" in
    dcraw) dcraw -d -c "$f" >/dev/null || status=1 ;;
    opj_decompress) opj_decompress -threads 1 -i "$f" -o "$TMPDIR/out.ppm" >/dev/null || status=1 ;;
  esac
done
exit $status
SH
chmod +x "$tmp/each"

# Paired rounds: every command of a group once a round, in turn, each under /usr/bin/time.
cat >"$tmp/paired.py" <<'PY'
import json, statistics, subprocess, sys
cpu, runs, megapixels = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
commands = json.loads(sys.argv[4])
samples = {name: [] for name, _ in commands}
for round_ in range(runs + 1):
    order = commands if round_ % 2 == 0 else list(reversed(commands))
    for name, argv in order:
        out = subprocess.run(["taskset", "-c", cpu, "/usr/bin/time", "-f", "%e %U %S %M"] + argv,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        wall, user, system, rss = out.stderr.strip().splitlines()[-1].split()
        if round_ > 0:  # the first round warms the caches
            samples[name].append((float(wall), float(user) + float(system), int(rss)))
for name, _ in commands:
    s = samples[name]
    wall = statistics.median(x[0] for x in s)
    cpu_time = statistics.median(x[1] for x in s)
    peak = max(x[2] for x in s)
    print(f"| {name} | {wall:.2f} | {cpu_time:.2f} | {cpu_time * 1000 / megapixels:.0f} | "
          f"{peak // 1024} MiB |")
PY

results=$work/raw-jp2.md
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
{
  echo "One processor (taskset -c $cpu), $runs paired rounds after a warm-up round; medians."
  echo "Load average before: $load_before."
  echo
  echo "| command | wall (s) | processor (s) | per megapixel (ms) | peak memory |"
  echo "|---|---|---|---|---|"
} >"$results"

group() {
  local megapixels=$1
  shift
  python3 "$tmp/paired.py" "$cpu" "$runs" "$megapixels" "$1" | tee -a "$results" >&2
}
json() { python3 -c 'import json,sys; a=sys.argv[1:]; print(json.dumps([[a[i], a[i+1].split("\x1f")] for i in range(0, len(a), 2)]))' "$@"; }
join() { local IFS=$'\x1f'; echo "$*"; }

v=("$scan" -j 1 -q --no-progress)
# The CR2's sensor: 3596 x 2360 pixels.
sensor=$(python3 -c "print($copies * 3596 * 2360 / 1e6)")
cr2s=("$corpus"/cr2/*.CR2)
echo "== CR2 (load average $(cut -d' ' -f1-3 /proc/loadavg))" >&2
group "$sensor" "$(json "velbrin-scan --formats=raw, $copies CR2" "$(join "${v[@]}" --formats=raw "${cr2s[@]}")" \
  "dcraw -d (each file)" "$(join "$tmp/each" dcraw "${cr2s[@]}")")"
pictures=$(python3 -c "print($copies * $width * $height / 1e6)")
for kind in lossless lossy tiled; do
  files=("$corpus/jp2-$kind"/*)
  echo "== JPEG 2000, $kind (load average $(cut -d' ' -f1-3 /proc/loadavg))" >&2
  group "$pictures" "$(json "velbrin-scan --formats=jp2, $copies $kind" "$(join "${v[@]}" --formats=jp2 "${files[@]}")" \
    "opj_decompress -threads 1 (each file)" "$(join "$tmp/each" opj_decompress "${files[@]}")")"
done
nemo=$(python3 -c "print($copies * 2592 * 1456 / 1e6)")
files=("$corpus"/nemo/*)
group "$nemo" "$(json "velbrin-scan --formats=jp2, $copies nemo.jp2" "$(join "${v[@]}" --formats=jp2 "${files[@]}")" \
  "opj_decompress -threads 1 (each file)" "$(join "$tmp/each" opj_decompress "${files[@]}")")"
echo >>"$results"
echo "Load average after: $(cut -d' ' -f1-3 /proc/loadavg)." >>"$results"
cat "$results"
