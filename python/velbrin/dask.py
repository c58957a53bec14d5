"""velbrin-scan on a Dask cluster.

The files are listed here, exactly as velbrin-scan lists them; batches of them go to the
cluster's workers, each of which tests its batch with velbrin's own code; the verdicts come back
in list order and make velbrin-scan's report, written by velbrin-scan's own code. Every worker
must see the files at the paths this process sees them (shared storage mounted alike).

A task whose worker dies is run again elsewhere by Dask; every batch's verdicts are taken once,
in list order, so nothing is lost or reported twice.

From the command line, with velbrin-scan's options and operands:

    python3 -m velbrin.dask --scheduler tcp://HOST:8786 -r --json /srv/photos
    python3 -m velbrin.dask --local-workers 4 -v /srv/photos

prints what velbrin-scan prints for the same options and operands, with the same exit status.
"""

import math
import os
import sys

import velbrin
from velbrin import _velbrin

__all__ = ["scan", "main"]

#: The most files one task tests: a task costs the cluster a millisecond or two whatever it holds,
#: and a small file 20 microseconds to test.
MAX_BATCH = 1024
#: Smaller batches when there are few files, so that every worker thread gets some, and one that
#: runs slow holds up the last batches little.
BATCHES_PER_THREAD = 4

_PROGRAM = "velbrin.dask"
_USAGE = """\
Usage: python3 -m velbrin.dask [--scheduler ADDRESS | --local-workers N] [velbrin-scan's options] [DIR | FILE...]
Runs velbrin-scan's tests on a Dask cluster and prints velbrin-scan's report.

      --scheduler ADDRESS  the cluster's scheduler, such as tcp://HOST:8786
      --local-workers N    a cluster of N worker processes on this machine (default: one per
                           processor, when no --scheduler is given)

velbrin-scan's options (-j and --progress have no effect here):
"""  # noqa: E501 - the usage line as it is printed


def _batch_size(count, threads):
    return max(1, min(MAX_BATCH, math.ceil(count / (threads * BATCHES_PER_THREAD))))


def _remote_path(directory, path):
    # A FILE operand as typed is relative to this process's current directory, which a worker
    # does not share.
    if path.startswith(b"/") or directory == b".":
        return path
    return directory.rstrip(b"/") + b"/" + path


def _packed(batch):
    """A batch as one bytes object, each name and path ended by a NUL: Dask sends it as it is,
    where it would walk every pair of a list looking for futures (a tenth of a second for 20,000
    files). A batch holding a NUL goes as it is, for the worker to refuse."""
    packed = b"\0".join(part for pair in batch for part in pair) + b"\0"
    return packed if packed.count(b"\0") == 2 * len(batch) else batch


def _in_order(client, futures, window, direct=None):
    """The batches' verdicts in list order, fetched `window` batches at a time: one gather brings
    them from their workers at once, where a result() each waits for a round trip apiece (most of
    the time of a scan of small files). direct: as for Client.gather."""
    for start in range(0, len(futures), window):
        chunk = futures[start:start + window]
        batches = client.gather(chunk, direct=direct)
        for index, future in enumerate(chunk, start):
            futures[index] = None
            future.release()
        del chunk
        for verdicts in batches:
            yield from verdicts


def _direct(client, workers):
    """Whether verdicts are fetched from the workers themselves, a hop shorter than through the
    scheduler: as the client was told, else when every worker (by its address) is on the
    scheduler's host, which this process reaches. A worker elsewhere may be out of its reach."""
    if client.direct_to_workers is not None:
        return client.direct_to_workers
    from distributed.comm import get_address_host

    try:
        host = get_address_host(client.scheduler.address)
        return bool(workers) and all(get_address_host(worker) == host for worker in workers)
    except ValueError:  # an address of a kind that names no host
        return None


def _runner(get_client, batch_size=None):
    """What the scan calls to test the listed items: batches on the cluster, verdicts in order."""

    def run(directory, items, settings, workers):
        if not items:
            return iter(())
        client = get_client()
        work = [(listed, _remote_path(directory, path)) for _shown, listed, path in items]
        nthreads = client.nthreads()
        threads = sum(nthreads.values()) or 1
        size = batch_size or _batch_size(len(work), threads)
        batches = [_packed(work[i:i + size]) for i in range(0, len(work), size)]
        futures = client.map(velbrin._test_batch, batches, settings=settings, pure=False)
        return _in_order(client, futures, threads, _direct(client, nthreads))

    return run


