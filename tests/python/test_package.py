"""velbrin's functions against velbrin-scan: the same names, verdicts and texts."""

import json
import os
import pathlib
import pwd
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import struct
import zlib

import pytest

import velbrin
from conftest import cut, make_jpeg, run_scan, write

OPTION_SETS = [
    ({}, []),
    ({"strict": True}, ["--strict"]),
    ({"load_only": True}, ["--load-only"]),
    ({"max_memory": 1}, ["--max-memory", "1"]),
]


@pytest.mark.parametrize("kwargs,options", OPTION_SETS)
def test_check_and_check_bytes_give_the_scans_entry_for_every_file(tree_files, kwargs, options):
    out, _, _ = run_scan("--json", *options, *[os.fsdecode(f) for f in tree_files])
    entries = json.loads(out)["files"]
    assert [os.fsencode(entry["name"]) for entry in entries] == tree_files
    # Each names its own setting behind a limit: velbrin-scan its option, the package its argument.
    names = {"set by --max-memory": "set by max_memory=",
             "set by --max-pixels": "set by max_pixels="}
    for path, entry in zip(tree_files, entries):
        detail = entry.get("detail")
        for option, argument in names.items():
            if detail is not None and detail.endswith(option):
                detail = detail[: -len(option)] + argument
        expected = velbrin.Result(entry["name"], entry["good"], entry["error"], detail,
                                  entry.get("intact"), entry.get("outcome"))
        assert velbrin.check(path, **kwargs) == expected
        assert velbrin.check(os.fsdecode(path), **kwargs) == expected
        with open(path, "rb") as f:
            data = f.read()
        for form in (data, bytearray(data), memoryview(data)):
            assert velbrin.check_bytes(form, path, **kwargs) == expected, path
    verdicts = {os.path.basename(os.fsencode(e["name"])): (e["good"], e["error"]) for e in entries}
    if not kwargs:
        # Every kind of verdict is there.
        assert verdicts[b"good.jpg"] == (True, None)
        assert verdicts[b"cut.jpg"] == (False, "Found a bad one: CUT.JPG")
        assert verdicts[b"notes.txt"] == (False, "Unknown picture file extension (.TXT)")
        assert verdicts[b"bad\xff name.jpg"] == (False, "Found a bad one: BAD\udcff NAME.JPG")
        assert verdicts[b"caf\xe9.jpg"] == (True, None)
        assert verdicts[b"late.jpg"] == (True, None)
        assert not verdicts[b"broken.jpg"][0] and not verdicts[b"bad.bmp"][0]
    if kwargs == {"strict": True}:
        assert verdicts[b"late.jpg"] == (False, "Premature end of JPEG file")


def test_results_are_small_immutable_objects(tree):
    result = velbrin.check(tree / "cut.jpg")
    assert result == (
        "%s/cut.jpg" % tree,
        False,
        "Found a bad one: CUT.JPG",
        "bottom-left pixel is mid-gray (the picture is cut off)",
        0.25,  # the data runs out in the third of its eight MCU rows
        None,  # the classic rules give no outcome
    )
    assert (result.name, result.good, result.error, result.detail, result.intact,
            result.outcome) == tuple(result)
    with pytest.raises(AttributeError):
        result.good = True
    assert hash(result) == hash(tuple(result))


