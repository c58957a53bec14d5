"""velbrin.dask against velbrin-scan: the same bytes on stdout and the same exit status, also
when a worker process dies part-way."""

import json
import os
import signal
import subprocess
import sys
import threading
import time

import pytest

import velbrin
import velbrin.dask
from conftest import SCAN, make_jpeg, run_dask, run_scan


def test_local_workers_json_r_is_byte_identical_to_velbrin_scan(tree):
    for mask in (["--mask", "*"], []):
        expected = run_scan("--json", "-r", *mask, str(tree))
        out, err, status = run_dask("--local-workers", "2", "--json", "-r", *mask, str(tree))
        assert (out, status) == expected[::2], err
        assert status == 1


CLI_CASES = [
    ["-r", "--mask", "*"],
    ["-v", "-r", "--mask", "*"],
    ["--one-line", "-r"],
    ["--strict", "-v", "-r"],
    ["--load-only", "-v", "--mask", "*"],
    ["--formats=png,gif", "-v", "-r", "--mask", "*"],
    ["--json", "--strict", "sub/late.jpg", "cut.jpg", "./good.jpg"],
    ["-v", "good.jpg", "gone.jpg"],
    ["good.jpg"],
    ["--json", "sub"],
    ["/no/such/dir"],
    [".", "good.jpg"],
    ["--bogus"],
    ["--rules=thorough", "-v", "-r"],
    ["--rules=thorough", "--json", "-r", "sub", "cut.jpg"],
]


@pytest.mark.parametrize("args", CLI_CASES, ids=" ".join)
def test_scheduler_prints_what_velbrin_scan_prints(tree, cluster, args):
    local, _ = cluster
    operands = args if any(not a.startswith("-") for a in args) else args + ["."]
    out, err, status = run_scan(*operands, cwd=tree)
    got_out, got_err, got_status = run_dask("--scheduler", local.scheduler_address, *operands,
                                            cwd=tree)
    assert (got_out, got_status) == (out, status), got_err
    # The complaints are the same but for the program's name. Dask may log lines of its own
    # there (a slow connection's time-out on a busy machine): those are left out.
    ours = [line.replace("velbrin.dask", "velbrin-scan") for line in got_err.splitlines()
            if line.startswith(("velbrin.dask: ", "Try 'velbrin.dask"))]
    assert ours == err.splitlines()


@pytest.mark.thorough
def test_the_thorough_rules_are_the_default_of_both(tree, cluster):
    local, client = cluster
    # The command lines with no --rules at all.
    scan = subprocess.run([SCAN, "--no-progress", "-v", "-r", "."], cwd=tree,
                          capture_output=True)
    dask = subprocess.run([sys.executable, "-m", "velbrin.dask", "--no-progress", "--scheduler",
                           local.scheduler_address, "-v", "-r", "."], cwd=tree,
                          capture_output=True, timeout=600)
    assert (dask.stdout, dask.returncode) == (scan.stdout, scan.returncode)
    assert b" not checked" in scan.stdout
    expected = velbrin.scan(tree, recursive=True)
    assert velbrin.dask.scan(tree, client, recursive=True) == expected
    assert "outcomes" in expected


def test_scan_api_gives_velbrin_scans_report(tree, cluster):
    _, client = cluster
    expected = velbrin.scan(tree, recursive=True, mask="*", strict=True)
    for batch_size in (None, 1, 5):
        assert velbrin.dask.scan(tree, client, recursive=True, mask="*", strict=True,
                                 batch_size=batch_size) == expected
    # The formats reach the workers: with PNG alone on, every JPEG name is unknown.
    expected = velbrin.scan(tree, recursive=True, mask="*", formats="png")
    assert velbrin.dask.scan(tree, client, recursive=True, mask="*", formats="png") == expected
    assert expected != velbrin.scan(tree, recursive=True, mask="*")


def test_options_of_the_command_line(tree):
    out, err, status = run_dask("--local-workers", "0", ".", cwd=tree)
    assert (out, status) == (b"", 2)
    assert "--local-workers needs a number from 1 to 1024, not '0'" in err
    out, err, status = run_dask("--scheduler", "tcp://x:1", "--local-workers", "1", cwd=tree)
    assert (out, status) == (b"", 2)
    assert "give --scheduler or --local-workers, not both" in err


