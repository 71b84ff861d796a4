"""A batch of pictures on a Dask cluster, one task per picture, as lumaret-filter --output-dir
runs it on one machine: the same output names, refusals, messages, exit status and bytes.

    python3 -m lumaret.batch [--scheduler ADDRESS | --workers N] [--group G]
        [--set NAME=VALUE]... [--seed N] [--skip-existing] --output-dir DIR INPUT...

With --scheduler the tasks run on an existing cluster (dask-scheduler and dask-worker
started by its users; every worker must see INPUT and DIR under the same paths); otherwise
on a local cluster of N worker processes (default: one per core) that listens on the
loopback address only. Every output is written to a temporary file and renamed when
complete, so a worker that dies mid-picture leaves no partial file, and the scheduler runs
its task again on another worker; with --seed the rerun gives the same bytes.
--skip-existing leaves inputs whose output exists alone, which resumes an interrupted batch.
"""
import argparse
import logging
import os
import sys
import time
import uuid

from . import _lumaret

PROG = "lumaret.batch"


class _UsageError(Exception):
    pass


class _Parser(argparse.ArgumentParser):
    # Usage errors exit with status 1, as lumaret-filter's do.
    def error(self, message):
        raise _UsageError(message)


def _parser():
    intro, _, details = __doc__.split("\n\n", 2)
    p = _Parser(prog="python3 -m lumaret.batch", description=intro, epilog=details,
                formatter_class=argparse.RawDescriptionHelpFormatter)
    where = p.add_mutually_exclusive_group()
    where.add_argument("--scheduler", metavar="ADDRESS", help="address of a running scheduler, e.g. tcp://host:8786")
    where.add_argument("--workers", metavar="N", type=int, help="worker processes of the local cluster (default: cores)")
    p.add_argument("--group", metavar="G", help="filter group, by number or button caption (default 0)")
    p.add_argument("--set", metavar="NAME=VALUE", action="append", default=[], help="a stored setting")
    p.add_argument("--seed", metavar="N", help="repeatable randomness: each picture's from N and its file name")
    p.add_argument("--metadata", choices=["keep", "strip", "no-location"],
                   help="what each result keeps of its input's Exif, XMP, IPTC and comment (default keep)")
    p.add_argument("--quality", metavar="N", help="1 to 100, for jpg, webp, heic, avif and jxl")
    p.add_argument("--png-compression", metavar="N", help="0 (stored) to 9 (smallest), zlib's scale, for png (default 6)")
    p.add_argument("--lossless", action="store_true", help="the lossless form of webp, heic, avif and jxl")
    p.add_argument("--skip-existing", action="store_true", help="leave inputs whose output exists alone")
    p.add_argument("--output-dir", metavar="DIR", required=True, help="each INPUT's result goes to DIR/<base name>.png")
    p.add_argument("inputs", metavar="INPUT", nargs="+")
    return p


def _filter_args(ns):
    """The filter's options in lumaret-filter's words, for its own parser."""
    args = []
    if ns.group is not None:
        args += ["--group", ns.group]
    for s in ns.set:
        args += ["--set", s]
    if ns.seed is not None:
        args += ["--seed", ns.seed]
    if ns.metadata is not None:
        args += ["--metadata", ns.metadata]
    if ns.quality is not None:
        args += ["--quality", ns.quality]
    if ns.png_compression is not None:
        args += ["--png-compression", ns.png_compression]
    if ns.lossless:
        args += ["--lossless"]
    return [os.fsencode(a) for a in args]


def run_picture(args, source, target, threads):
    """One task: the picture source of lumaret-filter's command line args filtered into
    target. Returns (status, message, warnings)."""
    if threads:
        _lumaret.set_threads(threads)
    return _lumaret.filter_picture(args, source, target)


class _Progress:
    """A bar on standard error when it is a terminal; nothing otherwise."""

    def __init__(self, total, stream):
        self.total, self.count, self.stream = total, 0, stream
        self.shown = stream.isatty() and total > 0
        self._draw()

    def step(self):
        self.count += 1
        self._draw()

    def _draw(self):
        if not self.shown:
            return
        width = 40
        filled = width * self.count // self.total
        self.stream.write(f"\r[{'#' * filled}{'.' * (width - filled)}] {self.count}/{self.total}")
        if self.count == self.total:
            self.stream.write("\n")
        self.stream.flush()