def test_the_rules_about_the_file_itself_do_not_apply_to_bytes(tmp_path):
    old = tmp_path / "old.jpg"
    make_jpeg(old, 32, 24)
    os.utime(old, (0, 0))  # 1970: no MS-DOS time, so the completeness test calls it cut off
    with open(old, "rb") as f:
        data = f.read()
    assert velbrin.check(old) == (
        str(old),
        False,
        "Found a bad one: OLD.JPG",
        "modification time is outside 1980 to 2107, so the file counts as absent",
        None,  # nothing was decoded
        None,
    )
    assert velbrin.check_bytes(data, "old.jpg") == ("old.jpg", True, None, None, None, None)
    # A missing file cannot open; bytes need no file.
    missing = velbrin.check(tmp_path / "gone.jpg")
    assert missing == (str(tmp_path / "gone.jpg"), False, "Cannot open file GONE.JPG", None, None,
                       None)
    # The header probe reads the content's first two bytes as it reads a file's.
    write(tmp_path / "x.jpg", b"\xff")
    from_file = velbrin.check(tmp_path / "x.jpg")
    assert velbrin.check_bytes(b"\xff", "x.jpg") == ("x.jpg", *from_file[1:])
    # The name decides the reader, as the file's name does.
    assert velbrin.check_bytes(data, "old.bmp").good is False
    assert velbrin.check_bytes(data, b"dir/old.jpeg").name == "dir/old.jpeg"


@pytest.mark.parametrize("mask,recursive", [(velbrin.DEFAULT_MASK, False), ("*", True),
                                            ("*.JPG;*.bmp", True)])
def test_list_dir_lists_what_the_scan_tests(tree, mask, recursive):
    args = ["--json", "--mask", mask] + (["-r"] if recursive else []) + [str(tree)]
    out, _, _ = run_scan(*args)
    expected = [entry["name"] for entry in json.loads(out)["files"]]
    assert velbrin.list_dir(tree, mask, recursive=recursive) == expected
    assert velbrin.list_dir(os.fsencode(tree), mask, recursive=recursive) == [
        os.fsencode(name) for name in expected]
    before = os.getcwd()
    velbrin.list_dir(tree, mask)
    assert os.getcwd() == before


def test_list_dir_of_a_missing_directory_raises_the_scans_text(tmp_path):
    missing = str(tmp_path / "nothing")
    with pytest.raises(velbrin.Error, match="^%s: File not found[.]$" % re.escape(missing)):
        velbrin.list_dir(tmp_path / "nothing")


@pytest.mark.parametrize("jobs", [None, 1, 3])
def test_scan_returns_the_report_of_velbrin_scan_json(tree, jobs):
    out, _, status = run_scan("--json", "-r", "--mask", "*", str(tree))
    assert status == 1
    before = os.getcwd()
    assert velbrin.scan(tree, recursive=True, mask="*", jobs=jobs) == json.loads(out)
    assert os.getcwd() == before


def test_scan_of_files_keeps_their_order_and_spelling(tree, monkeypatch):
    monkeypatch.chdir(tree)
    operands = ["sub/late.jpg", "cut.jpg", "./good.jpg", b"caf\xe9.jpg"]
    out, _, _ = run_scan("--json", "--strict", *[os.fsdecode(o) for o in operands], cwd=tree)
    assert velbrin.scan(operands, strict=True) == json.loads(out)


def test_scan_writes_the_html_report_and_gives_the_intact_share(tree, tmp_path):
    page = tmp_path / "report.html"
    report = velbrin.scan(tree, html=page)
    out, _, _ = run_scan("--json", str(tree))
    assert report == json.loads(out)
    cut_entry = next(f for f in report["files"] if f["name"] == "cut.jpg")
    assert 0 < cut_entry["intact"] < 1
    assert all(f["intact"] is None for f in report["files"] if f["good"])
    text = page.read_bytes().decode("utf-8")
    assert text.startswith("<!DOCTYPE html>")
    assert text.count('<article class="card">') == report["failed"]
    assert "data:image/jpeg;base64," in text
    with pytest.raises(velbrin.Error, match="cannot write"):
        velbrin.scan(tree, html=tmp_path / "no such folder" / "report.html")


def test_scan_errors(tmp_path, tree):
    with pytest.raises(velbrin.Error, match="nothing: File not found[.]$"):
        velbrin.scan(tmp_path / "nothing")


