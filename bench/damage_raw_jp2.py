#!/usr/bin/env python3
"""How much damage the camera RAW and JPEG 2000 readers catch: the real Canon EOS 30D CR2 of
Debian's rawtran-doc, JPEG 2000 files written by opj_compress (lossless, lossy, tiled with SOP
and EPH markers) and glymur's nemo.jp2, damaged in the ways files get damaged (cut, a changed
byte, a tail of zeros, bytes appended), judged by velbrin.check_bytes(formats="all") and, for
comparison, by dcraw -d and opj_decompress (their exit status). Prints one table.

    PYTHONPATH=build/python bench/damage_raw_jp2.py [--seed N]
"""

import os
import random
import subprocess
import sys
import tempfile

import velbrin

CR2 = "/usr/share/doc/rawtran/IMG_5952.CR2"
NEMO = "/usr/lib/python3/dist-packages/glymur/data/nemo.jp2"


def make_jp2(folder):
    source = os.path.join(folder, "photo.ppm")
    subprocess.run(["/usr/bin/convert", "-seed", "7", "-size", "160x120", "plasma:fractal",
                    "-resize", "640x480!", "-seed", "7", "-attenuate", "0.4", "+noise",
                    "Gaussian", "-depth", "8", source], check=True)
    files = {}
    for name, options in (("lossless.jp2", []), ("lossy.jp2", ["-r", "20", "-I"]),
                          ("tiled.j2k", ["-t", "128,128", "-SOP", "-EPH"])):
        out = os.path.join(folder, name)
        subprocess.run(["opj_compress", "-i", source, "-o", out, *options], check=True,
                       stdout=subprocess.DEVNULL)
        with open(out, "rb") as f:
            files[name] = f.read()
    return files


def fails(data, name):
    return not velbrin.check_bytes(data, name, formats="all").good


def tool_fails(data, name, folder):
    path = os.path.join(folder, "damaged" + os.path.splitext(name)[1])
    with open(path, "wb") as f:
        f.write(data)
    if name.lower().endswith(".cr2"):
        argv = ["dcraw", "-d", "-c", path]
    else:
        argv = ["opj_decompress", "-threads", "1", "-i", path, "-o",
                os.path.join(folder, "out.ppm")]
    return subprocess.run(argv, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode != 0


def main():
    seed = int(sys.argv[sys.argv.index("--seed") + 1]) if "--seed" in sys.argv else 1
    rng = random.Random(seed)
    with tempfile.TemporaryDirectory() as folder:
        files = {"IMG_5952.CR2": open(CR2, "rb").read(), "nemo.jp2": open(NEMO, "rb").read()}
        files.update(make_jp2(folder))
        print("| damage | " + " | ".join(files) + " |")
        print("|---|" + "---|" * len(files))

        def row(what, make, count):
            cells = []
            for name, data in files.items():
                ours = theirs = 0
                for i in range(count):
                    damaged = make(data, i, count)
                    ours += fails(damaged, name)
                    theirs += tool_fails(damaged, name, folder)
                cells.append(f"{ours} / {count} ({theirs})")
            print(f"| {what} | " + " | ".join(cells) + " |")

        row("intact", lambda d, i, n: d, 1)
        junk = bytes(rng.randrange(256) for _ in range(1024))
        row("1 KiB of junk appended", lambda d, i, n: d + junk, 1)
        row("1 KiB of zeros appended", lambda d, i, n: d + bytes(1024), 1)
        row("cut at 40 points", lambda d, i, n: d[:len(d) * (i + 1) // (n + 1)], 40)
        row("last 1 to 16 bytes missing", lambda d, i, n: d[:len(d) - 1 - i], 16)
        row("last 1000 bytes missing", lambda d, i, n: d[:-1000], 1)
        for percent in (1, 10, 30):
            row(f"last {percent} % zero-filled",
                lambda d, i, n, p=percent: d[:len(d) - len(d) * p // 100] +
                bytes(len(d) * p // 100), 1)

        def flip(d, i, n):
            at = rng.randrange(len(d))
            return d[:at] + bytes([d[at] ^ (1 << rng.randrange(8))]) + d[at + 1:]
        row("one bit changed, 40 random places", flip, 40)
    print()
    print("In brackets: how many of the same files dcraw -d (CR2) or opj_decompress -threads 1 "
          "(JPEG 2000) fail by exit status.")


if __name__ == "__main__":
    main()