def _rerun_count(dask_scheduler, keys):
    """On the scheduler: how many of these tasks were running on a worker that died."""
    tasks = dask_scheduler.tasks
    return sum(1 for k in keys if k in tasks and tasks[k].suspicious > 0)


def _cluster(ns):
    """(client, cluster or None) for the options; the cluster is local unless --scheduler."""
    from distributed import Client, LocalCluster
    if ns.scheduler:
        return Client(ns.scheduler, timeout="30s"), None
    # The scheduler serves HTTP whatever the dashboard setting (on every interface at 8787
    # without an address): on loopback at a free port instead.
    cluster = LocalCluster(n_workers=ns.workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                           dashboard_address="127.0.0.1:0", silence_logs=logging.ERROR)
    return Client(cluster), cluster


def _run(ns, err):
    options = _filter_args(ns)
    start = time.monotonic()
    output_dir = [b"--output-dir", os.fsencode(ns.output_dir), b"--"]
    try:
        plan = _lumaret.plan_batch(options + output_dir + [os.fsencode(i) for i in ns.inputs])
    except (ValueError, OSError) as e:
        print(f"{PROG}: {e}", file=err)
        return 1
    results = [(status, message) for _, _, status, message in plan]
    warned = [[] for _ in plan]
    jobs, skipped = [], 0
    for i, (source, target, status, _) in enumerate(plan):
        if not target:
            continue
        if ns.skip_existing and os.path.exists(target):
            skipped += 1
            continue
        jobs.append(i)

    reruns = 0
    if jobs:
        from distributed import as_completed
        # Local workers share the cores: each filter takes its part of them.
        threads = 0 if ns.scheduler else max(1, (os.cpu_count() or 1) // ns.workers)
        try:
            client, cluster = _cluster(ns)
        except (OSError, TimeoutError) as e:
            print(f"{PROG}: cannot reach the cluster: {e}", file=err)
            return 1
        try:
            batch = uuid.uuid4().hex
            futures = {}
            for i in jobs:
                source, target = plan[i][0], plan[i][1]
                f = client.submit(run_picture, options + output_dir + [source], source, target, threads,
                                  key=f"lumaret-{batch}-{i}", pure=False)
                futures[f] = i
            progress = _Progress(len(futures), err)
            for f in as_completed(futures):
                i = futures[f]
                try:
                    status, message, warned[i] = f.result()
                    results[i] = (status, message)
                except Exception as e:  # the task's worker died too often, or the task could not run
                    results[i] = (1, f"{type(e).__name__}: {e}")
                progress.step()
            reruns = client.run_on_scheduler(_rerun_count, keys=[f.key for f in futures])
        finally:
            client.close()
            if cluster is not None:
                cluster.close()

    for (source, _, _, _), (status, message), lines in zip(plan, results, warned):
        for line in lines:
            print(f"{PROG}: {os.fsdecode(source)}: warning: {line}", file=err)
        if status != 0:
            print(f"{PROG}: {os.fsdecode(source)}: {message}", file=err)
    if reruns:
        print(f"{PROG}: {reruns} task{'s' * (reruns > 1)} ran again after {'their' if reruns > 1 else 'its'} "
              f"worker died", file=err)
    failed = sum(1 for status, _ in results if status != 0)
    done = len(results) - failed - skipped
    print(f"{PROG}: {done} done, {failed} failed, {skipped} skipped in {time.monotonic() - start:.1f} s", file=err)
    return _lumaret.combined_status([status for status, _ in results])


def main(argv=None, err=None):
    err = err or sys.stderr
    try:
        ns = _parser().parse_args(argv)
        if ns.workers is None:
            ns.workers = os.cpu_count() or 1
        if ns.workers < 1:
            raise _UsageError(f"--workers expects a positive number, not {ns.workers}")
    except _UsageError as e:
        print(f"{PROG}: {e}", file=err)
        return 1
    return _run(ns, err)


if __name__ == "__main__":
    sys.exit(main())
