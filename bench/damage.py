#!/usr/bin/env python3
"""How much damage the --formats readers catch: PNG and GIF pictures written by ImageMagick,
damaged in the ways files get damaged (cut, a changed byte, a tail of zeros, bytes appended, and
for PNG zlib faults behind valid CRCs), judged by velbrin.check_bytes(formats="all") and, for
PNG, by pngcheck -q. Prints one table.

    PYTHONPATH=build/python bench/damage.py [--seed N]
"""

import os
import random
import struct
import subprocess
import sys
import tempfile
import zlib

import velbrin


def convert(*args):
    subprocess.run(["/usr/bin/convert", *args], check=True)


def make_pictures(folder):
    photo = ["-seed", "7", "-size", "160x120", "plasma:fractal", "-resize", "640x480!",
             "-seed", "7", "-attenuate", "0.4", "+noise", "Gaussian"]
    convert(*photo, os.path.join(folder, "photo.png"))
    convert(*photo, "-interlace", "PNG", os.path.join(folder, "interlaced.png"))
    convert(*photo, "-colors", "256", os.path.join(folder, "still.gif"))
    frames = []
    for f in range(6):
        frames += ["(", "-seed", str(f + 20), "-size", "80x60", "plasma:fractal", "-resize",
                   "320x240!", ")"]
    convert("-delay", "10", *frames, "-colors", "256", os.path.join(folder, "anim.gif"))
    pictures = {}
    for name in ("photo.png", "interlaced.png", "still.gif", "anim.gif"):
        with open(os.path.join(folder, name), "rb") as f:
            pictures[name] = f.read()
    return pictures


def fails(data, name, strict=False):
    return not velbrin.check_bytes(data, name, formats="all", strict=strict).good


def pngcheck_fails(data, folder):
    path = os.path.join(folder, "probe.png")
    with open(path, "wb") as f:
        f.write(data)
    return subprocess.run(["/usr/bin/pngcheck", "-q", path], capture_output=True).returncode != 0


def chunks(png):
    at, out = 8, []
    while at + 12 <= len(png):
        (length,) = struct.unpack(">I", png[at:at + 4])
        out.append((png[at + 4:at + 8], png[at + 8:at + 8 + length]))
        at += 12 + length
    return out


def join(parts):
    out = b"\x89PNG\r\n\x1a\n"
    for kind, data in parts:
        crc = struct.pack(">I", zlib.crc32(kind + data))
        out += struct.pack(">I", len(data)) + kind + data + crc
    return out


def with_stream(png, stream):
    parts, done = [], False
    for kind, data in chunks(png):
        if kind == b"IDAT":
            if not done:
                parts.append((b"IDAT", stream))
                done = True
            continue
        parts.append((kind, data))
    return join(parts)


def zlib_faults(png):
    stream = b"".join(data for kind, data in chunks(png) if kind == b"IDAT")
    rows = zlib.decompress(stream)
    short = zlib.compress(rows[:len(rows) // 2])
    wrong_adler = stream[:-1] + bytes([stream[-1] ^ 1])
    flush = zlib.compressobj()
    no_final = flush.compress(rows) + flush.flush(zlib.Z_SYNC_FLUSH)
    extra = join([(k, d) for k, d in chunks(png) if k != b"IEND"] +
                 [(b"IDAT", zlib.compress(b"\0" * 100)), (b"IEND", b"")])
    return {
        "zlib stream of half the rows (valid, ends early)": with_stream(png, short),
        "wrong Adler-32": with_stream(png, wrong_adler),
        "no final block, no Adler-32": with_stream(png, no_final),
        "an extra IDAT after the stream's end": extra,
    }


def main():
    seed = int(sys.argv[sys.argv.index("--seed") + 1]) if "--seed" in sys.argv else 1
    rng = random.Random(seed)
    with tempfile.TemporaryDirectory() as folder:
        pictures = make_pictures(folder)
        print("| picture | damage | files | velbrin fails | velbrin --strict fails "
              "| pngcheck -q fails |")
        print("|---|---|---|---|---|---|")
        for name, data in pictures.items():
            png = name.endswith(".png")
            cases = {}
            size = len(data)
            cases["intact"] = [data]
            junk = bytes(rng.randrange(256) for _ in range(1024))
            cases["1 KiB of junk appended"] = [data + junk]
            cases["cut at 100 evenly spaced points"] = [
                data[:size * k // 101] for k in range(1, 101)]
            cases["cut in the last 16 bytes"] = [data[:size - k] for k in range(1, 17)]
            flips = []
            for _ in range(500):
                at = rng.randrange(size)
                flips.append(data[:at] + bytes([data[at] ^ rng.randrange(1, 256)]) + data[at + 1:])
            cases["one byte changed (500 random places)"] = flips
            for share in (1, 10, 50):
                keep = size - size * share // 100
                cases["last %d %% zero-filled" % share] = [data[:keep] + bytes(size - keep)]
            if png:
                for label, faulty in zlib_faults(data).items():
                    cases[label] = [faulty]
            for label, files in cases.items():
                ours = sum(fails(f, name) for f in files)
                strict = sum(fails(f, name, strict=True) for f in files)
                theirs = sum(pngcheck_fails(f, folder) for f in files) if png else None
                print("| %s (%d bytes) | %s | %d | %d | %d | %s |" % (
                    name, size, label, len(files), ours, strict,
                    "-" if theirs is None else str(theirs)))


if __name__ == "__main__":
    main()
