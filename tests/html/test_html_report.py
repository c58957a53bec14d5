"""The HTML report of velbrin-scan: its structure read with a parser, and the page as a real
browser (headless chromium) loads it.

The fixture folder (velbrin_report_fixtures) holds JPEGs cut right after a restart marker, so the
rows intact are known exactly, a whole picture that fails, a text file and a bitmap that decode
nothing, a good picture, and names holding markup, quotes, an ampersand and a byte that is not
UTF-8. A second folder (--kinds) holds a damaged picture of every other kind that decodes in part,
scanned with every format on.
"""

import base64
import html
import html.parser
import json
import os
import re
import shutil
import subprocess

import pytest

SCAN = os.environ["VELBRIN_SCAN"]
FIXTURES = os.environ["VELBRIN_REPORT_FIXTURES"]
HOSTILE = "\"<img src=x onerror=alert(1)>\" & 'friends'.jpg"


@pytest.fixture(scope="module")
def report(tmp_path_factory):
    """The fixture folder's JSON report, its manifest and the HTML page's path."""
    root = tmp_path_factory.mktemp("report")
    folder = root / "pictures"
    folder.mkdir()
    made = subprocess.run([FIXTURES, str(folder)], check=True, capture_output=True)
    manifest = json.loads(made.stdout.decode("utf-8"))
    page = root / "report.html"
    scanned = subprocess.run([SCAN, "--json", "--html=" + str(page), str(folder)],
                             capture_output=True)
    assert scanned.returncode == 1, scanned.stderr
    assert scanned.stderr == b""
    return {"json": json.loads(scanned.stdout.decode("utf-8")), "manifest": manifest,
            "page": page, "root": root}


@pytest.fixture(scope="module")
def kinds(tmp_path_factory):
    """The kinds folder's JSON report, its manifest and the HTML page's path."""
    root = tmp_path_factory.mktemp("kinds")
    folder = root / "pictures"
    folder.mkdir()
    made = subprocess.run([FIXTURES, "--kinds", str(folder)], check=True, capture_output=True)
    manifest = json.loads(made.stdout.decode("utf-8"))
    page = root / "report.html"
    # libjxl itself writes a line on the standard error of a cut file: not checked here.
    scanned = subprocess.run([SCAN, "--formats=all", "--json", "--html=" + str(page), str(folder)],
                             capture_output=True)
    assert scanned.returncode == 1, scanned.stderr
    return {"json": json.loads(scanned.stdout.decode("utf-8")), "manifest": manifest,
            "page": page, "root": root}


class Page(html.parser.HTMLParser):
    """The parts of the page the tests look at: every element, and each card's texts."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.tags = []
        self.cards = []
        self._stack = []
        self._text_of = None

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        self.tags.append((tag, attrs))
        classes = (attrs.get("class") or "").split()
        if tag == "article" and "card" in classes:
            self.cards.append({"texts": {}, "img": None, "damage": None, "plain": None})
        elif self.cards and tag == "img":
            self.cards[-1]["img"] = attrs
        elif self.cards and "damage" in classes:
            self.cards[-1]["damage"] = attrs.get("style")
        if self.cards and tag in ("p", "div") and classes:
            self._text_of = classes[0]
        if tag not in ("img", "meta", "br"):
            self._stack.append(tag)

    def handle_endtag(self, tag):
        while self._stack and self._stack.pop() != tag:
            pass
        self._text_of = None

    def handle_data(self, data):
        if self.cards and self._text_of:
            texts = self.cards[-1]["texts"]
            texts[self._text_of] = texts.get(self._text_of, "") + data


def parse(path):
    page = Page()
    page.feed(path.read_bytes().decode("utf-8"))
    page.close()
    return page


def jpeg_size(data):
    """Width and height from a JPEG's frame header."""
    at = 2
    while at < len(data):
        marker, length = data[at + 1], int.from_bytes(data[at + 2:at + 4], "big")
        if marker in (0xC0, 0xC1, 0xC2):
            return (int.from_bytes(data[at + 7:at + 9], "big"),
                    int.from_bytes(data[at + 5:at + 7], "big"))
        at += 2 + length
    raise AssertionError("no frame header")


