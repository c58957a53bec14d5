#!/usr/bin/env bash
# Times rescans with velbrin-scan's verdict cache against scans without it and against listing
# the same tree, measures the cache's size per entry, and times opening a large cache.
#
#   bench/cache.sh           100,000 small files, and the 12-megapixel corpus of bench/run.sh;
#                            caches of 100,000 and 1,000,000 entries opened
#   bench/cache.sh --quick   10,000 small files, and the small corpus; 10,000 and 100,000 entries
#
# Three ways of scanning each set: without the cache; the first run with an empty cache (which
# tests every file and stores the verdicts); a rescan with the cache warm. The small files are
# also listed with `find DIR -type f`, the floor a rescan can hope for. The operating system's
# page cache is warm for all of them (hyperfine's warm-up run), so the figures compare the cache's
# work, not the disk's. The large caches are filled through the cache's own interface
# (velbrin_cache_bench) and kept in the work directory for the next run. BENCH_RUNS sets the
# timed runs (default 3); BENCH_DIR the work directory (default build-bench/), shared with
# bench/run.sh; BENCH_CPUS a processor list for taskset (say 0,1: the scans without the cache
# use every processor they may, so their time, and the speed-up, depends on how many there are).
# The table goes to cache-results.md there.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
small=100000 count=8 width=4000 height=3000 entries=(100000 1000000)
if [[ "${1:-}" == "--quick" ]]; then
  small=10000 count=2 width=1600 height=1200 entries=(10000 100000)
