#!/usr/bin/env bash
# What the thorough rules cost against the classic ones: velbrin-scan on the benchmark's
# photographs (bench/corpus.sh: 12 of 4000 x 3000, baseline and progressive) and on 20,000
# small JPEGs (160 x 120, 20 pictures in 1,000 copies each), pinned to one processor with one
# worker, the two rule sets run in turn ROUNDS times (paired, alternating), medians printed.
#
# Usage: bench/rules.sh [BUILD] [ROUNDS]   (default: build-bench, 15 rounds)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
rounds=${2:-15}
work=${VELBRIN_BENCH_WORK:-/tmp/velbrin-bench}
cpu=${VELBRIN_BENCH_CPU:-3}
# shellcheck source=../scripts/ensure-packages.sh
source "$root/scripts/ensure-packages.sh"
velbrin_ensure_packages imagemagick libjpeg-turbo-progs python3
# shellcheck source=corpus.sh
source "$root/bench/corpus.sh"
if [[ ! -x $build/velbrin-scan ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target velbrin-scan >/dev/null
fi
corpus=$(velbrin_photo_corpus "$work" 12 4000 3000)
small=$work/small-20000
if [[ ! -f $small.complete ]]; then
  rm -rf "$small" && mkdir -p "$small"
  for ((i = 1; i <= 20; i++)); do
    /usr/bin/convert -seed "$i" -size 40x30 plasma:fractal -resize '160x120!' -seed "$i" \
      -attenuate 0.4 +noise Gaussian -quality 90 "$small/s$i.jpg"
    for ((j = 1; j < 1000; j++)); do cp "$small/s$i.jpg" "$small/s${i}_$j.jpg"; done
  done
  touch "$small.complete"  # beside the folder: the thorough rules would list it
fi
echo "== load: $(uptime)"
python3 - "$build/velbrin-scan" "$cpu" "$rounds" "$corpus/baseline" "$corpus/progressive" \
  "$small" <<'PY'
import statistics, subprocess, sys, time
scan, cpu, rounds, folders = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4:]
for folder in folders:
    times = {"classic": [], "thorough": []}
    for _ in range(2):  # warm the page cache
        for rules in times:
            subprocess.run(["taskset", "-c", cpu, scan, "-q", "-j1", "--rules=" + rules, folder],
                           stdout=subprocess.DEVNULL)
    for _ in range(rounds):
        for rules in times:
            start = time.perf_counter()
            subprocess.run(["taskset", "-c", cpu, scan, "-q", "-j1", "--rules=" + rules, folder],
                           stdout=subprocess.DEVNULL)
            times[rules].append(time.perf_counter() - start)
    c, t = statistics.median(times["classic"]), statistics.median(times["thorough"])
    print("%-60s classic %.3f s  thorough %.3f s  (%+.1f %%)" % (folder, c, t, (t / c - 1) * 100))
PY
