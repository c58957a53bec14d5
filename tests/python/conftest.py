"""Fixtures of the Python package's tests: velbrin-scan to compare with, and trees of pictures
made in the test (JPEGs by velbrin_make_jpeg, everything else written byte by byte here)."""

import os
import struct
import subprocess
import sys

import pytest

SCAN = os.environ.get("VELBRIN_SCAN", "")
MAKE_JPEG = os.environ.get("VELBRIN_MAKE_JPEG", "")


def _rules_named(args):
    args = [os.fsdecode(arg) for arg in args]
    options = args[:args.index("--")] if "--" in args else args
    return any(arg.startswith("--rules") for arg in options)


def run_scan(*args, cwd=None):
    """velbrin-scan's stdout (bytes), stderr (text) and exit status. Under the classic rules
    unless args name others, as the package's calls in the tests of before the rules are made
    (classic_rules)."""
    rules = [] if _rules_named(args) else ["--rules=classic"]
    done = subprocess.run([SCAN, "--no-progress", *rules, *args], cwd=cwd, capture_output=True)
    return done.stdout, done.stderr.decode("utf-8", "surrogateescape"), done.returncode


def run_dask(*args, cwd=None):
    """python3 -m velbrin.dask's stdout (bytes), stderr (text) and exit status."""
    rules = [] if _rules_named(args) else ["--rules=classic"]
    done = subprocess.run([sys.executable, "-m", "velbrin.dask", "--no-progress", *rules, *args],
                          cwd=cwd, capture_output=True, timeout=600)
    return done.stdout, done.stderr.decode("utf-8", "surrogateescape"), done.returncode


def make_jpeg(path, width, height, *, progressive=False, noise_seed=None):
    args = [MAKE_JPEG, os.fsencode(path), str(width), str(height)]
    if progressive:
        args.append("--progressive")
    if noise_seed is not None:
        args += ["--noise", str(noise_seed)]
    subprocess.run(args, check=True)


def bmp_24bit(width, height):
    """A valid bottom-up 24-bit BMP of a grey picture."""
    row = (width * 3 + 3) // 4 * 4
    pixels = bytes([0x80]) * (row * height)
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835,
                         0, 0)
    size = 14 + len(header) + len(pixels)
    return b"BM" + struct.pack("<IHHI", size, 0, 0, 14 + len(header)) + header + pixels


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def cut(source, target, fraction):
    with open(source, "rb") as f:
        data = f.read()
    write(target, data[:int(len(data) * fraction)])


@pytest.fixture(scope="session", autouse=True)
def tools():
    if not SCAN or not MAKE_JPEG:
        pytest.fail("VELBRIN_SCAN and VELBRIN_MAKE_JPEG must name the built programs "
                    "(ctest sets them)")


@pytest.fixture(scope="session")
def tree(tmp_path_factory):
    """A tree with every kind of verdict: good pictures, files that will not load, a cut-off
    JPEG, an unknown extension (with the mask "*"), names that are not UTF-8, a cut-off
    progressive JPEG that only --strict fails, a subdirectory and a hidden one."""
    root = tmp_path_factory.mktemp("tree")
    broot = os.fsencode(root)
    make_jpeg(root / "good.jpg", 96, 64)
    make_jpeg(root / "Dunes.JPG", 40, 30)
    make_jpeg(root / "whole.jpg", 128, 128)
    cut(root / "whole.jpg", root / "cut.jpg", 0.5)
    write(root / "broken.jpg", b"\xff\xd8\xff\xe0 this is not a picture")
    write(root / "empty.jpg", b"")
    write(root / "logo.bmp", bmp_24bit(3, 2))
    write(root / "bad.bmp", b"BM\x00\x01")
    write(root / "notes.txt", b"not a picture\n")
    make_jpeg(broot + b"/caf\xe9.jpg", 32, 32)
    cut(root / "whole.jpg", broot + b"/bad\xff name.jpg", 0.4)
    (root / "sub" / "deeper").mkdir(parents=True)
    make_jpeg(root / "sub" / "full.jpg", 200, 160, progressive=True, noise_seed=3)
    cut(root / "sub" / "full.jpg", root / "sub" / "late.jpg", 0.6)
    make_jpeg(root / "sub" / "deeper" / "x.jpeg", 24, 24)
    (root / ".hidden").mkdir()
    make_jpeg(root / ".hidden" / "h.jpg", 16, 16)
    return root


@pytest.fixture(scope="session")
def tree_files(tree):
    """Every file of the tree velbrin-scan -r --mask '*' tests, as absolute bytes paths."""
    import json

    out, _, _ = run_scan("--json", "-r", "--mask", "*", str(tree))
    names = [os.fsencode(entry["name"]) for entry in json.loads(out)["files"]]
    assert len(names) >= 13
    return [os.fsencode(tree) + b"/" + name for name in names]


@pytest.fixture(scope="session")
def cluster():
    """A Dask cluster of 2 worker processes on this machine, for the tests that share one."""
    from distributed import Client, LocalCluster

    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                      dashboard_address=None) as local, Client(local) as client:
        yield local, client


@pytest.fixture(autouse=True)
def classic_rules(request, monkeypatch):
    """The tests written for the classic rules call the package as they always did, and get the
    classic rules; a test marked thorough gets the package's own defaults."""
    if request.node.get_closest_marker("thorough") is not None:
        return
    import functools

    import velbrin
    import velbrin.dask

    for module, name in ((velbrin, "check"), (velbrin, "check_bytes"), (velbrin, "scan"),
                         (velbrin.dask, "scan")):
        function = getattr(module, name)
        monkeypatch.setattr(module, name, functools.partial(function, rules="classic"))


def pytest_configure(config):
    config.addinivalue_line("markers", "thorough: the package's own defaults, the thorough rules")
