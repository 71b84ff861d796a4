"""A batch of pictures on a Dask cluster, one task per picture, as lumaret-filter --output-dir
runs it on one machine: the same words, plan, output names, refusals, messages, report,
exit status and bytes.

Usage: python3 -m lumaret.batch [--scheduler ADDRESS | --workers N] [STEP] [--then STEP]...
                [OPTION]... --output-dir DIR INPUT...
  or:  python3 -m lumaret.batch [--scheduler ADDRESS | --workers N] --recipe FILE
                [OPTION]... --output-dir DIR INPUT...

With --scheduler the tasks run on an existing cluster (dask-scheduler and dask-worker
started by its users; every worker must see INPUT and DIR under the same paths); otherwise
on a local cluster of N worker processes (default: one per core) that listens on the
loopback address only. The plan, the recipe, the lock of DIR and the report are the
client's: the workers get each picture's steps as words. Every output is written to a
temporary file and renamed when complete, so a worker that dies mid-picture leaves no
partial file, and the scheduler runs its task again on another worker; with --seed the
rerun gives the same bytes.

Exit status: 0 success, 1 usage or file error, 2 the filter raised an error.
"""
import logging
import os
import sys
import time
import uuid

from . import _lumaret

PROG = "lumaret.batch"
# The batch's own options, beside lumaret-filter's words; both take a value.
_CLUSTER_OPTIONS = ["--scheduler", "--workers"]


class _UsageError(Exception):
    pass


def _help():
    intro, usage, details = __doc__.split("\n\n", 2)
    return (f"{usage}\n\n{intro}\n\n"
            "Cluster:\n"
            "  --scheduler ADDRESS  address of a running scheduler, e.g. tcp://host:8786\n"
            "  --workers N          worker processes of the local cluster (default: cores)\n\n"
            f"{_lumaret.batch_help()}\n{details}")


def _is_help(argv):
    words = argv[:argv.index("--")] if "--" in argv else argv
    return any(a in ("-h", "--help") for a in words)


def _cores():
    """The processors this process may run on (its affinity, which taskset and cgroups limit)."""
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def _cluster_words(extra):
    """(scheduler address or None, worker count) from the batch's own options."""
    scheduler, workers = None, None
    for option, value in extra:
        if (option == "--scheduler" and workers is not None) or (option == "--workers" and scheduler is not None):
            raise _UsageError("--scheduler and --workers exclude each other")
        if option == "--scheduler":
            scheduler = value
        else:
            try:
                workers = int(value)
            except ValueError:
                workers = 0
            if workers < 1:
                raise _UsageError(f"--workers expects a positive number, not {value}")
    return scheduler, workers or _cores()


def run_picture(words, source, target, threads):
    """One task: the picture source filtered into target as lumaret-filter does with the
    job words (the steps and the saving's options). Returns (status, message, warnings)."""
    if threads:
        _lumaret.set_threads(threads)
    return _lumaret.filter_picture(words, source, target)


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
        self.stream.write("\r" + _lumaret.progress_bar(self.count, self.total))
        if self.count == self.total:
            self.stream.write("\n")
        self.stream.flush()


def _rerun_count(dask_scheduler, keys):
    """On the scheduler: how many of these tasks were running on a worker that died."""
    tasks = dask_scheduler.tasks
    return sum(1 for k in keys if k in tasks and tasks[k].suspicious > 0)


def _cluster(scheduler, workers):
    """(client, cluster or None); the cluster is local unless a scheduler is given."""
    from distributed import Client, LocalCluster
    if scheduler:
        return Client(scheduler, timeout="30s"), None
    # The scheduler serves HTTP whatever the dashboard setting (on every interface at 8787
    # without an address): on loopback at a free port instead.
    cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                           dashboard_address="127.0.0.1:0", silence_logs=logging.ERROR)
    return Client(cluster), cluster


def _refuse(plan, options, err):
    """A plan with refused entries: nothing runs."""
    err.write(plan.refusal_text(PROG))
    if options.report is not None:
        plan.write_report(options.report, [])
    return 1


