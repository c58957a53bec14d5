#!/usr/bin/env python3
"""How many zero-filled tails and cut files each rule set finds: a corpus made of sound JPEGs
(their baseline and progressive forms, jpegtran), each also with its last 1, 10 and 37 % turned
to zero bytes and cut at 35, 60 and 85 % of its bytes; velbrin-scan --json under --rules=classic
and --rules=thorough on it, counted by kind of damage. Intact shares are checked against where
the zeros begin: the share of the file's bytes before them.

Usage: bench/zero_tails.py VELBRIN_SCAN WORK_DIR PHOTO.jpg...
"""

import json
import os
import shutil
import subprocess
import sys


def main(scan, work, photos):
    corpus = os.path.join(work, "zero-tails")
    shutil.rmtree(corpus, ignore_errors=True)
    os.makedirs(corpus)
    kinds = {}
    for n, photo in enumerate(photos):
        for form in ("baseline", "progressive"):
            sound = os.path.join(corpus, "%03d-%s-sound.jpg" % (n, form))
            args = ["-progressive"] if form == "progressive" else ["-optimize"]
            subprocess.run(["jpegtran", *args, "-copy", "none", "-outfile", sound, photo],
                           check=True)
            kinds[os.path.basename(sound)] = "sound"
            with open(sound, "rb") as f:
                data = f.read()
            for share in (1, 10, 37):
                at = len(data) * (100 - share) // 100
                name = "%03d-%s-zero%02d.jpg" % (n, form, share)
                with open(os.path.join(corpus, name), "wb") as f:
                    f.write(data[:at] + bytes(len(data) - at))
                kinds[name] = "zero-filled tail"
            for share in (35, 60, 85):
                name = "%03d-%s-cut%02d.jpg" % (n, form, share)
                with open(os.path.join(corpus, name), "wb") as f:
                    f.write(data[:len(data) * share // 100])
                kinds[name] = "cut"
    for rules in ("classic", "thorough"):
        out = subprocess.run([scan, "--rules=" + rules, "--json", "--mask=*.jpg", corpus],
                             capture_output=True, check=False).stdout
        files = json.loads(out)["files"]
        found = {}
        for entry in files:
            kind = kinds[entry["name"]]
            total, bad = found.get(kind, (0, 0))
            failed = not entry["good"] if rules == "classic" else entry["outcome"] == "damaged"
            found[kind] = (total + 1, bad + (1 if failed else 0))
        print("== --rules=%s" % rules)
        for kind in ("sound", "zero-filled tail", "cut"):
            total, bad = found[kind]
            print("  %-17s %4d files, %4d failed" % (kind, total, bad))
        if rules == "thorough":
            zero = [e for e in files if kinds[e["name"]] == "zero-filled tail"]
            named = sum(1 for e in zero if e["error"] == "Zero-filled data")
            print("  zero-filled tails named as such: %d of %d" % (named, len(zero)))
            thorough = {e["name"]: e for e in zero}
    # How far the intact share of the decoder's warning alone (classic --strict) overstates
    # what survives of a zero-filled picture, by how much of it is zeros.
    out = subprocess.run([scan, "--rules=classic", "--strict", "--json", "--mask=*zero*.jpg",
                          corpus], capture_output=True, check=False).stdout
    strict = {e["name"]: e for e in json.loads(out)["files"]}
    for share in ("zero01", "zero10", "zero37"):
        points = sorted((strict[n]["intact"] - e["intact"]) * 100 for n, e in thorough.items()
                        if share in n and e["error"] == "Zero-filled data"
                        and e["intact"] is not None and strict[n]["intact"] is not None)
        if points:
            print("  %s: classic --strict's intact share higher by %.1f points (median), %.1f "
                  "at most, on %d files" % (share, points[len(points) // 2], points[-1],
                                            len(points)))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], sys.argv[3:])
