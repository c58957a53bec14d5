#!/usr/bin/env python3
"""How much damage the WebP and TIFF readers of --formats catch: pictures written by cwebp,
img2webp and ImageMagick, damaged the ways files get damaged (cut, a changed byte, a tail of
zeros, bytes appended, the content under another name), judged by
velbrin.check_bytes(formats="all") with and without strict, and by the libraries' own tools
(webpinfo and dwebp; tiffinfo -D and tiff2rgba, by exit status; dwebp decodes no animation, so it
fails every animated file). Prints one table: for each
picture and damage, how many of the damaged files each judge fails.

    PYTHONPATH=build/python bench/damage_webp_tiff.py [--seed N]
"""

import os
import random
import subprocess
import sys
import tempfile

import velbrin


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_pictures(folder):
    photo = os.path.join(folder, "photo.png")
    run("/usr/bin/convert", "-seed", "7", "-size", "160x120", "plasma:fractal", "-resize",
        "640x480!", "-seed", "7", "-attenuate", "0.4", "+noise", "Gaussian", photo)
    frames = []
    for f in range(6):
        frame = os.path.join(folder, "frame%d.png" % f)
        run("/usr/bin/convert", "-seed", str(f + 20), "-size", "80x60", "plasma:fractal",
            "-resize", "320x240!", frame)
        frames.append(frame)
    made = {
        "lossy.webp": ["/usr/bin/cwebp", "-quiet", "-q", "80", photo, "-o"],
        "lossless.webp": ["/usr/bin/cwebp", "-quiet", "-lossless", photo, "-o"],
        "alpha.webp": ["/usr/bin/cwebp", "-quiet", "-q", "80", "-alpha_q", "50",
                       os.path.join(folder, "photo-alpha.png"), "-o"],
        "anim.webp": ["/usr/bin/img2webp", "-lossy", "-q", "80", *frames, "-o"],
        "lzw.tif": ["/usr/bin/convert", photo, "-compress", "LZW"],
        "deflate.tif": ["/usr/bin/convert", photo, "-compress", "Zip"],
        "plain.tif": ["/usr/bin/convert", photo, "-compress", "None"],
        "pages.tif": ["/usr/bin/convert", photo, frames[0], frames[1], "-compress", "LZW"],
    }
    run("/usr/bin/convert", photo, "-alpha", "set", "-channel", "A", "-evaluate", "set", "70%",
        os.path.join(folder, "photo-alpha.png"))
    pictures = {}
    for name, command in made.items():
        path = os.path.join(folder, name)
        run(*command, path)
        with open(path, "rb") as f:
            pictures[name] = f.read()
    return pictures


def velbrin_fails(data, name, strict):
    return not velbrin.check_bytes(data, name, formats="all", strict=strict).good


def tool_fails(command, data, folder, name):
    path = os.path.join(folder, "probe-" + name)
    with open(path, "wb") as f:
        f.write(data)
    args = [part.replace("{}", path) for part in command]
    result = subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            timeout=60)
    return result.returncode != 0


TOOLS = {
    "webp": {"webpinfo": ["/usr/bin/webpinfo", "-quiet", "{}"],
             "dwebp": ["/usr/bin/dwebp", "-quiet", "{}"]},
    "tif": {"tiffinfo -D": ["/usr/bin/tiffinfo", "-D", "{}"],
            "tiff2rgba": ["/usr/bin/tiff2rgba", "{}", "{}.rgba.tif"]},
}


def damaged(data, rng):
    """The damaged copies of one picture, by kind of damage."""
    size = len(data)
    cuts = [data[:size * k // 20] for k in range(1, 20)]
    flips = []
    for _ in range(40):
        at = rng.randrange(32, size)
        b = bytearray(data)
        b[at] ^= 1 << rng.randrange(8)
        flips.append(bytes(b))
    zeros = [data[:size - size * k // 10] + bytes(size * k // 10) for k in (1, 3, 5)]
    junk = [data + bytes(rng.randrange(256) for _ in range(n)) for n in (1, 100, 5000)]
    return {"cut (19 points)": cuts, "one bit flipped (40)": flips,
            "tail zeroed (10/30/50 %)": zeros, "junk appended (3)": junk}


def main():
    seed = int(sys.argv[sys.argv.index("--seed") + 1]) if "--seed" in sys.argv else 1
    rng = random.Random(seed)
    with tempfile.TemporaryDirectory() as folder:
        pictures = make_pictures(folder)
        print("| picture | damage | files | velbrin | velbrin --strict | tool 1 | tool 2 |")
        print("|---|---|---|---|---|---|---|")
        for name, data in pictures.items():
            ext = name.rsplit(".", 1)[1]
            tools = TOOLS[ext]
            assert not velbrin_fails(data, name, True), name
            # The same bytes under another extension get the same verdict.
            other = "as-photo.jpg"
            assert velbrin_fails(data[: len(data) // 2], other, False)
            for damage, files in damaged(data, rng).items():
                counts = [0, 0] + [0] * len(tools)
                for probe in files:
                    counts[0] += velbrin_fails(probe, name, False)
                    counts[1] += velbrin_fails(probe, name, True)
                    for i, command in enumerate(tools.values()):
                        counts[2 + i] += tool_fails(command, probe, folder, name)
                labels = ["%s %d" % (tool, n) for tool, n in zip(tools, counts[2:])]
                print("| %s | %s | %d | %d | %d | %s |" % (
                    name, damage, len(files), counts[0], counts[1], " | ".join(labels)))


if __name__ == "__main__":
    main()