def shown(name):
    """A name as the page shows it: the text output's form, $'...' for bytes not UTF-8."""
    raw = os.fsencode(name)
    try:
        raw.decode("utf-8")
        return name
    except UnicodeDecodeError:
        return "$'" + "".join(chr(b) if b < 0x80 else "\\%03o" % b for b in raw) + "'"


def test_page_is_one_self_contained_file_without_scripts(report):
    page = parse(report["page"])
    tags = [tag for tag, _ in page.tags]
    assert "script" not in tags
    assert "link" not in tags and "iframe" not in tags
    for tag, attrs in page.tags:
        assert not any(name.startswith("on") for name in attrs), (tag, attrs)
        for name in ("src", "href"):
            if name in attrs:
                assert attrs[name].startswith("data:image/jpeg;base64,"), (tag, attrs)


def test_a_card_per_failed_file_in_list_order_with_what_the_json_says(report):
    page = parse(report["page"])
    failed = [f for f in report["json"]["files"] if not f["good"]]
    assert [card["texts"]["name"] for card in page.cards] == [shown(f["name"]) for f in failed]
    for card, entry in zip(page.cards, failed):
        assert card["texts"]["reason"] == shown(entry["error"])
        if entry["detail"]:
            assert card["texts"]["detail"] == entry["detail"]
        assert re.fullmatch(r"[0-9.]+ (bytes|KiB|MiB)", card["texts"]["size"])