class _Cluster:
    """A client made when the first file is to be tested, and closed at the end."""

    def __init__(self, scheduler=None, local_workers=None):
        self.scheduler = scheduler
        self.local_workers = local_workers
        self.client = None
        self.cluster = None

    def get(self):
        if self.client is None:
            from distributed import Client, LocalCluster

            if self.scheduler is not None:
                self.client = Client(self.scheduler)
            else:
                self.cluster = LocalCluster(
                    n_workers=self.local_workers or os.cpu_count() or 1,
                    threads_per_worker=1, processes=True, dashboard_address=None)
                self.client = Client(self.cluster)
        return self.client

    def close(self):
        if self.client is not None:
            self.client.close()
        if self.cluster is not None:
            self.cluster.close()


def scan(operands=".", client=None, *, recursive=False, mask=None, strict=False,
         load_only=False, max_memory=velbrin.DEFAULT_MAX_MEMORY, batch_size=None, formats=None,
         max_pixels=velbrin.DEFAULT_MAX_PIXELS, rules="thorough"):
    """velbrin.scan's report, with the files tested on a Dask cluster.

    mask, formats, max_pixels and rules as for velbrin.scan.
    client: a distributed.Client; None takes the default client, or when there is none runs a
    local cluster of one worker process per processor for this call. batch_size: files per task
    (default: up to MAX_BATCH, fewer when there are few files).
    """
    own = None
    if client is None:
        from distributed import default_client

        try:
            client = default_client()
        except ValueError:
            own = _Cluster()
    get_client = own.get if own is not None else (lambda: client)
    try:
        return velbrin._scan(operands, recursive, mask, None, strict, load_only, max_memory,
                             _runner(get_client, batch_size), formats, max_pixels, None, rules)
    finally:
        if own is not None:
            own.close()


def _split_arguments(args):
    """Takes --scheduler and --local-workers out of args; the rest is velbrin-scan's."""
    scheduler = local_workers = None
    rest = []
    i = 0
    while i < len(args):
        arg = args[i]
        if arg == "--":
            rest.extend(args[i:])
            break
        name, eq, value = arg.partition("=")
        if name in ("--scheduler", "--local-workers"):
            if not eq:
                if i + 1 == len(args):
                    raise ValueError("option '%s' needs a value" % name)
                i += 1
                value = args[i]
            if name == "--scheduler":
                scheduler = value
            else:
                if not value.isdigit() or not 1 <= int(value) <= 1024:
                    raise ValueError("--local-workers needs a number from 1 to 1024, not '%s'"
                                     % value)
                local_workers = int(value)
        else:
            rest.append(arg)
        i += 1
    if scheduler is not None and local_workers is not None:
        raise ValueError("give --scheduler or --local-workers, not both")
    return scheduler, local_workers, rest


def main(argv=None):
    """The command line; returns the exit status."""
    args = sys.argv[1:] if argv is None else argv
    try:
        scheduler, local_workers, rest = _split_arguments(args)
    except ValueError as e:
        print("%s: %s" % (_PROGRAM, e), file=sys.stderr)
        print("Try '%s --help' for more information." % _PROGRAM, file=sys.stderr)
        return 2
    if "--help" in rest[:rest.index("--") if "--" in rest else len(rest)]:
        sys.stdout.write(_USAGE)
    sys.stdout.flush()
    cluster = _Cluster(scheduler, local_workers)
    try:
        return _velbrin.run_command([os.fsencode(arg) for arg in rest], _PROGRAM,
                                    _runner(cluster.get))
    except Exception as e:  # the cluster's failures: no report, as for an unreadable directory
        sys.stdout.flush()
        print("%s: %s" % (_PROGRAM, e), file=sys.stderr)
        return 2
    finally:
        cluster.close()


if __name__ == "__main__":
    sys.exit(main())
