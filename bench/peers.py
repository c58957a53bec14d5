#!/usr/bin/python3
"""The corpora and the timing of bench/peers.sh.

  peers.py corpus DIR [--quick]        generates the corpora in DIR (once; kept for the next run)
  peers.py run --scan SCAN --corpus DIR --cpus LIST --runs N --out FILE [--docs FILE]
               [--dask-port PORT --dask-logs DIR]
               [--only TEXT]                the rows whose name holds TEXT ("TIFF"), alone

Each row times velbrin-scan and the row's peer on the same files, pinned to the same
processors: one warm-up run each, then N pairs of runs taking turns (velbrin-scan, peer,
velbrin-scan, ...), and compares the medians. The table goes to --out and, with --docs, between
the markers of that Markdown file, with the machine, the date, the commit and the load average.
With --dask-port, the Dask rows time python3 -m velbrin.dask on a running cluster (the client's
whole run, its imports included) against velbrin-scan with as many workers as the cluster has
threads, on every processor: the cluster, a scheduler on that port and a worker process of one
thread for each processor, is started once the other rows are timed (its logs in --dask-logs)
and stopped at the end.
"""

import argparse
import datetime
import math
import os
import platform
import shutil
import statistics
import subprocess
import sys
import time

BEGIN = "<!-- bench/peers.sh: the table below is written by the script -->"
END = "<!-- bench/peers.sh: end of the table -->"


def noisy_photo(width, height, seed):
    """A photograph-like RGB picture: blurred noise in each channel, as detailed as a photo."""
    from PIL import Image, ImageFilter
    gray = Image.effect_noise((width, height), 40 + seed % 30)
    picture = Image.merge("RGB", [gray, gray.transpose(Image.FLIP_TOP_BOTTOM),
                                  gray.transpose(Image.FLIP_LEFT_RIGHT)])
    return picture.filter(ImageFilter.GaussianBlur(1.2))


