#!/usr/bin/env bash
# Times velbrin-scan against the tools people check JPEG files with today (jpeginfo -c,
# ImageMagick's identify -regard-warnings, djpeg, Pillow's load()) on one generated corpus of
# 12-megapixel photographs, baseline and progressive, plus cut copies, and prints one table.
# The same table holds the Python package's Dask path (python3 -m velbrin.dask) against
# velbrin-scan -j 2: on a running local cluster of 2 worker processes, and with the cluster
# started by the command itself. A last line compares velbrin.check() in 1 and 2 threads;
# then velbrin-scan with one and with two workers on three times the baseline photographs; last,
# the peak memory on one 50-megapixel 4:4:4 progressive picture.
#
#   bench/run.sh           the full corpus (8 photographs of 4000 x 3000)
#   bench/run.sh --quick   a small corpus (2 photographs of 1600 x 1200), to try the script
#
# BENCH_RUNS sets the timed runs per command (default 3, after one warm-up run); BENCH_DIR the
# work directory (default build-bench/ in the checkout): the release build, the corpus (kept
# for the next run) and results.md.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
count=8 width=4000 height=3000
if [[ "${1:-}" == "--quick" ]]; then
  count=2 width=1600 height=1200
elif [[ $# -gt 0 ]]; then
  echo "usage: bench/run.sh [--quick]" >&2
  exit 2
fi
runs=${BENCH_RUNS:-3}
work=${BENCH_DIR:-$root/build-bench}

# shellcheck source=../scripts/ensure-packages.sh
source "$root/scripts/ensure-packages.sh"
velbrin_ensure_packages jpeginfo imagemagick libjpeg-turbo-progs python3-pil hyperfine time

# Debian's own programs, whatever else is earlier on PATH.
identify=/usr/bin/identify python=/usr/bin/python3

echo "== building velbrin-scan and the Python package (release)" >&2
cmake -S "$root" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELBRIN_WERROR=ON \
  -DVELBRIN_BUILD_GUI=OFF -DVELBRIN_BUILD_TESTS=OFF -DVELBRIN_BUILD_PYTHON=ON >/dev/null
cmake --build "$work/build" -j2 --target velbrin-scan velbrin_python >/dev/null
scan=$work/build/velbrin-scan
export PYTHONPATH=$work/build/python

# shellcheck source=corpus.sh
source "$root/bench/corpus.sh"
corpus=$(velbrin_photo_corpus "$work" "$count" "$width" "$height")
large=$(velbrin_large_progressive "$work")

workers=$(nproc)
port=${BENCH_DASK_PORT:-8799}
names=(
  "velbrin-scan -j 1"
  "velbrin-scan ($workers workers)"
  "velbrin-scan -j 1, full decode"
  "velbrin-scan -j 1, no lean pass"
  "jpeginfo -c"
  "identify -regard-warnings"
  "djpeg"
  "Pillow load()"
  "velbrin-scan -j 2"
  "Dask, running cluster of 2 worker processes"
  "Dask, --local-workers 2 (cluster started per run)"
)
commands=(
  "$scan -j 1 --no-progress ."
  "$scan --no-progress ."
  "$scan -j 1 --no-progress --decode=reference ."
  "$scan -j 1 --no-progress --decode=libjpeg ."
  "jpeginfo -c *.jpg"
  "$identify -regard-warnings *.jpg"
  "for f in *.jpg; do djpeg -outfile /dev/null \"\$f\" 2>/dev/null; done"
  "$python -c 'import sys
from PIL import Image
for name in sys.argv[1:]:
    try:
        with Image.open(name) as picture:
            picture.load()
    except Exception:
        pass' *.jpg"
  "$scan -j 2 --no-progress ."
  "$python -m velbrin.dask --scheduler tcp://127.0.0.1:$port --no-progress ."
  "$python -m velbrin.dask --local-workers 2 --no-progress ."
)

# The running cluster: one scheduler and 2 worker processes of one thread each, on this machine.
echo "== starting a Dask cluster of 2 worker processes on port $port" >&2
"$python" -m distributed.cli.dask_scheduler --host 127.0.0.1 --port "$port" --no-dashboard \
  >"$work/dask-scheduler.log" 2>&1 &
dask_scheduler=$!
"$python" -m distributed.cli.dask_worker "tcp://127.0.0.1:$port" --nworkers 2 --nthreads 1 \
  --no-dashboard >"$work/dask-worker.log" 2>&1 &
dask_workers=$!
trap 'kill "$dask_workers" "$dask_scheduler" 2>/dev/null || true' EXIT
"$python" -c "
from distributed import Client
with Client('tcp://127.0.0.1:$port', timeout=60) as client:
    client.wait_for_workers(2, timeout=60)
"

results=$work/results
rm -rf "$results"
mkdir -p "$results"
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for set in baseline progressive cut; do
  echo "== timing the $set files" >&2
  args=()
  for i in "${!names[@]}"; do
    args+=(--command-name "${names[$i]}" "${commands[$i]}")
  done
  (cd "$corpus/$set" && hyperfine --style basic --warmup 1 --runs "$runs" --ignore-failure \
    --export-json "$results/$set.json" "${args[@]}" >&2)
  # Peak memory: the largest resident set of the command or any process it started.
  for i in "${!names[@]}"; do
    (cd "$corpus/$set" && /usr/bin/time -f %M -o "$results/$set.mem$i" \
      sh -c "${commands[$i]}" >/dev/null 2>&1 || true)
  done
done
# Scaling: 24 photographs (the baseline ones three times over, as hard links), one worker
# against two.
scaling=$corpus/scaling
if [[ ! -d "$scaling" ]]; then
  mkdir -p "$scaling"
  for f in "$corpus"/baseline/*.jpg; do
    for k in 1 2 3; do ln "$f" "$scaling/$(basename "$f" .jpg)-$k.jpg"; done
  done
fi
echo "== timing one worker against two" >&2
(cd "$scaling" && hyperfine --style basic --warmup 1 --runs "$runs" \
  --export-json "$results/scaling.json" \
  --command-name "velbrin-scan -j 1" "$scan -j 1 --no-progress ." \
  --command-name "velbrin-scan -j 2" "$scan -j 2 --no-progress ." >&2)
# Peak memory on one 50-megapixel 4:4:4 progressive picture, whose coefficients libjpeg's
# progressive decoder holds all at once.
large_names=("velbrin-scan -j 1" "velbrin-scan -j 1, no lean pass" "jpeginfo -c" "djpeg")
large_commands=(
  "$scan -j 1 --no-progress $large"
  "$scan -j 1 --no-progress --decode=libjpeg $large"
  "jpeginfo -c $large"
  "djpeg -outfile /dev/null $large"
)
echo "== peak memory on $(basename "$large")" >&2
for i in "${!large_names[@]}"; do
  /usr/bin/time -f "%M %e" -o "$results/large.mem$i" sh -c "${large_commands[$i]}" >/dev/null 2>&1 || true
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# velbrin.check() releases the GIL: the progressive files checked in one thread, then shared
# between two threads.
echo "== velbrin.check() in 1 and 2 threads" >&2
(cd "$corpus/progressive" && "$python" -c '
import glob, threading, time
import velbrin
files = sorted(glob.glob("*.jpg"))
def run(threads):
    parts = [files[i::threads] for i in range(threads)]
    workers = [threading.Thread(target=lambda p=p: [velbrin.check(f) for f in p]) for p in parts]
    t0 = time.perf_counter()
    for w in workers: w.start()
    for w in workers: w.join()
    return time.perf_counter() - t0
run(1)  # warm-up
one = min(run(1) for _ in range(3))
two = min(run(2) for _ in range(3))
print(f"{one:.3f} {two:.3f}")
' >"$results/threads.txt")

"$python" - "$corpus" "$results" "$workers" "$load_before" "$load_after" "$large" \
  "${#large_names[@]}" "${large_names[@]}" "${names[@]}" <<'EOF' | tee "$work/results.md"
import datetime, json, os, platform, re, subprocess, sys

corpus, results, workers, load_before, load_after, large = sys.argv[1:7]
large_count = int(sys.argv[7])
large_names = sys.argv[8:8 + large_count]
names = sys.argv[8 + large_count:]
JPEGINFO = "jpeginfo -c"

def cpu_model():
    for line in open("/proc/cpuinfo"):
        if line.startswith("model name"):
            return line.split(":", 1)[1].strip()
    return platform.processor()

def version(command, pattern):
    try:
        out = subprocess.run(command, capture_output=True, text=True)
        found = re.search(pattern, out.stdout + out.stderr)
        return found.group(1) if found else "?"
    except OSError:
        return "?"

def jpeg_files(directory):
    return sorted(f for f in os.listdir(directory) if f.endswith(".jpg"))

print(f"Date: {datetime.date.today().isoformat()}; machine: {cpu_model()}, {os.cpu_count()} "
      f"processors, {os.sysconf('SC_PAGE_SIZE') * os.sysconf('SC_PHYS_PAGES') // 2**30} GiB; "
      f"load average {load_before} before, {load_after} after.")
print(f"libjpeg-turbo {version(['dpkg-query', '-W', '-f=${Version}', 'libjpeg62-turbo'], r'([0-9][^ ]*)')}, "
      f"jpeginfo {version(['jpeginfo', '--version'], r'v([0-9.]+)')}, "
      f"ImageMagick {version(['/usr/bin/identify', '-version'], r'ImageMagick ([0-9.-]+)')}, "
      f"Pillow {version(['/usr/bin/python3', '-c', 'import PIL; print(PIL.__version__)'], r'([0-9.]+)')}, "
      f"hyperfine {version(['hyperfine', '--version'], r'([0-9.]+)')}.")
print()

table = {}
for set_name in ("baseline", "progressive", "cut"):
    directory = os.path.join(corpus, set_name)
    files = jpeg_files(directory)
    megabytes = sum(os.path.getsize(os.path.join(directory, f)) for f in files) / 2**20
    largest = max(os.path.getsize(os.path.join(directory, f)) for f in files) / 2**20
    timings = json.load(open(os.path.join(results, set_name + ".json")))["results"]
    rows = {}
    for i, (name, t) in enumerate(zip(names, timings)):
        mem_kb = int(open(os.path.join(results, f"{set_name}.mem{i}")).read().split()[-1])
        rows[name] = {"wall": t["mean"], "sd": t["stddev"] or 0.0, "cpu": t["user"] + t["system"],
                      "rate": len(files) / t["mean"], "mem": mem_kb / 1024}
    table[set_name] = (rows, len(files), megabytes, largest)
    ref = rows[JPEGINFO]
    print(f"### {set_name}: {len(files)} files, {megabytes:.1f} MiB")
    print()
    print("| Command | Wall time (s) | Files/s | Peak memory (MiB) | CPU time (s) "
          "| Time ÷ jpeginfo | Files/s ÷ jpeginfo | Memory ÷ jpeginfo |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|")
    for name, r in rows.items():
        print(f"| {name} | {r['wall']:.3f} ± {r['sd']:.3f} | {r['rate']:.1f} | {r['mem']:.1f} "
              f"| {r['cpu']:.3f} | {r['wall'] / ref['wall']:.2f} | {r['rate'] / ref['rate']:.2f} "
              f"| {r['mem'] / ref['mem']:.2f} |")
    print()

# One worker against two on 24 photographs.
scaling = {t["command"]: t for t in json.load(open(os.path.join(results, "scaling.json")))["results"]}
print("### scaling: the 8 baseline photos three times over, 24 files")
print()
print("| Command | Wall time (s) | CPU time (s) | Wall time ÷ -j 1 | CPU time ÷ -j 1 |")
print("|---|---:|---:|---:|---:|")
first = None
for name, t in scaling.items():
    cpu = t["user"] + t["system"]
    first = first or (t["mean"], cpu)
    print(f"| {name} | {t['mean']:.3f} ± {t['stddev'] or 0.0:.3f} | {cpu:.3f} "
          f"| {t['mean'] / first[0]:.2f} | {cpu / first[1]:.2f} |")
print()

# Peak memory on the 50-megapixel progressive picture.
print(f"### one 50-megapixel 4:4:4 progressive picture: {os.path.getsize(large) / 2**20:.1f} MiB")
print()
print("| Command | Peak memory (MiB) | Wall time (s), one run |")
print("|---|---:|---:|")
large_peak = {}
for i, name in enumerate(large_names):
    kb, seconds = open(os.path.join(results, f"large.mem{i}")).read().split()[-2:]
    large_peak[name] = int(kb) / 1024
    print(f"| {name} | {large_peak[name]:.1f} | {float(seconds):.2f} |")
print()

# The targets.
one, many, full = names[0], names[1], names[2]
base, prog = table["baseline"][0], table["progressive"][0]
def verdict(ok):
    return "met" if ok else "NOT met"
def ratios(rows_a, a, rows_b, b):
    return rows_a[a]["wall"] / rows_b[b]["wall"], rows_a[a]["cpu"] / rows_b[b]["cpu"]
checks = [
    (f"{one} ≤ 0.55 × jpeginfo -c on the baseline photos", ratios(base, one, base, JPEGINFO), 0.55),
    (f"{one} ≤ 0.6 × jpeginfo -c on the progressive photos", ratios(prog, one, prog, JPEGINFO),
     0.6),
]
print("Targets (wall-time ratios; CPU-time ratios in brackets):")
print()
for text, (wall, cpu), limit in checks:
    print(f"- {text}: {wall:.2f} ({cpu:.2f}) — {verdict(wall <= limit)}")
throughput = base[many]["rate"] / base[one]["rate"]
print(f"- {many} ≥ 1.8 × the throughput of {one} (baseline): {throughput:.2f} — "
      f"{verdict(throughput >= 1.8)}")
jobs2, dask_running, dask_started = names[-3], names[-2], names[-1]
for set_name in ("baseline", "progressive"):
    rows = table[set_name][0]
    for name in (dask_running, dask_started):
        ratio = rows[name]["wall"] / rows[jobs2]["wall"]
        print(f"- {name} ≤ 1.15 × {jobs2} ({set_name}): {ratio:.2f} — {verdict(ratio <= 1.15)}")
one_thread, two_threads = map(float, open(os.path.join(results, "threads.txt")).read().split())
print(f"- velbrin.check() on the progressive photos: {one_thread:.3f} s in 1 thread, "
      f"{two_threads:.3f} s in 2 threads ({two_threads / one_thread:.2f} × the time of 1 thread)")
one_s, two_s = scaling["velbrin-scan -j 1"], scaling["velbrin-scan -j 2"]
ratio = two_s["mean"] / one_s["mean"]
print(f"- velbrin-scan -j 2 ≤ 0.54 × the wall time of velbrin-scan -j 1 on 24 photos: "
      f"{ratio:.2f} — {verdict(ratio <= 0.54)} (CPU time {two_s['user'] + two_s['system']:.3f} s "
      f"against {one_s['user'] + one_s['system']:.3f} s)")
rows, _, _, largest = table["baseline"]
bound = 64 + largest
peak = rows[one]["mem"]
print(f"- peak memory of {one} on the baseline photos under {bound:.0f} MiB "
      f"(64 MiB + largest file): {peak:.1f} MiB — {verdict(peak < bound)}")
peak = table["progressive"][0][one]["mem"]
print(f"- peak memory of {one} on the progressive photos ≤ 16 MiB: {peak:.1f} MiB — "
      f"{verdict(peak <= 16)}")
peak = large_peak[one]
print(f"- peak memory of {one} on the 50-megapixel 4:4:4 progressive picture ≤ 64 MiB: "
      f"{peak:.1f} MiB — {verdict(peak <= 64)}")
EOF
echo "(also in $work/results.md)" >&2
