"""velbrin as a guest in its host process: no change of the current directory, names holding a
NUL byte refused, Ctrl-C heard during a scan, settings and verdicts carried whole to Dask's
workers, and none of velbrin-scan's signal or terminal code in the extension."""

import os
import pickle
import shutil
import signal
import subprocess
import sys
import threading
import time

import pytest

import velbrin
from velbrin import _velbrin
from conftest import SCAN, make_jpeg, write


def test_a_nul_byte_in_a_path_or_name_is_refused_everywhere(tree, capfd):
    good = os.fsencode(tree / "good.jpg")
    calls = [
        lambda: velbrin.check(str(tree / "good.jpg") + "\0/nothing/here.jpg"),
        lambda: velbrin.check(good + b"\0/nothing/here.jpg"),
        lambda: velbrin.check_bytes(b"", "x.jpg\0.bmp"),
        lambda: velbrin.list_dir(str(tree) + "\0/sub"),
        lambda: velbrin.list_dir(tree, "*.jpg\0*.txt"),
        lambda: velbrin.scan([good, str(tree) + "\0"]),
        lambda: velbrin.scan(tree, mask="*\0.jpg"),
        lambda: velbrin._test_batch([(b"good.jpg\0", good)], _velbrin.Settings()),
        lambda: velbrin._test_batch([(b"good.jpg", good + b"\0")], _velbrin.Settings()),
    ]
    for call in calls:
        with pytest.raises(ValueError, match="cannot hold a NUL byte"):
            call()
    # The command line's entry (the Dask front end's): a usage error, exit status 2.
    capfd.readouterr()
    assert _velbrin.run_command([good + b"\0x"], "velbrin.dask") == 2
    out, err = capfd.readouterr()
    assert out == ""
    assert err == ("velbrin.dask: an argument cannot hold a NUL byte: $'%s\\000x'\n"
                   "Try 'velbrin.dask --help' for more information.\n" % (tree / "good.jpg"))