def test_a_batch_goes_packed_unless_a_name_holds_a_nul(tree):
    good = os.fsencode(tree / "good.jpg")
    batch = [(b"good.jpg", good), (b"", b"/x/"), (b"cut.jpg", good)]
    packed = velbrin.dask._packed(batch)
    assert packed == b"good.jpg\0" + good + b"\0\0/x/\0cut.jpg\0" + good + b"\0"
    for pair in ((b"good.jpg\0", good), (b"good.jpg", good + b"\0"), (b"\0", b"")):
        holding = batch[:1] + [pair]
        assert velbrin.dask._packed(holding) is holding
        with pytest.raises(ValueError, match="cannot hold a NUL byte"):
            velbrin._test_batch(velbrin.dask._packed(holding), velbrin._velbrin.Settings())


class _Named:
    def __init__(self, address):
        self.address = address


class _FakeClient:
    def __init__(self, scheduler, direct_to_workers=None):
        self.scheduler = _Named(scheduler)
        self.direct_to_workers = direct_to_workers


@pytest.mark.parametrize("scheduler, workers, told, direct", [
    ("tcp://127.0.0.1:8786", ["tcp://127.0.0.1:4001", "tcp://127.0.0.1:4002"], None, True),
    ("tcp://10.0.0.5:8786", ["tcp://10.0.0.5:4001"], None, True),
    # A worker on another host, or on the scheduler host's own loopback, may be out of reach.
    ("tcp://10.0.0.5:8786", ["tcp://10.0.0.5:4001", "tcp://10.0.0.6:4001"], None, False),
    ("tcp://10.0.0.5:8786", ["tcp://127.0.0.1:4001"], None, False),
    ("tcp://127.0.0.1:8786", [], None, False),
    # The client's own choice stands.
    ("tcp://127.0.0.1:8786", ["tcp://10.0.0.6:4001"], True, True),
    ("tcp://127.0.0.1:8786", ["tcp://127.0.0.1:4001"], False, False),
])
def test_verdicts_come_from_the_workers_directly_only_where_they_are_in_reach(
        scheduler, workers, told, direct):
    client = _FakeClient(scheduler, told)
    assert velbrin.dask._direct(client, {worker: 1 for worker in workers}) is direct


def test_a_worker_killed_part_way_loses_nothing_and_repeats_nothing(tmp_path):
    """Slow files on a cluster of 2 worker processes, one file a task; one worker process is
    killed while the scan runs. Dask runs its tasks again and the report is velbrin-scan's."""
    from distributed import Client, LocalCluster

    for i in range(12):
        make_jpeg(tmp_path / ("slow%02d.jpg" % i), 1600, 1200, progressive=True, noise_seed=i)
    # Some cut short among them, which --strict fails, so that the order of the lines matters.
    for i in (3, 8):
        path = tmp_path / ("slow%02d.jpg" % i)
        data = path.read_bytes()
        path.write_bytes(data[: len(data) // 3])
    expected_out, _, expected_status = run_scan("--json", "--strict", str(tmp_path))
    expected = json.loads(expected_out)

    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                      dashboard_address=None) as local, Client(local) as client:
        pids = client.run(os.getpid)
        outcome = {}

        def scan():
            try:
                outcome["report"] = velbrin.dask.scan(tmp_path, client, strict=True,
                                                      batch_size=1)
            except BaseException as e:  # noqa: B902 - handed to the test thread
                outcome["error"] = e

        thread = threading.Thread(target=scan)
        thread.start()
        victim = None
        deadline = time.monotonic() + 120
        while victim is None and thread.is_alive() and time.monotonic() < deadline:
            busy = [address for address, keys in client.processing().items() if keys]
            states = client.run_on_scheduler(_task_states)
            # Tasks whose verdicts were taken are forgotten; others wait in memory.
            finished = 12 - len(states) + list(states.values()).count("memory")
            if busy and states and finished >= 2:
                victim = busy[0]
            else:
                time.sleep(0.02)
        assert victim is not None, "the scan ended before a worker was busy with a later file"
        assert thread.is_alive()
        os.kill(pids[victim], signal.SIGKILL)
        thread.join(300)
        assert not thread.is_alive()
        assert "error" not in outcome, outcome.get("error")
        # The nanny started a new worker process in place of the killed one.
        assert pids[victim] not in client.run(os.getpid).values()

    assert outcome["report"] == expected
    assert expected_status == 1
    assert [(f["name"], f["error"]) for f in expected["files"] if not f["good"]] == [
        ("slow03.jpg", "Premature end of JPEG file"), ("slow08.jpg", "Premature end of JPEG file")]
    assert [f["name"] for f in expected["files"]] == ["slow%02d.jpg" % i for i in range(12)]


def _task_states(dask_scheduler):
    return {str(key): task.state for key, task in dask_scheduler.tasks.items()}
