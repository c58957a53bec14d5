#!/usr/bin/env python3
"""Fails on an include that runs upward between Velbrin's folders.

The order is read from ARCHITECTURE.md: the fenced block after "## Include order", one line
such as "base < names < ... < cli < gui | python". A file's folder is the first folder below
src/core/ or src/ (python/ for the Python module); an include's folder is the first part of its
quoted name ("formats/picture.h" is in formats). A file may include its own folder and those
before it; folders side by side ("|") include none of each other's. Every quoted include of
src/ and python/ must name a known folder.

Usage: scripts/check-includes.py [REPOSITORY]   (default: the repository this script is in)
"""

import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def read_order(architecture):
    """The rank of every folder, from the include order block of ARCHITECTURE.md."""
    text = architecture.read_text(encoding="utf-8")
    match = re.search(r"^## Include order\n.*?^```\n(.*?)\n```", text, re.M | re.S)
    if match is None:
        raise SystemExit(f"{architecture}: no include order block after '## Include order'")
    ranks = {}
    for rank, step in enumerate(match.group(1).split("<")):
        for folder in step.split("|"):
            folder = folder.strip()
            if not re.fullmatch(r"[a-z_]+", folder) or folder in ranks:
                raise SystemExit(f"{architecture}: bad folder {folder!r} in the include order")
            ranks[folder] = rank
    return ranks


def folder_of(path):
    """The folder a source file of src/ or python/ belongs to, or None."""
    parts = path.parts
    if parts[0] == "python":
        return "python"
    if parts[0] == "src" and len(parts) > 2:
        if parts[1] == "core":
            return parts[2] if len(parts) > 3 else None
        return parts[1]
    return None


def check(root):
    ranks = read_order(root / "ARCHITECTURE.md")
    faults = []
    sources = sorted(
        p for top in ("src", "python") for p in (root / top).rglob("*")
        if p.suffix in (".h", ".cpp") and p.is_file())
    for source in sources:
        relative = source.relative_to(root)
        own = folder_of(relative)
        if own not in ranks:
            faults.append(f"{relative}: its folder {own!r} is not in the include order")
            continue
        lines = source.read_text(encoding="utf-8").splitlines()
        for number, line in enumerate(lines, 1):
            match = INCLUDE.match(line)
            if match is None:
                continue
            name = match.group(1)
            target = name.split("/")[0] if "/" in name else None
            where = f"{relative}:{number}: #include \"{name}\""
            if target not in ranks:
                faults.append(f"{where} names no folder of the include order")
            elif target != own and ranks[target] >= ranks[own]:
                side = "beside" if ranks[target] == ranks[own] else "above"
                faults.append(f"{where} runs upward: {target} is {side} {own}")
    return faults


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent)
    faults = check(root.resolve())
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        print(f"{len(faults)} include(s) against the order of ARCHITECTURE.md", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