def test_other_threads_relative_opens_never_fail_while_velbrin_lists_and_scans(
        tree, tmp_path, monkeypatch):
    """One thread opens a file by its relative name 10,000 times while another lists and
    scans 2,000 times: velbrin never moves the current directory from under it."""
    write(tmp_path / "notes.txt", b"notes\n")
    monkeypatch.chdir(tmp_path)
    expected = velbrin.list_dir(tree / "sub", recursive=True)
    failed = []
    wrong = []

    def opener():
        for _ in range(10000):
            try:
                with open("notes.txt", "rb"):
                    pass
            except OSError as e:
                failed.append(e)

    def scanner():
        for _ in range(2000):
            if velbrin.list_dir(tree / "sub", recursive=True) != expected:
                wrong.append("list_dir")
            if velbrin.scan(tree / "sub", recursive=True, jobs=1)["tested"] != len(expected):
                wrong.append("scan")

    threads = [threading.Thread(target=opener), threading.Thread(target=scanner)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert len(failed) == 0, failed[:3]
    assert wrong == []
    assert os.getcwd() == str(tmp_path)


def _strace(args):
    """The chdir and fchdir calls of a command and its threads, or a skip where strace cannot
    trace here."""
    if shutil.which("strace") is None:
        pytest.skip("strace is not installed")
    probe = subprocess.run(["strace", "-f", "-qq", "-e", "trace=chdir", "true"],
                           capture_output=True)
    if probe.returncode != 0:
        pytest.skip("strace cannot trace here: %s" % probe.stderr.decode(errors="replace"))
    done = subprocess.run(["strace", "-f", "-qq", "-e", "trace=chdir,fchdir", *args],
                          capture_output=True)
    calls = [line for line in done.stderr.decode("utf-8", "replace").splitlines()
             if "chdir(" in line]
    return done.returncode, calls


def test_no_directory_change_in_a_recursive_scan_under_strace(tree):
    status, calls = _strace([SCAN, "-r", "--no-progress", "--mask", "*", str(tree)])
    assert status == 1
    assert calls == []
    code = ("import sys, velbrin; r = velbrin.scan(sys.argv[1], recursive=True, mask='*'); "
            "velbrin.list_dir(sys.argv[1], recursive=True); sys.exit(0 if r['tested'] else 3)")
    status, calls = _strace([sys.executable, "-c", code, str(tree)])
    assert status == 0
    assert calls == []


def test_ctrl_c_stops_a_scan_within_a_second_or_so(tmp_path):
    """SIGINT during scan() raises KeyboardInterrupt well before the scan would have ended: the
    scan looks for signals while it waits, stops its pool and gives the files in flight a
    second. Measured against the time of one file's test, so that a slow machine is no fault."""
    big = tmp_path / "big.jpg"
    make_jpeg(big, 2400, 1800, progressive=True, noise_seed=5)
    data = big.read_bytes()
    copies = 40
    for i in range(copies):
        write(tmp_path / ("copy%02d.jpg" % i), data)
    t0 = time.perf_counter()
    assert velbrin.check(big).good
    one = time.perf_counter() - t0

    main = threading.get_ident()
    sent = []

    def interrupt():
        time.sleep(max(0.3, one))
        sent.append(time.perf_counter())
        signal.pthread_kill(main, signal.SIGINT)

    timer = threading.Thread(target=interrupt)
    timer.start()
    with pytest.raises(KeyboardInterrupt):
        velbrin.scan(tmp_path, jobs=1)
    heard = time.perf_counter() - sent[0]
    timer.join()
    # The whole scan would take some 41 files' tests; the interrupt comes within about a
    # second (a few tenths to notice it, a grace of a second for the file in flight).
    assert heard < 1.5 + 2 * one, (heard, one)
    assert heard < copies * one / 4, (heard, one)
    # The process goes on as before: another scan runs to its end.
    assert velbrin.scan(tmp_path / "big.jpg")["tested"] == 1


SETTINGS = [
    {},
    {"strict": True},
    {"load_only": True},
    {"max_memory": 12345},
    {"max_memory": 0},
    {"decode": "libjpeg"},
    {"decode": "reference"},
    {"formats": "png,gif"},
    {"formats": "all", "max_pixels": 77},
    {"max_pixels": 0},
    {"strict": True, "max_memory": 1 << 20, "decode": "libjpeg", "formats": "jpeg",
     "max_pixels": 5},
]


@pytest.mark.parametrize("kwargs", SETTINGS)
def test_settings_pickle_every_field(kwargs):
    settings = _velbrin.Settings(**kwargs)
    back = pickle.loads(pickle.dumps(settings))
    assert back == settings
    fields = ("strict", "load_only", "max_memory", "decode", "formats", "max_pixels")
    assert [getattr(back, f) for f in fields] == [getattr(settings, f) for f in fields]
    for name, value in kwargs.items():
        if name == "formats" and value == "all":
            value = velbrin._velbrin.Settings(formats="all").formats
        assert getattr(back, name) == value
    # Settings that differ in any field are not equal: --decode=libjpeg is not the default.
    if kwargs:
        assert back != _velbrin.Settings()


def test_verdicts_pickle_every_field(tree, tmp_path):
    verdicts = [
        _velbrin.check(os.fsencode(tree / "good.jpg"), _velbrin.Settings()),
        _velbrin.check(os.fsencode(tree / "cut.jpg"), _velbrin.Settings()),
        _velbrin.check(os.fsencode(tmp_path / "gone.jpg"), _velbrin.Settings()),
    ]
    assert [v.lasting for v in verdicts] == [True, True, False]
    assert verdicts[1].detail and not verdicts[1].good
    for verdict in verdicts:
        back = pickle.loads(pickle.dumps(verdict))
        assert back == verdict
        assert (back.good, back.error, back.detail, back.intact, back.lasting) == (
            verdict.good, verdict.error, verdict.detail, verdict.intact, verdict.lasting)
    assert verdicts[0] != verdicts[1]


def test_the_extension_holds_no_signal_or_terminal_code():
    if shutil.which("nm") is None:
        pytest.skip("nm is not installed")
    symbols = subprocess.run(["nm", "-C", _velbrin.__file__], capture_output=True,
                             check=True).stdout.decode("utf-8", "replace")
    assert "velbrin::scan::RunScanRequest" in symbols
    for name in ("CatchInterrupts", "EndBySignal", "ProgressLine", "TerminalSafe", "sigaction"):
        assert name not in symbols, name