elif [[ $# -gt 0 ]]; then
  echo "usage: bench/cache.sh [--quick]" >&2
  exit 2
fi
runs=${BENCH_RUNS:-3}
work=${BENCH_DIR:-$root/build-bench}
pin=()
[[ -n "${BENCH_CPUS:-}" ]] && pin=(taskset -c "$BENCH_CPUS")

# shellcheck source=../scripts/ensure-packages.sh
source "$root/scripts/ensure-packages.sh"
velbrin_ensure_packages imagemagick libjpeg-turbo-progs hyperfine sqlite3 python3

echo "== building velbrin-scan (release)" >&2
cmake -S "$root" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELBRIN_WERROR=ON \
  -DVELBRIN_BUILD_GUI=OFF -DVELBRIN_BUILD_TESTS=OFF >/dev/null
cmake --build "$work/build" -j2 --target velbrin-scan velbrin_cache_bench >/dev/null
scan=$work/build/velbrin-scan
helper=$work/build/bench/velbrin_cache_bench

# shellcheck source=corpus.sh
source "$root/bench/corpus.sh"
photos=$(velbrin_photo_corpus "$work" "$count" "$width" "$height")

# Small files: 1,000 a folder, each one of four small pictures (a 64 x 48 photograph-like JPEG,
# the same made progressive, a copy cut at 60 %, a 32 x 32 bitmap), about 2.5 kB on average.
smallfiles=$work/small-$small
if [[ ! -f "$smallfiles/complete" ]]; then
  echo "== generating $small small files in $smallfiles" >&2
  rm -rf "$smallfiles"
  mkdir -p "$smallfiles"
  /usr/bin/convert -seed 7 -size 64x48 plasma:fractal -attenuate 0.4 +noise Gaussian \
    -quality 85 "$smallfiles/a.jpg"
  /usr/bin/jpegtran -progressive -outfile "$smallfiles/b.jpg" "$smallfiles/a.jpg"
  head -c "$(($(stat -c %s "$smallfiles/a.jpg") * 60 / 100))" "$smallfiles/a.jpg" >"$smallfiles/c.jpg"
  /usr/bin/convert -size 32x32 xc:teal "BMP3:$smallfiles/d.bmp"
  /usr/bin/python3 - "$smallfiles" "$small" <<'PY'
import os, sys
top, total = sys.argv[1], int(sys.argv[2])
sources = [open(os.path.join(top, n), "rb").read() for n in ("a.jpg", "b.jpg", "c.jpg", "d.bmp")]
for i in range(total):
    folder = os.path.join(top, "tree", f"{i // 1000:03d}")
    if i % 1000 == 0:
        os.makedirs(folder)
    kind = i % 4
    with open(os.path.join(folder, f"p{i:06d}.{'bmp' if kind == 3 else 'jpg'}"), "wb") as out:
        out.write(sources[kind])
PY
  touch "$smallfiles/complete"
fi
# A verdict is stored only for a file last changed more than a second before it was stamped.
sleep 2

results=$work/cache-results
rm -rf "$results"
mkdir -p "$results"
cache=$results/verdicts.sqlite
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for set in small photos; do
  dir=$([[ $set == small ]] && echo "$smallfiles/tree" || echo "$photos")
  echo "== $set: without the cache" >&2
  "${pin[@]}" hyperfine --style basic --warmup 1 --runs "$runs" --ignore-failure \
    --export-json "$results/$set-none.json" "$scan -r --no-progress $dir" >&2
  echo "== $set: the first run, filling an empty cache" >&2
  "${pin[@]}" hyperfine --style basic --runs "$runs" --ignore-failure \
    --prepare "rm -f $cache $cache-wal $cache-shm" \
    --export-json "$results/$set-cold.json" "$scan -r --no-progress --cache=$cache $dir" >&2
  echo "== $set: a rescan with the cache warm" >&2
  "${pin[@]}" hyperfine --style basic --warmup 1 --runs "$runs" --ignore-failure \
    --export-json "$results/$set-warm.json" "$scan -r --no-progress --cache=$cache $dir" >&2
  if [[ $set == small ]]; then
    echo "== $set: listing the tree with find" >&2
    "${pin[@]}" hyperfine --style basic --warmup 1 --runs "$runs" \
      --export-json "$results/$set-find.json" "find $dir -type f" >&2
  fi
  # The same output with the cache as without.
  "$scan" -r -v --no-progress "$dir" >"$results/$set-none.out" || true
  "$scan" -r -v --no-progress --cache="$cache" --stats "$dir" >"$results/$set-warm.out" \
    2>"$results/$set-warm.stats" || true
  cmp -s "$results/$set-none.out" "$results/$set-warm.out" && echo same >"$results/$set-same" \
    || echo DIFFERENT >"$results/$set-same"
  # The cache's size: every page of the file, after the write-ahead log went back into it.
  sqlite3 "$cache" "PRAGMA wal_checkpoint(TRUNCATE);" >/dev/null
  sqlite3 "$cache" "SELECT count(*), avg(length(path)), (SELECT page_count FROM pragma_page_count) *
    (SELECT page_size FROM pragma_page_size) FROM verdicts;" >"$results/$set-size"
done

# Opening a cache of many entries: the median of 11 openings (after one that reads the file into
# the page cache), and for comparison the median of 3 that check every page.
for n in "${entries[@]}"; do
  big=$work/cache-open-$n.sqlite
  if [[ ! -f "$big.complete" ]]; then
    echo "== filling a cache of $n entries" >&2
    rm -f "$big" "$big-wal" "$big-shm"
    "$helper" fill "$big" "$n"
    touch "$big.complete"
  fi
  "$helper" open "$big" 1 >/dev/null
  "$helper" open "$big" 11 >"$results/open-$n"
  "$helper" check "$big" 3 >"$results/check-$n"
  stat -c %s "$big" >"$results/bytes-$n"
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

/usr/bin/python3 - "$results" "$load_before" "$load_after" "$small" "${BENCH_CPUS:-}" \
  "${entries[@]}" <<'PY' | tee "$work/cache-results.md"
import datetime, json, os, sys
results, load_before, load_after, small, cpus = sys.argv[1:6]
opened = sys.argv[6:]
def timing(name):
    t = json.load(open(os.path.join(results, name + ".json")))["results"][0]
    return t["mean"], t["stddev"] or 0.0, t["user"] + t["system"]
pinned = f", the scans pinned to processors {cpus}" if cpus else ""
print(f"Date: {datetime.date.today().isoformat()}; {os.cpu_count()} processors{pinned}; load average "
      f"{load_before} before, {load_after} after.")
print()
print("| Files | Without the cache (s) | First run, filling the cache (s) | Rescan, warm cache (s) "
      "| Speed-up (wall) | Speed-up (CPU) | Target | Same output | Bytes per entry |")
print("|---|---:|---:|---:|---:|---:|---|---|---:|")
for set_name, label, target in (("small", f"{int(small):,} small files", 30),
                                ("photos", "12-MP corpus", 100)):
    none, cold, warm = (timing(f"{set_name}-{k}") for k in ("none", "cold", "warm"))
    entries, path, size = open(os.path.join(results, f"{set_name}-size")).read().split("|")
    same = open(os.path.join(results, f"{set_name}-same")).read().strip()
    speed, cpu = none[0] / warm[0], none[2] / max(warm[2], 1e-9)
    print(f"| {label} ({entries}) | {none[0]:.3f} ± {none[1]:.3f} | {cold[0]:.3f} ± {cold[1]:.3f} "
          f"| {warm[0]:.3f} ± {warm[1]:.3f} | {speed:.1f} | {cpu:.1f} | ≥ {target} × "
          f"({'met' if speed >= target else 'NOT met'}) | {same} "
          f"| {int(size) / int(entries):.0f} (paths of {float(path):.0f} bytes) |")
print()
print("| Files | Listing: `find DIR -type f` (s) | Rescan, warm cache (s) | Rescan ÷ listing "
      "| Target |")
print("|---|---:|---:|---:|---|")
find, warm = timing("small-find"), timing("small-warm")
ratio = warm[0] / find[0]
print(f"| {int(small):,} small files | {find[0]:.3f} ± {find[1]:.3f} | {warm[0]:.3f} ± {warm[1]:.3f} "
      f"| {ratio:.1f} | ≤ 4 × ({'met' if ratio <= 4 else 'NOT met'}) |")
print()
print("| Entries | File (MB) | Opening (ms): median of 11, slowest | Opening, every page checked "
      "(ms): median of 3 | Target |")
print("|---:|---:|---:|---:|---|")
for n in opened:
    median, slowest = map(float, open(os.path.join(results, f"open-{n}")).read().split())
    checked = float(open(os.path.join(results, f"check-{n}")).read().split()[0])
    size = int(open(os.path.join(results, f"bytes-{n}")).read()) / 1e6
    target = f"< 100 ms ({'met' if slowest < 100 else 'NOT met'})"
    print(f"| {int(n):,} | {size:.0f} | {median:.2f}, {slowest:.2f} | {checked:.0f} | {target} |")
PY
echo "(also in $work/cache-results.md)" >&2