def _run_jobs(plan, words, scheduler, workers, err):
    """The plan's entries to run, on the cluster: (results per entry, reruns)."""
    entries = plan.entries
    results = [(0, "", []) for _ in entries]
    jobs = [i for i, (_, _, action, _) in enumerate(entries) if action == "run"]
    if not jobs:
        return results, 0
    from distributed import as_completed
    # Local workers share the cores: each filter takes its part of them.
    threads = 0 if scheduler else max(1, _cores() // workers)
    try:
        client, cluster = _cluster(scheduler, workers)
    except (OSError, TimeoutError) as e:
        raise OSError(f"cannot reach the cluster: {e}") from None
    try:
        # One map for every task: a submit per task costs the client milliseconds each.
        batch = uuid.uuid4().hex
        count = len(jobs)
        submitted = client.map(run_picture, [words] * count, [entries[i][0] for i in jobs],
                               [entries[i][1] for i in jobs], [threads] * count,
                               key=[f"lumaret-{batch}-{i}" for i in jobs], pure=False)
        futures = dict(zip(submitted, jobs))
        progress = _Progress(len(futures), err)
        # The results come with the futures, fetched in the background: a result() call per
        # future would wait for a round trip each.
        for f, result in as_completed(futures, with_results=True, raise_errors=False):
            if f.status == "error":  # the task's worker died too often, or the task could not run
                error = result[1]
                result = (1, f"{type(error).__name__}: {error}", [])
            elif f.status == "cancelled":
                result = (1, f"the task was cancelled: {result}", [])
            results[futures[f]] = tuple(result)
            progress.step()
        reruns = client.run_on_scheduler(_rerun_count, keys=[f.key for f in futures])
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    return results, reruns


def _run(options, scheduler, workers, out, err):
    start = time.monotonic()
    try:
        plan = _lumaret.plan_batch(options)
        if options.dry_run:
            out.write(plan.text())
            return 1 if plan.refused else 0
        # A folder that another batch holds is refused first; the plan is made again under
        # the lock, so that what the folder holds now counts.
        if not plan.refused:
            plan.make_folders()
        lock = _lumaret.BatchLock(plan.output_dir) if os.path.isdir(plan.output_dir) else None
    except (ValueError, OSError) as e:
        print(f"{PROG}: {e}", file=err)
        return 1
    try:
        try:
            if lock is not None:
                plan = _lumaret.plan_batch(options)
            if plan.refused:
                return _refuse(plan, options, err)
            plan.make_folders()
            results, reruns = _run_jobs(plan, options.words, scheduler, workers, err)
        except (ValueError, OSError) as e:
            print(f"{PROG}: {e}", file=err)
            return 1
        for (source, _, _, _), (status, message, lines) in zip(plan.entries, results):
            for line in lines:
                print(f"{PROG}: {os.fsdecode(source)}: warning: {line}", file=err)
            if status != 0:
                print(f"{PROG}: {os.fsdecode(source)}: {message}", file=err)
        if reruns:
            print(f"{PROG}: {reruns} task{'s' * (reruns > 1)} ran again after {'their' if reruns > 1 else 'its'} "
                  f"worker died", file=err)
        status = _lumaret.combined_status([r[0] for r in results])
        if options.report is not None:
            try:
                plan.write_report(options.report, results)
            except OSError as e:
                print(f"{PROG}: {e}", file=err)
                status = 1
        print(plan.summary(PROG, results, time.monotonic() - start), file=err)
        return status
    finally:
        if lock is not None:
            lock.release()


def main(argv=None, err=None, out=None):
    err = err or sys.stderr
    out = out or sys.stdout
    argv = sys.argv[1:] if argv is None else [str(a) if isinstance(a, os.PathLike) else a for a in argv]
    if _is_help(argv):
        out.write(_help())
        return 0
    try:
        options = _lumaret.batch_options([os.fsencode(a) for a in argv], _CLUSTER_OPTIONS)
        scheduler, workers = _cluster_words(options.extra)
    except (ValueError, _UsageError) as e:
        print(f"{PROG}: {e}", file=err)
        return 1
    return _run(options, scheduler, workers, out, err)


def _end_on_sigterm():
    """SIGTERM ends the batch as Ctrl-C does: the cluster closed, the lock released."""
    import signal

    def end(signum, _frame):
        raise SystemExit(128 + signum)
    signal.signal(signal.SIGTERM, end)


if __name__ == "__main__":
    _end_on_sigterm()
    sys.exit(main())
