"""Velbrin's verdicts on picture files, from Python.

Everything here runs velbrin-scan's own code (a C++ extension module over its scan layer): the
same listing, the same tests, the same texts. The GIL is released while a file is tested, so
threads check files in parallel. The module is a guest in its process: it never changes the
current directory or a signal's handling, and Ctrl-C stops a scan within about a second.

    >>> import velbrin
    >>> velbrin.check("harbour.jpg")
    Result(name='harbour.jpg', good=False, error='Found a bad one: HARBOUR.JPG', detail='bottom-left pixel is mid-gray (the picture is cut off)', intact=0.61, outcome='damaged')
    >>> velbrin.scan("/home/ann/Pictures", recursive=True)["summary"]
    '4 good, 1 damaged, 0 suspicious, 0 unreadable, 1 not checked: 1 .xmp. 6 files.'

The rules are velbrin-scan's thorough ones unless rules="classic" asks for the window's: every
format read by its content, libjpeg's warnings counted as damage, zero-filled data found, and
each file given an outcome: "good", "damaged", "suspicious" (a heuristic alone speaks),
"not-checked" (no reader for such a file) or "unreadable" (it could not be read).

Names are bytes on Linux. Where a name comes back as str, bytes that are not valid UTF-8 are
kept as lone surrogates (Python's "surrogateescape"), so os.fsencode(name) gives the exact bytes.

The process's stderr is left as it is: some libraries print lines of their own there when they
read a damaged file (libjxl "./lib/jxl/decode.cc:2143: missing input", dav1d "Input validation
check ... failed in dav1d_send_data!"), which velbrin-scan drops. They change no verdict.
"""  # noqa: E501 - the example's result is one line, as Python prints it

import os
import warnings
from typing import NamedTuple, Optional

from . import _velbrin
from ._velbrin import Error

__all__ = [
    "DEFAULT_MASK",
    "DEFAULT_MAX_MEMORY",
    "DEFAULT_MAX_PIXELS",
    "Error",
    "Result",
    "ScanWarning",
    "check",
    "check_bytes",
    "list_dir",
    "scan",
]

#: The mask velbrin-scan lists a directory with unless --mask says otherwise.
DEFAULT_MASK = _velbrin.DEFAULT_MASK
#: What libjpeg may use for one picture unless max_memory says otherwise (0: no cap).
DEFAULT_MAX_MEMORY = _velbrin.DEFAULT_MAX_MEMORY
#: With formats, a picture (frame, page) of more pixels fails before it is decoded (0: no cap).
DEFAULT_MAX_PIXELS = _velbrin.DEFAULT_MAX_PIXELS


class Result(NamedTuple):
    """One file's verdict, with the fields and texts of its entry in velbrin-scan --json."""

    name: str
    good: bool
    error: Optional[str]
    detail: Optional[str] = None
    #: The share of a failed picture that decoded before the damage (0 to 1), where known.
    intact: Optional[float] = None
    #: "good", "damaged", "suspicious", "not-checked" or "unreadable".
    outcome: Optional[str] = None


class ScanWarning(UserWarning):
    """What velbrin-scan says on stderr and goes on: a subdirectory a recursive scan could not
    read, a FILE that does not exist, a directory in which no file matched the mask. Its kind
    ("unreadable_directory", "missing_file", "no_file_matched") is in the attribute kind."""

    def __init__(self, message, kind=None):
        super().__init__(message)
        self.kind = kind


def _formats_text(formats):
    """velbrin-scan's --formats value for formats: None, "all", "png,gif" or ["png", "gif"]."""
    if formats is None:
        return ""
    if isinstance(formats, str):
        if not formats:
            raise ValueError("formats must be None, 'all' or format names, not ''")
        return formats
    names = list(formats)
    if not names or not all(isinstance(name, str) and name and "," not in name for name in names):
        raise ValueError("formats must be None, 'all' or format names, not %r" % (formats,))
    return ",".join(names)