def test_scan_of_a_directory_and_a_file_together(tree):
    # In the order given, the directory's names with the operand in front.
    names = [f["name"] for f in velbrin.scan([tree, tree / "good.jpg"])["files"]]
    assert names[-1] == os.fsdecode(tree / "good.jpg")
    assert len(names) > 1
    assert all(name.startswith(os.fsdecode(tree) + "/") for name in names)


# Scans a tree with a closed subdirectory and prints how many files it tested and the warnings.
UNREADABLE_SUBDIRECTORY_SCAN = """
import json, sys, warnings
import velbrin
with warnings.catch_warnings(record=True) as caught:
    warnings.simplefilter("always")
    report = velbrin.scan(sys.argv[1], recursive=True)
print(json.dumps({"tested": report["tested"],
                  "warnings": [[w.category.__name__, str(w.message)] for w in caught]}))
"""


@pytest.fixture
def folder_open_to_all():
    """A folder every user can reach (pytest's own tmp_path is private to its user)."""
    folder = tempfile.mkdtemp(prefix="velbrin-test-")
    os.chmod(folder, 0o755)
    yield pathlib.Path(folder)
    for root, dirs, _ in os.walk(folder):
        for name in dirs:
            os.chmod(os.path.join(root, name), 0o755)
    shutil.rmtree(folder)


def test_an_unreadable_subdirectory_is_a_warning_and_the_rest_is_scanned(folder_open_to_all):
    """Permissions bind every user but root: as root, the scan runs as "nobody", in a process of
    its own, with a copy of the package that "nobody" can reach."""
    tree = folder_open_to_all / "tree"
    tree.mkdir(mode=0o755)
    make_jpeg(tree / "a.jpg", 16, 16)
    os.chmod(tree / "a.jpg", 0o644)
    (tree / "closed").mkdir(mode=0)
    os.chmod(tree / "closed", 0)
    user = {}
    package = os.path.dirname(os.path.dirname(velbrin.__file__))
    if os.geteuid() == 0:
        try:
            nobody = pwd.getpwnam("nobody")
        except KeyError:
            pytest.skip('running as root, and there is no user "nobody" whom permissions bind')
        user = {"user": nobody.pw_uid, "group": nobody.pw_gid, "extra_groups": []}
        package = folder_open_to_all / "package"
        shutil.copytree(os.path.dirname(velbrin.__file__), package / "velbrin")
        for root, dirs, files in os.walk(package):
            for name in dirs:
                os.chmod(os.path.join(root, name), 0o755)
            for name in files:
                os.chmod(os.path.join(root, name), 0o755)
    done = subprocess.run([sys.executable, "-c", UNREADABLE_SUBDIRECTORY_SCAN, tree],
                          capture_output=True, check=True, cwd=folder_open_to_all,
                          env={**os.environ, "PYTHONPATH": os.fspath(package)}, **user)
    result = json.loads(done.stdout)
    assert result["tested"] == 1
    assert len(result["warnings"]) == 1
    category, message = result["warnings"][0]
    assert category == "ScanWarning"
    assert re.search("closed: File access denied", message), message


def test_checks_release_the_gil(tmp_path):
    """While one thread checks a large file, another thread keeps running Python code: the
    longest pause between its steps is a small part of the check's time."""
    big = tmp_path / "big.jpg"
    make_jpeg(big, 2400, 1800, progressive=True, noise_seed=7)
    started = threading.Event()
    finished = threading.Event()
    spans = []

    def checker():
        started.set()
        for _ in range(3):
            t0 = time.perf_counter()
            assert velbrin.check(big).good
            spans.append(time.perf_counter() - t0)
        finished.set()

    thread = threading.Thread(target=checker)
    thread.start()
    started.wait()
    last = time.perf_counter()
    longest = 0.0
    while not finished.is_set():
        now = time.perf_counter()
        longest = max(longest, now - last)
        last = now
    thread.join()
    # Holding the GIL, a check would stop this loop for all of its time.
    assert longest < 0.5 * min(spans), (longest, spans)