def make_corpus(root, quick):
    done = os.path.join(root, "complete")
    if os.path.exists(done):
        return
    from PIL import Image  # noqa: F401 - Pillow is there before the old corpus goes
    shutil.rmtree(root, ignore_errors=True)
    small = 2000 if quick else 20000
    photos = 2 if quick else 6
    width, height = (1600, 1200) if quick else (4000, 3000)
    pw, ph = (800, 600) if quick else (2000, 1500)
    dirs = ["small-jpeg", "small-png", "jpeg-baseline", "jpeg-progressive", "png-photo",
            "png-16bit", "png-palette", "png-interlaced", "tiff-lzw", "tiff-deflate",
            "tiff-plain", "tiff-16bit", "tiff-pages", "gif-still", "avif"]
    for d in dirs:
        os.makedirs(os.path.join(root, d))
    # Small files: 40 pictures of 64 x 48 in turn, at 20 qualities, every other one with its
    # own Huffman tables; the same pictures as PNG.
    bases = [noisy_photo(64, 48, i) for i in range(40)]
    for n in range(small):
        picture = bases[n % 40]
        picture.save(os.path.join(root, "small-jpeg", "s%05d.jpg" % n),
                     quality=70 + (n % 40) // 2, optimize=n % 2 == 1)
        picture.save(os.path.join(root, "small-png", "s%05d.png" % n))
    for i in range(photos):
        big = noisy_photo(width, height, i)
        big.save(os.path.join(root, "jpeg-baseline", "p%02d.jpg" % i), quality=92)
        big.save(os.path.join(root, "jpeg-progressive", "p%02d.jpg" % i), quality=92,
                 progressive=True)
        photo = noisy_photo(pw, ph, i)
        png = os.path.join(root, "png-photo", "p%02d.png" % i)
        photo.save(png)
        subprocess.run(["/usr/bin/convert", png, "-depth", "16", "-evaluate", "multiply",
                        "1.0001", "PNG48:" + os.path.join(root, "png-16bit", "p%02d.png" % i)],
                       check=True)
        photo.quantize(256).save(os.path.join(root, "png-palette", "p%02d.png" % i))
        subprocess.run(["/usr/bin/convert", png, "-interlace", "PNG",
                        os.path.join(root, "png-interlaced", "p%02d.png" % i)], check=True)
        photo.save(os.path.join(root, "tiff-lzw", "p%02d.tif" % i), compression="tiff_lzw")
        photo.save(os.path.join(root, "tiff-deflate", "p%02d.tif" % i),
                   compression="tiff_adobe_deflate")
        photo.save(os.path.join(root, "tiff-plain", "p%02d.tif" % i))
        subprocess.run(["/usr/bin/convert", png, "-depth", "16", "-compress", "None",
                        os.path.join(root, "tiff-16bit", "p%02d.tif" % i)], check=True)
        photo.save(os.path.join(root, "tiff-pages", "p%02d.tif" % i), compression="tiff_lzw",
                   save_all=True, append_images=[noisy_photo(pw, ph, i + k) for k in (1, 2, 3)])
        # GIF stills as bench/formats.sh makes them: smooth plasma in 256 colours.
        subprocess.run(["/usr/bin/convert", "-seed", str(i + 10),
                        "-size", "%dx%d" % (pw // 4, ph // 4), "plasma:fractal",
                        "-resize", "%dx%d!" % (pw, ph), "-colors", "256",
                        os.path.join(root, "gif-still", "p%02d.gif" % i)], check=True)
        subprocess.run(["/usr/bin/avifenc", "-s", "8", "-j", "1", png,
                        os.path.join(root, "avif", "p%02d.avif" % i)], check=True,
                       stdout=subprocess.DEVNULL)
    open(done, "w").close()


def make_heif_jxl(root, quick):
    """HEIC and JPEG XL photographs for the rows of six workers, added to a corpus made before."""
    done = os.path.join(root, "complete-heif-jxl")
    if os.path.exists(done):
        return
    count = 6 if quick else 12
    width, height = (1600, 1200) if quick else (4000, 3000)
    for d in ("heic", "jxl"):
        shutil.rmtree(os.path.join(root, d), ignore_errors=True)
        os.makedirs(os.path.join(root, d))
    for i in range(count):
        png = os.path.join(root, "heic", "source.png")
        noisy_photo(width, height, i).save(png)
        subprocess.run(["/usr/bin/heif-enc", "-q", "60", png, "-o",
                        os.path.join(root, "heic", "p%02d.heic" % i)], check=True,
                       stdout=subprocess.DEVNULL)
        subprocess.run(["/usr/bin/cjxl", "-e", "3", "-d", "1", png,
                        os.path.join(root, "jxl", "p%02d.jxl" % i)], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.remove(png)
    open(done, "w").close()


def make_photos_480(root, quick):
    """The Dask rows' photographs: 480 names (48 with --quick) of 8 generated 3-megapixel JPEGs,
    hard links of one another, added to a corpus made before."""
    done = os.path.join(root, "complete-photos-480")
    if os.path.exists(done):
        return
    folder = os.path.join(root, "photos-480")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    count = 48 if quick else 480
    width, height = (1000, 750) if quick else (2000, 1500)
    for i in range(8):
        noisy_photo(width, height, i).save(os.path.join(folder, "p%03d.jpg" % i), quality=92)
    for n in range(8, count):
        os.link(os.path.join(folder, "p%03d.jpg" % (n % 8)), os.path.join(folder, "p%03d.jpg" % n))
    open(done, "w").close()


def files_of(folder):
    """The files of a corpus folder; none for a folder that is not there (a row left out)."""
    if not os.path.isdir(folder):
        return []
    return sorted(os.path.join(folder, f) for f in os.listdir(folder) if not f.startswith("."))


def each(command, files):
    """A shell loop running `command` on each file."""
    return ["/bin/sh", "-c", 'for f in "$@"; do ' + command + ' "$f" >/dev/null 2>&1; done',
            "each"] + files


def rows(scan, corpus, cpus):
    one = cpus[0]
    six = ",".join(str(c) for c in cpus[:6])
    workers = len(cpus[:6])

    def pin(c, argv):
        return ["taskset", "-c", str(c)] + argv

    def scanner(folder, jobs, cpu, *options):
        return pin(cpu, [scan, "-j", str(jobs), "--no-progress", "-q", *options] +
                   files_of(os.path.join(corpus, folder)))

    def fan(folder, argv):
        files = files_of(os.path.join(corpus, folder))
        per = max(1, math.ceil(len(files) / workers))
        return ["/bin/sh", "-c", 'printf "%s\\0" "$@" | taskset -c ' + six +
                " xargs -0 -P " + str(workers) + " -n " + str(per) + " " + " ".join(argv) +
                " >/dev/null 2>&1", "fan"] + files

    pillow = ("/usr/bin/python3 -c 'import sys\nfrom PIL import Image\nfor n in sys.argv[1:]:\n"
              "    with Image.open(n) as p: p.load()' ")
    table = []

    def row(name, folder, ours, peer_name, peer, target=None):
        table.append((name, len(files_of(os.path.join(corpus, folder))), ours, peer_name, peer,
                      target))

    row("small JPEGs (64 x 48), -j 1", "small-jpeg", scanner("small-jpeg", 1, one),
        "jpeginfo -c", pin(one, ["jpeginfo", "-c"] + files_of(os.path.join(corpus, "small-jpeg"))),
        1.0)
    row("small JPEGs (64 x 48), -j %d" % workers, "small-jpeg",
        scanner("small-jpeg", workers, six), "jpeginfo -c, xargs -P %d" % workers,
        fan("small-jpeg", ["jpeginfo", "-c"]), 1.0)
    row("small PNGs (64 x 48), -j 1", "small-png", scanner("small-png", 1, one, "--formats=all"),
        "pngcheck -q", pin(one, ["pngcheck", "-q"] + files_of(os.path.join(corpus, "small-png"))),
        0.8)
    for kind in ("baseline", "progressive"):
        folder = "jpeg-" + kind
        row("JPEG photos, %s, -j 1" % kind, folder, scanner(folder, 1, one), "jpeginfo -c",
            pin(one, ["jpeginfo", "-c"] + files_of(os.path.join(corpus, folder))))
    for kind, label in (("photo", "8-bit photos"), ("16bit", "16-bit"), ("palette", "palette"),
                        ("interlaced", "interlaced")):
        folder = "png-" + kind
        row("PNG %s, -j 1" % label, folder, scanner(folder, 1, one, "--formats=all"),
            "pngcheck -q", pin(one, ["pngcheck", "-q"] + files_of(os.path.join(corpus, folder))),
            0.6)
    row("PNG 16-bit, -j %d" % workers, "png-16bit",
        scanner("png-16bit", workers, six, "--formats=all"), "pngcheck -q, xargs -P %d" % workers,
        fan("png-16bit", ["pngcheck", "-q"]), 1.0)
    for kind, label in (("lzw", "LZW"), ("deflate", "Deflate"), ("plain", "uncompressed"),
                        ("16bit", "16-bit"), ("pages", "4 pages")):
        folder = "tiff-" + kind
        row("TIFF %s, -j 1" % label, folder, scanner(folder, 1, one, "--formats=all"),
            "tiffinfo -D",
            pin(one, ["tiffinfo", "-D"] + files_of(os.path.join(corpus, folder))), 0.8)
    row("TIFF uncompressed, -j %d" % workers, "tiff-plain",
        scanner("tiff-plain", workers, six, "--formats=all"),
        "tiffinfo -D, xargs -P %d" % workers, fan("tiff-plain", ["tiffinfo", "-D"]),
        1.0)
    gifs = files_of(os.path.join(corpus, "gif-still"))
    row("GIF stills, -j 1", "gif-still", scanner("gif-still", 1, one, "--formats=all"),
        "Pillow load()", pin(one, ["/bin/sh", "-c", pillow + '"$@"', "pillow"] + gifs), 1.0)
    row("GIF stills, -j 1", "gif-still", scanner("gif-still", 1, one, "--formats=all"),
        "gif2rgb", pin(one, each("gif2rgb -1 -o /dev/null", gifs)), 0.6)

    # The whole decode in six processes, each writing its picture where the others do not.
    def fan_each(folder, command):
        files = files_of(os.path.join(corpus, folder))
        per = max(1, math.ceil(len(files) / workers))
        loop = 'for f in "$@"; do ' + command + '; done'
        return ["/bin/sh", "-c", 'printf "%s\\0" "$@" | taskset -c ' + six + " xargs -0 -P " +
                str(workers) + " -n " + str(per) + " /bin/sh -c '" + loop + "' each" +
                " >/dev/null 2>&1", "fan"] + files

    row("HEIC --strict, -j %d" % workers, "heic",
        scanner("heic", workers, six, "--formats=all", "--strict"),
        "heif-convert, xargs -P %d" % workers,
        fan_each("heic", 'heif-convert "$f" "${TMPDIR:-/tmp}/peers-$$.y4m"; '
                         'rm -f "${TMPDIR:-/tmp}/peers-$$.y4m"'), 1.0)
    row("JPEG XL, -j %d" % workers, "jxl", scanner("jxl", workers, six, "--formats=all"),
        "djxl one thread, xargs -P %d" % workers,
        fan_each("jxl", 'djxl "$f" "${TMPDIR:-/tmp}/peers-$$.ppm" --num_threads=0; '
                        'rm -f "${TMPDIR:-/tmp}/peers-$$.ppm"'), 1.0)
    avifs = files_of(os.path.join(corpus, "avif"))
    row("AVIF --strict, -j 1", "avif", scanner("avif", 1, one, "--formats=all", "--strict"),
        "avifdec --info", pin(one, each("avifdec -j 1 --info", avifs)), 1.0)
    return table


def rescan_row(scan, corpus, cpus, cache):
    folder = os.path.join(corpus, "small-jpeg")
    everyone = ",".join(str(c) for c in cpus)
    ours = ["taskset", "-c", everyone, scan, "--no-progress", "-q", "--cache=" + cache, folder]
    subprocess.run(ours, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)  # fills it
    peer = ["taskset", "-c", everyone, "find", folder, "-type", "f"]
    return ("warm rescan, %d processors" % len(cpus), len(files_of(folder)), ours,
            "find -type f", peer, 4.0 if len(cpus) <= 2 else 2.0)


def start_cluster(port, logs):
    """A scheduler and a worker process of one thread for each processor, on this machine, pinned
    to all of them as the commands are; the processes, once every worker has joined."""
    everyone = ",".join(str(c) for c in sorted(os.sched_getaffinity(0)))
    workers = len(os.sched_getaffinity(0))
    address = "tcp://127.0.0.1:%d" % port
    print("== starting a Dask cluster of %d worker processes on port %d" % (workers, port),
          file=sys.stderr)
    started = []
    for name, argv in (("scheduler", ["distributed.cli.dask_scheduler", "--host", "127.0.0.1",
                                      "--port", str(port), "--no-dashboard"]),
                       ("worker", ["distributed.cli.dask_worker", address, "--nworkers",
                                   str(workers), "--nthreads", "1", "--no-dashboard"])):
        with open(os.path.join(logs, "peers-dask-%s.log" % name), "w") as log:
            started.append(subprocess.Popen(["taskset", "-c", everyone, "/usr/bin/python3", "-m"] +
                                            argv, stdout=log, stderr=log))
    from distributed import Client
    with Client(address, timeout=60) as client:
        client.wait_for_workers(workers, timeout=120)
    return address, started


def stop_cluster(started):
    for process in reversed(started):
        process.terminate()
        try:
            process.wait(60)
        except subprocess.TimeoutExpired:
            process.kill()


def dask_rows(scan, corpus, scheduler):
    from distributed import Client

    with Client(scheduler, timeout=60) as client:
        threads = sum(client.nthreads().values())
    everyone = ",".join(str(c) for c in sorted(os.sched_getaffinity(0)))
    table = []
    for folder, what in (("photos-480", "photos"), ("small-jpeg", "small JPEGs")):
        path = os.path.join(corpus, folder)
        ours = ["taskset", "-c", everyone, "/usr/bin/python3", "-m", "velbrin.dask",
                "--scheduler", scheduler, "--no-progress", "-q", path]
        peer = ["taskset", "-c", everyone, scan, "-j", str(threads), "--no-progress", "-q", path]
        # The same report from both, byte for byte.
        got = [subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
               for argv in (ours, peer)]
        if (got[0].stdout, got[0].returncode) != (got[1].stdout, got[1].returncode):
            sys.exit("velbrin.dask and velbrin-scan differ on " + path)
        table.append(("Dask, %s, cluster of %d workers" % (what, threads),
                      len(files_of(path)), ours, "velbrin-scan -j %d" % threads, peer, 1.1))
    return table


def timed(argv):
    start = time.perf_counter()
    subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def measure(table, runs):
    results = []
    for name, count, ours, peer_name, peer, target in table:
        timed(ours)
        timed(peer)
        a, b = [], []
        for _ in range(runs):
            a.append(timed(ours))
            b.append(timed(peer))
        ma, mb = statistics.median(a), statistics.median(b)
        results.append((name, count, ma, peer_name, mb, ma / mb, target))
        print("%-34s %6d  %8.3f s  %-28s %8.3f s  %5.2f x"
              % (name, count, ma, peer_name, mb, ma / mb), file=sys.stderr)
    return results


def machine():
    model = "unknown processor"
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    memory = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES") / 2**30
    return "%s, %d processors, %.0f GiB, %s" % (
        model, os.cpu_count(), memory, platform.platform(terse=True))


def write(results, out, docs, runs, cpus, loads, commit):
    # The run's own rows (six workers, the Dask cluster) raise the load average while it lasts:
    # what tells a shared machine is the load the run met, the last minute's before it began.
    busy = loads[0] > 1.0
    lines = [
        "Measured %s on %s, commit %s; load average %s before and %s after the run (1, 5 and "
        "15 minutes). Pinned to processors %s (the -j 1 rows to the first); %d pairs of runs "
        "taking turns after a warm-up run each, medians." % (
            datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"),
            machine(), commit, " ".join("%.2f" % x for x in loads[:3]),
            " ".join("%.2f" % x for x in loads[3:]), ",".join(map(str, cpus)), runs),
        "",
    ]
    if busy:
        lines += ["The machine was shared (a load average above 1 before the run): the ratios "
                  "are as measured, and no target is judged met or missed on them.", ""]
    lines += ["| Row | Files | Velbrin (s) | Peer | Peer (s) | Ratio | Target | Met |",
              "|---|---:|---:|---|---:|---:|---:|---|"]
    for name, count, ma, peer_name, mb, ratio, target in results:
        goal = "≤ %.1f ×" % target if target is not None else ""
        met = "" if target is None else (
            "(shared)" if busy else ("yes" if ratio <= target else "no"))
        lines.append("| %s | %d | %.3f | %s | %.3f | %.2f × | %s | %s |" % (
            name, count, ma, peer_name, mb, ratio, goal, met))
    text = "\n".join(lines) + "\n"
    with open(out, "w") as f:
        f.write(text)
    if docs:
        with open(docs) as f:
            page = f.read()
        if BEGIN in page and END in page:
            head, rest = page.split(BEGIN, 1)
            tail = rest.split(END, 1)[1]
            page = head + BEGIN + "\n" + text + END + tail
        else:
            page = page.rstrip("\n") + "\n\n## Against the peer tools\n\n" + BEGIN + "\n" + \
                text + END + "\n"
        with open(docs, "w") as f:
            f.write(page)


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    c = sub.add_parser("corpus")
    c.add_argument("dir")
    c.add_argument("--quick", action="store_true")
    r = sub.add_parser("run")
    r.add_argument("--scan", required=True)
    r.add_argument("--corpus", required=True)
    r.add_argument("--cpus", required=True)
    r.add_argument("--runs", type=int, default=5)
    r.add_argument("--out", required=True)
    r.add_argument("--docs")
    r.add_argument("--commit", default="unknown")
    r.add_argument("--dask-port", type=int)
    r.add_argument("--dask-logs", default=".")
    r.add_argument("--only", help="time only the rows whose name holds this text")
    args = parser.parse_args()
    if args.command == "corpus":
        make_corpus(args.dir, args.quick)
        make_heif_jxl(args.dir, args.quick)
        make_photos_480(args.dir, args.quick)
        return
    if args.only and args.docs:
        parser.error("--only times part of the table: it writes no --docs")
    cpus = [int(x) for x in args.cpus.split(",")]
    before = os.getloadavg()
    table = rows(args.scan, args.corpus, cpus)
    if not args.only or args.only in "warm rescan":
        cache = os.path.join(os.path.dirname(args.out), "peers-cache.sqlite")
        table.append(rescan_row(args.scan, args.corpus, cpus[:2], cache))
        table.append(rescan_row(args.scan, args.corpus, sorted(os.sched_getaffinity(0)), cache))
    if args.only:
        table = [r for r in table if args.only in r[0]]
    results = measure(table, args.runs)
    if args.dask_port and (not args.only or args.only in "Dask"):
        # Started only now, so that its processes take no processor from the rows above.
        address, cluster = start_cluster(args.dask_port, args.dask_logs)
        try:
            results += measure(dask_rows(args.scan, args.corpus, address), args.runs)
        finally:
            stop_cluster(cluster)
    after = os.getloadavg()
    write(results, args.out, args.docs, args.runs, cpus, list(before) + list(after), args.commit)


if __name__ == "__main__":
    main()