def _settings(strict, load_only, max_memory, formats=None, max_pixels=DEFAULT_MAX_PIXELS,
              rules="thorough"):
    return _velbrin.Settings(strict=strict, load_only=load_only, max_memory=max_memory,
                             formats=_formats_text(formats), max_pixels=max_pixels, rules=rules)


def _text(raw):
    """A name or text as str: bytes that are not valid UTF-8 kept as lone surrogates."""
    return raw.decode("utf-8", "surrogateescape")


def _result(name, verdict, rules):
    """The Result of a verdict, with the fields and texts of velbrin-scan --json's entry (whose
    outcome only the thorough rules give)."""
    return Result(_text(name), verdict.good, None if verdict.good else _text(verdict.error),
                  _text(verdict.detail) if verdict.detail else None, verdict.intact,
                  verdict.outcome if rules == "thorough" else None)


def check(path, *, strict=False, load_only=False, max_memory=DEFAULT_MAX_MEMORY, formats=None,
          max_pixels=DEFAULT_MAX_PIXELS, rules="thorough"):
    """Tests one file as velbrin-scan FILE tests it, and returns its Result.

    The tests get the bare upper-case name (the extension chooses the reader; a name holding
    JPEG or JPG gets the completeness test). strict: libjpeg's damage warnings fail the file.
    load_only: the picture load test alone. max_memory: bytes libjpeg may use (0: no cap).
    formats: "all", or format names ("png,gif" or ["png", "gif"]), as velbrin-scan --formats:
    PNG, GIF, WebP and TIFF too, the reader chosen by the file's content, and JPEG content
    getting the completeness test whatever its name; None: the default rules above.
    max_pixels: with formats, a picture (frame, page) of more pixels fails (0: no cap).
    A file that fails is a Result with good False, never an exception. rules: "thorough" (the
    default: every format by content, strict, zero-filled data found, outcomes) or "classic"
    (the window's rules, as velbrin-scan --rules=classic). The Result's outcome says what to do
    with the file: only "damaged" is damage its bytes show.
    """
    settings = _settings(strict, load_only, max_memory, formats, max_pixels, rules)
    path = os.fsencode(path)
    return _result(path, _velbrin.check(path, settings), rules)


def check_bytes(data, name, *, strict=False, load_only=False, max_memory=DEFAULT_MAX_MEMORY,
                formats=None, max_pixels=DEFAULT_MAX_PIXELS, rules="thorough"):
    """Tests a file's content already in memory, as if it were the file `name`.

    data is any contiguous bytes-like object (bytes, bytearray, memoryview). The reader and the
    tests are chosen exactly as for a file (formats and max_pixels as for check), and the texts
    are the same. The
    rules about the file itself do not apply to bytes: that it exists and can be opened (and is
    not open for writing elsewhere), and the completeness test's demand that its last-write time
    fit an MS-DOS time (1980 to 2107). The completeness test's header probe reads the first two
    bytes of data, as it would read the file's. rules as for check.
    """
    settings = _settings(strict, load_only, max_memory, formats, max_pixels, rules)
    name = os.fsencode(name)
    return _result(name, _velbrin.check_content(data, name, settings), rules)


def list_dir(path=".", mask=DEFAULT_MASK, *, recursive=False):
    """The names velbrin-scan lists and tests in directory path, in its order.

    These are the names the File list holds (plain files matching a pattern of the mask, hidden
    ones left out, sorted without regard to letter case); with recursive those of the
    subdirectories follow, as "sub/name". Names are str, or bytes when path is bytes (as
    os.listdir does). Raises velbrin.Error when path cannot be listed. Unreadable
    subdirectories are left out silently here; scan() warns of them. The directories are read
    through their descriptors: the current directory stays as it is.
    """
    names = _velbrin.list_dir(os.fsencode(path), os.fsencode(mask), recursive)
    if isinstance(os.fspath(path), bytes):
        return names
    return [os.fsdecode(name) for name in names]