def png_file(width, height):
    """A valid 8-bit gray PNG, chunk by chunk."""
    def chunk(kind, data):
        crc = struct.pack(">I", zlib.crc32(kind + data))
        return struct.pack(">I", len(data)) + kind + data + crc
    rows = b"".join(b"\x00" + bytes((x * y) & 0xFF for x in range(width)) for y in range(height))
    header = struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


@pytest.fixture
def formats_tree(tmp_path):
    png = png_file(40, 30)
    write(tmp_path / "good.png", png)
    write(tmp_path / "cut.png", png[:len(png) // 2])
    write(tmp_path / "png.jpg", png)
    write(tmp_path / "text.png", b"hello")
    write(tmp_path / "junk.png", png + b"junk")
    make_jpeg(tmp_path / "photo.jpg", 64, 48, noise_seed=3)
    cut(tmp_path / "photo.jpg", tmp_path / "jpeg.png", 0.6)
    write(tmp_path / "notes.txt", png)
    return tmp_path


@pytest.mark.parametrize("formats,options", [("all", ["--formats=all"]),
                                             (["png", "jpeg"], ["--formats=png,jpeg"]),
                                             ("png", ["--formats", "png"])])
def test_formats_give_the_scans_verdicts(formats_tree, formats, options):
    out, _, status = run_scan("--json", *options, os.fsdecode(formats_tree))
    report = json.loads(out)
    assert velbrin.scan(formats_tree, formats=formats) == report
    for entry in report["files"]:
        expected = velbrin.Result(entry["name"], entry["good"], entry["error"], entry.get("detail"),
                                  entry.get("intact"), entry.get("outcome"))
        path = formats_tree / entry["name"]
        assert velbrin.check(path, formats=formats)[1:] == expected[1:]
        assert velbrin.check_bytes(path.read_bytes(), entry["name"], formats=formats) == expected
    verdicts = {e["name"]: (e["good"], e["error"]) for e in report["files"]}
    assert verdicts["good.png"] == (True, None)
    assert verdicts["junk.png"] == (True, None)
    assert verdicts["cut.png"] == (False, "PNG image is not valid")
    assert verdicts["text.png"] == (False, "PNG image is not valid")
    assert "notes.txt" not in verdicts
    if formats == "png":
        # JPEG is off: the .jpg file is not listed and JPEG content under .png is no PNG.
        assert "png.jpg" not in verdicts
        assert verdicts["jpeg.png"] == (False, "PNG image is not valid")
    else:
        assert verdicts["png.jpg"] == (True, None)
        assert verdicts["jpeg.png"] == (False, "Found a bad one: JPEG.PNG")


def test_without_formats_the_new_formats_are_unknown(formats_tree):
    assert velbrin.check(formats_tree / "good.png")[1:] == (
        False, "Unknown picture file extension (.PNG)", None, None, None)
    assert [f["name"] for f in velbrin.scan(formats_tree)["files"]] == ["photo.jpg", "png.jpg"]


def test_formats_and_max_pixels_are_checked(formats_tree):
    for bad in ("", "tga", ["png", ""], ["png,gif"], []):
        with pytest.raises(ValueError):
            velbrin.check(formats_tree / "good.png", formats=bad)
    small = velbrin.check(formats_tree / "good.png", formats="all", max_pixels=1199)
    assert small[1:] == (False, "PNG image exceeds the pixel limit",
                         "40 x 30 = 1200 pixels, more than the pixel limit of 1199 set by "
                         "max_pixels=", None, None)
    assert velbrin.check(formats_tree / "good.png", formats="all", max_pixels=1200).good


def test_settings_with_formats_survive_pickling():
    import pickle

    settings = velbrin._settings(True, False, 5, "png,gif", 77)
    again = pickle.loads(pickle.dumps(settings))
    assert pickle.dumps(again) == pickle.dumps(settings)


def encode_with(tool, png, out, tmp_path):
    """A picture written by one of the libraries' own tools, from a PNG; None without the tool."""
    import shutil
    import subprocess

    if shutil.which(tool) is None:
        return None
    source = tmp_path / "source.png"
    write(source, png)
    args = {"heif-enc": ["heif-enc", "-q", "50", str(source), "-o", str(out)],
            "avifenc": ["avifenc", "-s", "10", "-j", "1", str(source), str(out)],
            "cjxl": ["cjxl", "-e", "3", str(source), str(out)]}[tool]
    subprocess.run(args, check=True, capture_output=True)
    return out.read_bytes()


def test_heif_avif_and_jxl_give_the_scans_verdicts(tmp_path):
    tree = tmp_path / "tree"
    tree.mkdir()
    png = png_file(64, 48)
    made = {}
    for tool, name in (("heif-enc", "good.heic"), ("avifenc", "good.avif"), ("cjxl", "good.jxl")):
        data = encode_with(tool, png, tmp_path / name, tmp_path)
        if data is None:
            pytest.skip(tool + " is not installed")
        made[name] = data
    for name, data in made.items():
        stem, ext = name.split(".")
        write(tree / name, data)
        write(tree / ("cut1." + ext), data[:-1])
        write(tree / ("cut16." + ext), data[:-16])
        write(tree / ("junk." + ext), data + b"junk\0\0\0\0")
    make_jpeg(tmp_path / "photo.jpg", 64, 48, noise_seed=5)
    write(tree / "IMG_0001.heic", (tmp_path / "photo.jpg").read_bytes())
    cut(tmp_path / "photo.jpg", tree / "IMG_0002.heic", 0.6)
    for options, kwargs in (([], {}), (["--strict"], {"strict": True})):
        out, _, _ = run_scan("--json", "--formats=all", *options, os.fsdecode(tree))
        report = json.loads(out)
        assert velbrin.scan(tree, formats="all", **kwargs) == report
        verdicts = {}
        for entry in report["files"]:
            expected = velbrin.Result(entry["name"], entry["good"], entry["error"],
                                      entry.get("detail"), entry.get("intact"))
            data = (tree / entry["name"]).read_bytes()
            assert velbrin.check_bytes(data, entry["name"], formats="all", **kwargs) == expected
            verdicts[entry["name"]] = (entry["good"], entry["error"], entry.get("detail"))
        for ext in ("heic", "avif", "jxl"):
            assert verdicts["good." + ext] == (True, None, None)
            assert verdicts["junk." + ext] == (True, None, None)
        past_end = "the primary image lies past the end of the file"
        for cut_name in ("cut1", "cut16"):
            # heif-enc may store even a small picture as a grid of one tile.
            for ext, format in (("heic", "HEIF"), ("avif", "AVIF")):
                good, error, detail = verdicts[cut_name + "." + ext]
                assert (good, error) == (False, format + " image is not valid")
                assert detail in (format + ": " + past_end,
                                  format + ": tile 1 of 1 lies past the end of the file")
            assert verdicts[cut_name + ".jxl"] == (
                False, "JPEG XL image is not valid",
                "JPEG XL: the file ends before frame 1 is complete")
        # A JPEG named .heic is judged as a JPEG.
        assert verdicts["IMG_0001.heic"] == (True, None, None)
        assert verdicts["IMG_0002.heic"][:2] == (False, "Found a bad one: IMG_0002.HEIC")
    # Without --formats none of them is listed by the default mask.
    assert velbrin.scan(tree)["files"] == []


CR2 = pathlib.Path("/usr/share/doc/rawtran/IMG_5952.CR2")
NEMO = pathlib.Path("/usr/lib/python3/dist-packages/glymur/data/nemo.jp2")


def test_raw_and_jpeg2000_give_the_scans_verdicts(tmp_path):
    # The real files of the test packages (rawtran-doc, python3-glymur), whole, cut and with
    # junk after them, through velbrin-scan, velbrin.scan and velbrin.check_bytes alike.
    assert CR2.exists() and NEMO.exists(), "install rawtran-doc and python3-glymur"
    tree = tmp_path / "tree"
    tree.mkdir()
    for name, data in (("IMG_5952.CR2", CR2.read_bytes()), ("nemo.jp2", NEMO.read_bytes())):
        stem, ext = name.split(".")
        write(tree / name, data)
        write(tree / ("cut1." + ext), data[:-1])
        write(tree / ("junk." + ext), data + b"junk\0\0\0\0")
    out, _, _ = run_scan("--json", "--formats=all", os.fsdecode(tree))
    report = json.loads(out)
    assert velbrin.scan(tree, formats="all") == report
    verdicts = {}
    for entry in report["files"]:
        expected = velbrin.Result(entry["name"], entry["good"], entry["error"],
                                  entry.get("detail"), entry.get("intact"))
        data = (tree / entry["name"]).read_bytes()
        assert velbrin.check_bytes(data, entry["name"], formats="all") == expected
        verdicts[entry["name"]] = (entry["good"], entry["error"], entry.get("detail"))
    for name in ("IMG_5952.CR2", "junk.CR2", "nemo.jp2", "junk.jp2"):
        assert verdicts[name] == (True, None, None), name
    assert verdicts["cut1.CR2"] == (
        False, "RAW image is not valid",
        "RAW: IFD 5 (at offset 76606): strip 0 of 1 (6771845 bytes at offset 751441) lies past "
        "the end of the file")
    assert verdicts["cut1.jp2"] == (
        False, "JPEG 2000 image is not valid",
        "JPEG 2000: the box 'jp2c' at offset 3223 (1132296 bytes) runs past the end of the file")
    # Without --formats neither is listed by the default mask.
    assert velbrin.scan(tree)["files"] == []


@pytest.mark.thorough
def test_the_thorough_rules_are_the_default_and_give_outcomes(tmp_path):
    photo = tmp_path / "photo.jpg"
    make_jpeg(photo, 64, 48, noise_seed=3)
    data = photo.read_bytes()
    kept = len(data) * 6 // 10
    write(tmp_path / "zeroed.jpg", data[:kept] + bytes(len(data) - kept))
    write(tmp_path / "clip.MOV", data)  # no reader takes a video, whatever it holds
    os.utime(photo, (0, 0))  # no MS-DOS time: the classic rules alone call it cut off
    assert velbrin.check(photo).outcome == "good"
    assert velbrin.check(photo, rules="classic").good is False
    zeroed = velbrin.check(tmp_path / "zeroed.jpg")
    assert (zeroed.good, zeroed.error, zeroed.outcome) == (False, "Zero-filled data", "damaged")
    assert zeroed.detail.startswith("the last ")
    assert 0 < zeroed.intact < 0.7  # up to the MCU row (16 rows of 48) where the zeros begin
    assert velbrin.check(tmp_path / "clip.MOV").outcome == "not-checked"
    report = velbrin.scan(tmp_path)
    assert report["mask"] == "*"
    assert {f["name"]: (f["path"], f["outcome"]) for f in report["files"]} == {
        "clip.MOV": ("%s/clip.MOV" % tmp_path, "not-checked"),
        "photo.jpg": ("%s/photo.jpg" % tmp_path, "good"),
        "zeroed.jpg": ("%s/zeroed.jpg" % tmp_path, "damaged"),
    }
    assert report["outcomes"] == {"good": 1, "damaged": 1, "suspicious": 0, "not-checked": 1,
                                  "unreadable": 0}
    assert report["not_checked"] == {".MOV": 1}
    # The recipe of the manual: move the damaged files of a dataset aside.
    aside = tmp_path / "aside"
    aside.mkdir()
    for f in velbrin.scan(tmp_path)["files"]:
        if f["outcome"] == "damaged":
            shutil.move(f["path"], aside)
    assert sorted(os.listdir(aside)) == ["zeroed.jpg"]