def test_cut_pictures_show_the_right_share_and_their_damaged_part_shaded(report):
    page = parse(report["page"])
    failed = [f for f in report["json"]["files"] if not f["good"]]
    by_name = dict(zip((f["name"] for f in failed), page.cards))
    for name, fixture in report["manifest"].items():
        if fixture["kind"] in ("good",):
            continue
        card = by_name[name]
        entry = next(f for f in failed if f["name"] == name)
        if fixture["intact_rows"] is None:
            # Decodes nothing: a plain card, no share.
            assert entry["intact"] is None
            assert card["img"] is None
            assert card["texts"]["plain"] == "nothing decodes"
            continue
        rows, height = fixture["intact_rows"], fixture["height"]
        assert entry["intact"] == pytest.approx(rows / height, abs=1e-12)
        percent = rows * 100 // height
        assert card["texts"]["intact"] == "rows 1\u2013{:,} of {:,} intact, {} %".format(
            rows, height, percent)
        img = card["img"]
        width, tall = int(img["width"]), int(img["height"])
        assert max(width, tall) <= 256
        data = base64.b64decode(img["src"].split(",", 1)[1])
        assert jpeg_size(data) == (width, tall)
        if rows == height:
            assert card["damage"] is None
        else:
            assert card["damage"] == "top:%dpx" % (rows * tall // height)


def test_names_are_text_never_markup(report):
    page = parse(report["page"])
    names = [card["texts"]["name"] for card in page.cards]
    assert HOSTILE in names
    raw = report["page"].read_bytes().decode("utf-8")
    assert "<img src=x" not in raw
    assert "&quot;&lt;img src=x onerror=alert(1)&gt;&quot; &amp; &#39;friends&#39;.jpg" in raw
    # Only the thumbnails are images.
    images = [attrs for tag, attrs in page.tags if tag == "img"]
    assert all(attrs["src"].startswith("data:image/jpeg;base64,") for attrs in images)
    assert len(images) == sum(1 for card in page.cards if card["img"] is not None)


def chromium():
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    pytest.fail("chromium is needed (scripts/ensure-packages.sh installs it)")


def run_chromium(*args, cwd):
    # A profile of its own, so that nothing of the user's is touched or read.
    profile = cwd / "profile"
    return subprocess.run(
        [chromium(), "--headless", "--disable-gpu", "--no-sandbox", "--no-first-run",
         "--user-data-dir=" + str(profile), *args],
        capture_output=True, timeout=120, cwd=cwd)


def test_chromium_loads_the_page_without_a_console_message(report):
    run = run_chromium("--enable-logging=stderr", "--v=0", "--virtual-time-budget=5000",
                       "--dump-dom", report["page"].as_uri(), cwd=report["root"])
    assert run.returncode == 0, run.stderr.decode("utf-8", "replace")
    log = run.stderr.decode("utf-8", "replace")
    console = [line for line in log.splitlines() if "CONSOLE" in line or "Refused" in line]
    assert console == []
    dom = run.stdout.decode("utf-8")
    assert "Velbrin: damaged pictures" in dom
    assert "<script" not in dom.split("<body", 1)[1]


# Measures the page as chromium lays it out: every picture decoded at the size its card gives,
# and the hostile name's card holding it as text. The report itself has no script; this page
# frames it and reads it (file: pages may read each other with --allow-file-access-from-files).
PROBE = """<!DOCTYPE html><html><body><pre id="out">waiting</pre>
<iframe id="report" src="%s" width="1200" height="2000"></iframe>
<script>
document.getElementById("report").addEventListener("load", () => {
  const doc = document.getElementById("report").contentDocument;
  const images = [...doc.images].map(i => ({complete: i.complete, natural: [i.naturalWidth,
    i.naturalHeight], shown: [i.width, i.height], declared: [+i.getAttribute("width"),
    +i.getAttribute("height")]}));
  const names = [...doc.querySelectorAll(".name")].map(p => ({text: p.textContent,
    children: p.children.length}));
  document.getElementById("out").textContent = JSON.stringify({images, names,
    scripts: doc.querySelectorAll("script").length});
});
</script></body></html>"""


def test_chromium_shows_every_thumbnail_at_its_size_and_names_as_text(report):
    probe = report["root"] / "probe.html"
    probe.write_text(PROBE % report["page"].name, encoding="utf-8")
    run = run_chromium("--allow-file-access-from-files", "--virtual-time-budget=10000",
                       "--dump-dom", probe.as_uri(), cwd=report["root"])
    assert run.returncode == 0, run.stderr.decode("utf-8", "replace")
    found = re.search(r'<pre id="out">(.*?)</pre>', run.stdout.decode("utf-8"), re.S)
    assert found, run.stdout[:2000]
    measured = json.loads(html.unescape(found.group(1)))
    assert measured["scripts"] == 0
    assert len(measured["images"]) == 7
    for image in measured["images"]:
        assert image["complete"]
        assert image["natural"] == image["declared"] == image["shown"]
        assert max(image["natural"]) <= 256 and min(image["natural"]) > 0
    hostile = [n for n in measured["names"] if n["text"] == HOSTILE]
    assert hostile == [{"text": HOSTILE, "children": 0}]


def test_every_kind_that_decodes_in_part_has_its_picture_and_its_damage_shaded(kinds):
    page = parse(kinds["page"])
    failed = [f for f in kinds["json"]["files"] if not f["good"]]
    assert sorted(f["name"] for f in failed) == sorted(kinds["manifest"])
    by_name = dict(zip((f["name"] for f in failed), page.cards))
    for name, fixture in kinds["manifest"].items():
        card = by_name[name]
        img = card["img"]
        assert img is not None, name
        width, tall = int(img["width"]), int(img["height"])
        assert max(width, tall) <= 256
        data = base64.b64decode(img["src"].split(",", 1)[1])
        assert jpeg_size(data) == (width, tall)
        intact = re.fullmatch(r"rows 1\u2013([0-9,]+) of ([0-9,]+) intact, [0-9]+ %",
                              card["texts"].get("intact", ""))
        if fixture["kind"] == "bmp":
            # Stored bottom row first: the rows the data never reached are at the top.
            assert card["damage"] == "bottom:%dpx" % (fixture["intact_rows"] * tall //
                                                      fixture["height"])
        elif fixture["kind"] == "jxl":
            # libjxl's groups need not come in the order of the rows: nothing is known intact.
            assert card["damage"] == "top:0px"
        elif fixture["kind"] == "jp2-cut":
            # The verdict names no share: the tiles that decoded place the damage.
            top = re.fullmatch(r"top:([0-9]+)px", card["damage"] or "")
            assert top and 0 < int(top.group(1)) < tall, card["damage"]
        else:
            assert intact, (name, card["texts"])
            rows, height = (int(n.replace(",", "")) for n in intact.groups())
            assert height == fixture["height"]
            if fixture["intact_rows"] is not None:
                assert rows == fixture["intact_rows"]
            assert card["damage"] == "top:%dpx" % (rows * tall // height), name


def test_chromium_shows_every_kind_of_thumbnail_at_its_size(kinds):
    probe = kinds["root"] / "probe.html"
    probe.write_text(PROBE % kinds["page"].name, encoding="utf-8")
    run = run_chromium("--allow-file-access-from-files", "--virtual-time-budget=10000",
                       "--dump-dom", probe.as_uri(), cwd=kinds["root"])
    assert run.returncode == 0, run.stderr.decode("utf-8", "replace")
    found = re.search(r'<pre id="out">(.*?)</pre>', run.stdout.decode("utf-8"), re.S)
    assert found, run.stdout[:2000]
    measured = json.loads(html.unescape(found.group(1)))
    assert len(measured["images"]) == len(kinds["manifest"])
    for image in measured["images"]:
        assert image["complete"]
        assert image["natural"] == image["declared"] == image["shown"]


GUI_TESTS = os.environ.get("VELBRIN_GUI_TESTS")


@pytest.fixture(scope="module")
def window_page(tmp_path_factory):
    """The page the window's Save Report writes after a thorough scan, by the window's own test
    of Save Report (it writes there when VELBRIN_SAVED_REPORT names a file)."""
    if not GUI_TESTS:
        pytest.skip("the window is not built (VELBRIN_BUILD_GUI=OFF)")
    root = tmp_path_factory.mktemp("window")
    page = root / "saved.html"
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", VELBRIN_SAVED_REPORT=str(page))
    run = subprocess.run([GUI_TESTS, "saveReportWritesHtmlJsonAndCsv"], env=env,
                         capture_output=True, timeout=120)
    assert run.returncode == 0, run.stdout.decode("utf-8", "replace")
    assert page.is_file()
    return {"page": page, "root": root}


def test_chromium_loads_the_windows_saved_report(window_page):
    run = run_chromium("--enable-logging=stderr", "--v=0", "--virtual-time-budget=5000",
                       "--dump-dom", window_page["page"].as_uri(), cwd=window_page["root"])
    assert run.returncode == 0, run.stderr.decode("utf-8", "replace")
    log = run.stderr.decode("utf-8", "replace")
    assert [line for line in log.splitlines() if "CONSOLE" in line or "Refused" in line] == []
    dom = run.stdout.decode("utf-8")
    assert "Velbrin: damaged pictures" in dom
    assert "1 good, 3 damaged, 0 suspicious, 0 unreadable, 0 not checked. 4 files." in dom

    probe = window_page["root"] / "probe.html"
    probe.write_text(PROBE % window_page["page"].name, encoding="utf-8")
    run = run_chromium("--allow-file-access-from-files", "--virtual-time-budget=10000",
                       "--dump-dom", probe.as_uri(), cwd=window_page["root"])
    found = re.search(r'<pre id="out">(.*?)</pre>', run.stdout.decode("utf-8"), re.S)
    assert found, run.stdout[:2000]
    measured = json.loads(html.unescape(found.group(1)))
    assert measured["scripts"] == 0
    # The cut JPEG's picture at least, each at the size its card declares.
    assert measured["images"]
    for image in measured["images"]:
        assert image["complete"]
        assert image["natural"] == image["declared"] == image["shown"]
    assert sorted(n["text"] for n in measured["names"]) == ["cut.jpg", "cut.png", "zero.jpg"]
