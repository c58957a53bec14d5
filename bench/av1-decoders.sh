#!/usr/bin/env bash
# The two AV1 decoders libheif 1.15 offers, on damaged and on sound AVIF files: which damage each
# reports, and what each costs on one processor. velbrin-scan --strict decodes AV1 with aom, which
# checks the trailing bits of every tile; dav1d would take a third of its time.
#
#   1. Damage: three small AVIFs (avifenc 4:4:4 and 4:2:0, heif-enc), each damaged 65 ways (a bit
#      flipped at 5 places and at 20 random ones, runs of 4, 16 and 256 zero bytes and of 64
#      random bytes at 5 places, zero tails of 1 to 1000 bytes), decoded by `heif-convert -d aom`
#      and `heif-convert -d dav1d`; with the count each fails, that of
#      `velbrin-scan --formats=all --strict` under the classic and the thorough rules.
#   2. Time: 6 AVIFs of 2000 x 1500 (avifenc -s 8, 4:4:4) decoded by each on one processor
#      (dav1d's threads then share it), and `avifdec -j 1 --info`: one warm-up run each, then
#      BENCH_RUNS (default 5) runs taking turns, medians.
#
#   bench/av1-decoders.sh
#
# BENCH_DIR sets the work directory (default build-bench/ in the checkout): the release build and
# the files (kept for the next run); BENCH_CPU the processor to pin to (default the last one).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if [[ $# -gt 0 ]]; then
  echo "usage: bench/av1-decoders.sh" >&2
  exit 2
fi
runs=${BENCH_RUNS:-5}
work=${BENCH_DIR:-$root/build-bench}
cpu=${BENCH_CPU:-$(/usr/bin/python3 -c 'import os; print(max(os.sched_getaffinity(0)))')}

# shellcheck source=../scripts/ensure-packages.sh
source "$root/scripts/ensure-packages.sh"
velbrin_ensure_packages libheif-examples libavif-bin imagemagick util-linux python3

echo "== building velbrin-scan (release)" >&2
cmake -S "$root" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELBRIN_WERROR=ON \
  -DVELBRIN_BUILD_GUI=OFF -DVELBRIN_BUILD_TESTS=OFF -DVELBRIN_BUILD_PYTHON=OFF >/dev/null
cmake --build "$work/build" -j2 --target velbrin-scan >/dev/null

files=$work/av1-decoders
mkdir -p "$files/damaged" "$files/sound"
if [[ ! -f "$files/complete" ]]; then
  echo "== the files in $files" >&2
  /usr/bin/convert -seed 7 -size 100x75 plasma:fractal -resize '400x300!' -seed 7 \
    -attenuate 0.4 +noise Gaussian -depth 8 "$files/small.png"
  avifenc -s 8 -j 1 -y 444 "$files/small.png" "$files/a444.avif" >/dev/null
  avifenc -s 8 -j 1 -y 420 "$files/small.png" "$files/a420.avif" >/dev/null
  heif-enc -A -q 50 "$files/small.png" -o "$files/heif-enc.avif" >/dev/null
  /usr/bin/python3 - "$files" <<'PY'
import os, random, sys
files = sys.argv[1]
for name in ("a444", "a420", "heif-enc"):
    data = open(os.path.join(files, name + ".avif"), "rb").read()
    start = data.find(b"mdat") + 4  # the coded data: the file's last box
    size = len(data) - start
    def write(tag, damaged):
        open(os.path.join(files, "damaged", "%s-%s.avif" % (name, tag)), "wb").write(damaged)
    for k in (1, 2, 3, 4, 8, 16, 32, 64, 200, 1000):
        write("zero-tail-%d" % k, data[:-k] + bytes(k))
    rnd = random.Random(5)
    for percent in (10, 30, 50, 70, 90):
        at = start + size * percent // 100
        for run in (4, 16, 256):
            write("zeros-%d-at-%d" % (run, percent), data[:at] + bytes(run) + data[at + run:])
        noise = bytes(random.Random(percent).randrange(256) for _ in range(64))
        write("random-at-%d" % percent, data[:at] + noise + data[at + 64:])
        for bit in range(3):
            flipped = bytearray(data)
            flipped[at + bit * 7] ^= 1 << bit
            write("bit-%d-at-%d" % (bit, percent), bytes(flipped))
    for n in range(20):
        flipped = bytearray(data)
        flipped[start + rnd.randrange(size)] ^= 1 << rnd.randrange(8)
        write("bit-random-%d" % n, bytes(flipped))
PY
  /usr/bin/convert -seed 3 -size 500x375 plasma:fractal -resize '2000x1500!' -seed 3 \
    -attenuate 0.4 +noise Gaussian -depth 8 "$files/large.png"
  for i in 0 1 2 3 4 5; do
    avifenc -s 8 -j 1 "$files/large.png" "$files/sound/p$i.avif" >/dev/null
  done
  touch "$files/complete"
fi

echo "== damage: files each decoder fails, of $(find "$files/damaged" -type f | wc -l)"
for decoder in aom dav1d; do
  failed=0
  for f in "$files"/damaged/*.avif; do
    heif-convert --quiet -d "$decoder" "$f" "$files/out.y4m" >/dev/null 2>&1 || failed=$((failed + 1))
  done
  echo "heif-convert -d $decoder: $failed"
done
rm -f "$files/out.y4m"
for rules in classic thorough; do
  echo "velbrin-scan --strict --rules=$rules: $("$work/build/velbrin-scan" --no-progress \
    --formats=all --strict --rules=$rules "$files/damaged" 2>&1 | tail -n 1)"
done

echo "== time on processor $cpu: 6 AVIFs of 2000 x 1500, medians of $runs runs taking turns"
/usr/bin/python3 - "$cpu" "$runs" "$files/sound" <<'PY'
import os, statistics, subprocess, sys, time
cpu, runs, folder = sys.argv[1], int(sys.argv[2]), sys.argv[3]
avifs = sorted(os.path.join(folder, f) for f in os.listdir(folder))
out = os.path.join(folder, "..", "out.y4m")
def each(command):
    """`command FILE` for each file in turn, in one shell pinned to the processor."""
    return ["taskset", "-c", cpu, "/bin/sh", "-c",
            'for f in "$@"; do ' + command + ' >/dev/null 2>&1; done', "each"] + avifs
rows = [("heif-convert -d aom", each('heif-convert --quiet -d aom "$f" ' + out)),
        ("heif-convert -d dav1d", each('heif-convert --quiet -d dav1d "$f" ' + out)),
        ("avifdec -j 1 --info", each('avifdec -j 1 --info "$f"'))]
def timed(argv):
    start = time.perf_counter()
    subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start
for _, argv in rows:
    timed(argv)
times = {name: [] for name, _ in rows}
for _ in range(runs):
    for name, argv in rows:
        times[name].append(timed(argv))
for name, _ in rows:
    print("%-22s %.3f s" % (name, statistics.median(times[name])))
os.remove(out)
PY
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