def _operands(operands):
    if isinstance(operands, (str, bytes, os.PathLike)):
        operands = [operands]
    return [os.fsencode(operand) for operand in operands]


def _report(report):
    """The report dict, in velbrin-scan --json's form, of a scan's report; its warnings given."""
    for kind, text in report.warnings:
        warnings.warn(ScanWarning(_text(text), kind), stacklevel=3)
    files = []
    thorough = report.rules == "thorough"
    for name, verdict, path in report.files:
        result = _result(name, verdict, report.rules)
        entry = {"name": result.name}
        if thorough:
            entry["path"] = _text(path)
            entry["outcome"] = result.outcome
        entry.update({"good": result.good, "error": result.error, "detail": result.detail,
                      "intact": result.intact})
        files.append(entry)
    out = {"directory": _text(report.directory), "mask": _text(report.mask), "files": files,
           "good": report.good, "failed": report.failed, "tested": report.tested}
    if thorough:
        out["outcomes"] = report.outcomes
        out["not_checked"] = report.not_checked
    out["summary"] = report.summary
    if report.interrupted:
        out["interrupted"] = True
    return out


def _scan(operands, recursive, mask, jobs, strict, load_only, max_memory, runner, formats=None,
          max_pixels=DEFAULT_MAX_PIXELS, html=None, rules="thorough"):
    if jobs is None:
        jobs = 0
    formats = _formats_text(formats)
    if mask is None:
        mask = _velbrin.default_mask(formats, rules)
    settings = _settings(strict, load_only, max_memory, formats or None, max_pixels, rules)
    return _report(_velbrin.scan(_operands(operands), recursive, os.fsencode(mask), jobs,
                                 settings, runner, os.fsencode(html) if html is not None else b""))


def scan(operands=".", *, recursive=False, mask=None, jobs=None, strict=False,
         load_only=False, max_memory=DEFAULT_MAX_MEMORY, formats=None,
         max_pixels=DEFAULT_MAX_PIXELS, html=None, rules="thorough"):
    """The report of velbrin-scan --json for operands, as a dict, tested on local threads.

    operands: one directory (listed with mask, and its subdirectories with recursive), or one
    or more files (tested in the order given), as velbrin-scan takes them. jobs: worker threads
    (None: one per processor). The dict has the keys of velbrin-scan --json: "directory",
    "mask", "files" (each with "name", "good", "error"), "good", "failed", "tested" and
    "summary". Raises velbrin.Error when the directory cannot be listed, and ValueError for a
    path or mask holding a NUL byte; a subdirectory that cannot be read gives a ScanWarning.
    Ctrl-C (or any signal whose handler raises) stops the scan within about a second: no more
    files are started, and the handler's exception (KeyboardInterrupt) is raised. mask None is
    velbrin-scan's default: DEFAULT_MASK, plus the new formats' extensions with formats (as for
    check). Each file's "intact" is the share of a failed picture that decoded before the
    damage (0 to 1), or None. html: a path (str, bytes or os.PathLike) to also write
    velbrin-scan --html's page to; a page that cannot be opened raises velbrin.Error, one that
    fails later a ScanWarning. rules as for check: under the thorough rules (the default) mask
    None is "*", each file has its "path" (usable from the current directory) and "outcome",
    and the dict has "outcomes" (counts) and "not_checked" (counts by extension).
    """
    return _scan(operands, recursive, mask, jobs, strict, load_only, max_memory, None, formats,
                 max_pixels, html, rules)


def _test_batch(batch, settings):
    """The verdicts of a batch of (listed name, path) pairs, or of the pairs packed in one bytes
    object (each name and path ended by a NUL): what a Dask task runs."""
    if isinstance(batch, bytes):
        parts = batch.split(b"\0")
        batch = list(zip(parts[0:-1:2], parts[1::2]))
    return _velbrin.test_items(batch, settings)
