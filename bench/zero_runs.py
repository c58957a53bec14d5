#!/usr/bin/env python3
"""The longest runs of zero bytes inside the picture data of sound files: what the shortest
zero run that counts as zero-filled data (kZeroRunMinimum) must stay above.

For each file: the longest run inside a JPEG's entropy-coded segments, a PNG's IDAT data, a
WebP's chunk payloads, a GIF's image sub-blocks; and the run that ends the data just before
the format's end (JPEG EOI, PNG IEND, GIF trailer, WebP's declared end). Prints one line per
file and, at the end, the largest of each per kind.

Usage: bench/zero_runs.py FILE...
"""

import struct
import sys


def longest_zero_run(data):
    best = run = 0
    for b in data:
        run = run + 1 if b == 0 else 0
        best = max(best, run)
    return best


def trailing_zeros(data):
    n = 0
    for b in reversed(data):
        if b != 0:
            break
        n += 1
    return n


def jpeg_segments(data):
    """The entropy-coded segments of a JPEG, in order."""
    at = 2
    out = []
    while at + 4 <= len(data):
        if data[at] != 0xFF:
            break
        marker = data[at + 1]
        if marker == 0xFF:
            at += 1
            continue
        if marker == 0xD9:
            break
        if marker == 0x01 or 0xD0 <= marker <= 0xD8:
            at += 2
            continue
        length = struct.unpack(">H", data[at + 2:at + 4])[0]
        at += 2 + length
        if marker != 0xDA:
            continue
        start = at
        while at + 1 < len(data):
            if data[at] == 0xFF and data[at + 1] != 0 and not 0xD0 <= data[at + 1] <= 0xD7:
                break
            at += 1
        out.append(data[start:at])
    return out


def png_data(data):
    at, idat = 8, b""
    while at + 8 <= len(data):
        length = struct.unpack(">I", data[at:at + 4])[0]
        kind = data[at + 4:at + 8]
        if kind == b"IDAT":
            idat += data[at + 8:at + 8 + length]
        if kind == b"IEND":
            break
        at += 12 + length
    return [idat]


def webp_data(data):
    """The payloads of the chunks that hold the picture (not ICC, EXIF or XMP metadata)."""
    end = min(len(data), struct.unpack("<I", data[4:8])[0] + 8)
    at, parts = 12, []
    while at + 8 <= end:
        kind = data[at:at + 4]
        length = struct.unpack("<I", data[at + 4:at + 8])[0]
        if kind in (b"VP8 ", b"VP8L", b"ALPH", b"ANMF"):
            parts.append(data[at + 8:at + 8 + length])
        at += 8 + length + (length & 1)
    return parts


def gif_data(data):
    at = 13
    if data[10] & 0x80:
        at += 3 * (2 << (data[10] & 7))
    blocks = []
    while at < len(data):
        b = data[at]
        if b == 0x3B:
            break
        if b == 0x21:
            at += 2
        elif b == 0x2C:
            packed = data[at + 9]
            at += 10
            if packed & 0x80:
                at += 3 * (2 << (packed & 7))
            at += 1
        else:
            break
        frame = b""
        while at < len(data):
            n = data[at]
            at += 1
            if n == 0:
                break
            frame += data[at:at + n]
            at += n
        blocks.append(frame)
    return blocks


def kind_and_parts(data):
    if data[:3] == b"\xff\xd8\xff":
        return "jpeg", jpeg_segments(data)
    if data[:8] == b"\x89PNG\r\n\x1a\n":
        return "png", png_data(data)
    if data[:4] == b"RIFF" and data[8:12] == b"WEBP":
        return "webp", webp_data(data)
    if data[:6] in (b"GIF87a", b"GIF89a"):
        return "gif", gif_data(data)
    return None, []


def main(paths):
    worst = {}
    for path in paths:
        with open(path, "rb") as f:
            data = f.read()
        kind, parts = kind_and_parts(data)
        if kind is None or not parts:
            continue
        inside = max(longest_zero_run(p) for p in parts)
        ending = trailing_zeros(parts[-1])
        print("%-5s %8d bytes  longest zero run %5d  at the end of the data %4d  %s"
              % (kind, len(data), inside, ending, path))
        w = worst.setdefault(kind, [0, 0, 0])
        w[0] = max(w[0], inside)
        w[1] = max(w[1], ending)
        w[2] += 1
    for kind, (inside, ending, count) in sorted(worst.items()):
        print("== %s: %d files, longest zero run %d, longest at the end of the data %d"
              % (kind, count, inside, ending))


if __name__ == "__main__":
    main(sys.argv[1:])
