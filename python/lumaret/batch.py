"""A batch of pictures on a Dask cluster, one task per picture, as lumaret-filter --output-dir
runs it on one machine: the same words, plan, output names, refusals, messages, report,
exit status and bytes.

Usage: python3 -m lumaret.batch [--scheduler ADDRESS | --workers N] [--ship] [STEP] [--then STEP]...
                [OPTION]... --output-dir DIR INPUT...
  or:  python3 -m lumaret.batch [--scheduler ADDRESS | --workers N] [--ship] --recipe FILE
                [OPTION]... --output-dir DIR INPUT...

An INPUT is a picture file, a folder (the pictures in it), @LIST (a file naming one INPUT a
line) or a URL of fsspec (file://, http(s):// for reading, sftp://, ftp://, s3:// where s3fs
is installed; a folder or a pattern with * in a URL is listed); DIR may be a URL too.
With --scheduler the tasks run on an existing cluster (dask-scheduler and dask-worker
started by its users); otherwise on a local cluster of N worker processes (default: one per
core) whose scheduler, nannies and workers listen on the loopback address only, with no
dashboard. Without --ship the workers read INPUT and write DIR themselves: paths must name
the same files on every worker (a shared disk), URLs must reach them. With --ship the client
reads each input, sends its bytes to a worker and writes the result that comes back, so the
workers need to see no file at all. The plan, the recipe, the lock of DIR and the report are
the client's: the workers get each picture's steps as words. Every output is written under a
temporary name and renamed when complete, so a worker that dies mid-picture leaves no
partial file, and the scheduler runs its task again on another worker; with --seed the
rerun gives the same bytes. A lost scheduler or Ctrl-C ends the batch with its summary
(done, failed, skipped, not run) and exit status 1.

Exit status: 0 success, 1 usage or file error, 2 the filter raised an error.

From Python, run(inputs, client=..., output_dir=..., group=..., **settings) runs a batch on
a given Client (or a local cluster) and returns one PictureResult per picture.
"""
import collections
import errno
import logging
import os
import re
import sys
import tempfile
import time
import typing
import uuid
import warnings

from . import _lumaret

PROG = "lumaret.batch"
# The batch's own options, beside lumaret-filter's words; both take a value.
_CLUSTER_OPTIONS = ["--scheduler", "--workers"]
_SHIP = "--ship"
_URL = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*://")
_PATTERN = re.compile(r"[*?[]")
_UMASK = os.umask(0o022)
os.umask(_UMASK)


class PictureResult(typing.NamedTuple):
    """What became of one picture: status is lumaret-filter's exit status for it (0 success,
    also when skipped; 1 file or usage error; 2 the filter's error) or None when it was not
    run (the batch was refused or interrupted, or lost its scheduler); message says why
    (empty on success); output is where its result goes."""
    input: str
    status: typing.Optional[int]
    message: str
    output: typing.Optional[str]


class _UsageError(Exception):
    pass


def _help():
    intro, usage, details = __doc__.split("\n\n", 2)
    details = details.rsplit("\n\n", 1)[0]  # the last paragraph is for Python's users
    return (f"{usage}\n\n{intro}\n\n"
            "Cluster:\n"
            "  --scheduler ADDRESS  address of a running scheduler, e.g. tcp://host:8786\n"
            "  --workers N          worker processes of the local cluster (default: cores)\n"
            "  --ship               the client reads the inputs and writes the results; the workers see no file\n\n"
            f"{_lumaret.batch_help()}\n{details}\n\n{_lumaret.filter_groups_help()}")


def _is_help(argv):
    words = argv[:argv.index("--")] if "--" in argv else argv
    return any(a in ("-h", "--help") for a in words)


def _without_ship(argv):
    """(argv without --ship among the options, whether it was there)."""
    end = argv.index("--") if "--" in argv else len(argv)
    kept = [a for a in argv[:end] if a != _SHIP]
    return kept + argv[end:], len(kept) < end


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


# ---- Files and URLs ----------------------------------------------------------------------

def _is_url(name):
    return bool(_URL.match(name))


def _url_fs(url):
    try:
        import fsspec  # type: ignore[import]  # (no type stubs)
    except ImportError:
        raise OSError(f"{url}: URLs need fsspec (Debian's python3-fsspec)") from None
    try:
        return fsspec.core.url_to_fs(url)
    except (ImportError, ValueError) as e:  # the protocol's package is missing, or no such protocol
        raise OSError(f"{url}: {e}") from None


def _reason(e):
    """The cause of a failed transfer in few words."""
    if isinstance(e, OSError) and e.strerror:
        return e.strerror
    if isinstance(e, FileNotFoundError):
        return os.strerror(errno.ENOENT)
    return str(e) or type(e).__name__


def read_bytes(name):
    """The bytes of a picture file named by a path or a URL; OSError with the reader's words."""
    try:
        if not _is_url(name):
            with open(name, "rb") as f:
                return f.read()
        fs, path = _url_fs(name)
        return fs.cat_file(path)
    except Exception as e:
        raise OSError(f'Cannot open picture file "{name}": {_reason(e)}') from None


def write_bytes(name, data):
    """data written to a path or a URL under a temporary name beside it, renamed when
    complete, so that no partial file is ever seen under name."""
    try:
        if not _is_url(name):
            folder, base = os.path.split(name)
            fd, temporary = tempfile.mkstemp(prefix=f".{base}.", dir=folder or ".")
            try:
                os.fchmod(fd, 0o666 & ~_UMASK)  # as a file made by open()
                with os.fdopen(fd, "wb") as f:
                    f.write(data)
                    f.flush()
                    os.fsync(f.fileno())
                os.replace(temporary, name)
            except BaseException:
                os.unlink(temporary)
                raise
            return
        fs, path = _url_fs(name)
        folder, base = path.rsplit("/", 1) if "/" in path else ("", path)
        temporary = f"{folder}/.{base}.{uuid.uuid4().hex}" if folder else f".{base}.{uuid.uuid4().hex}"
        fs.pipe_file(temporary, data)
        try:
            fs.mv(temporary, path)
        except BaseException:
            fs.rm(temporary)
            raise
    except Exception as e:
        raise OSError(f'Cannot write picture file "{name}": {_reason(e)}') from None


def _folder_pictures(names, is_dir):
    """The readable pictures among a folder's entries, in name order."""
    readable = {"." + e for e in _lumaret.readable_extensions()}
    return sorted(n for n in names if os.path.splitext(n)[1].lower() in readable and not is_dir(n))


def _expand_url(name):
    """The pictures that a URL names: itself, or those of its folder or pattern."""
    fs, path = _url_fs(name)
    protocol = name.split("://", 1)[0]
    # Listed names come without the protocol (http's keep it): they are given it back.
    full = (lambda p: p if _is_url(p) else f"{protocol}://{p.lstrip('/') if protocol != 'file' else p}")
    try:
        if _PATTERN.search(path) and protocol not in ("http", "https"):
            return sorted(full(p) for p in fs.glob(path))
        if name.endswith("/") or fs.isdir(path):
            return _folder_pictures([full(p) for p in fs.ls(path, detail=False)], lambda n: n.endswith("/"))
    except Exception as e:
        raise OSError(f"cannot list {name}: {_reason(e)}") from None
    return [name]


def _expand(inputs):
    """The INPUTs for the planner: @LIST files read, URL folders and patterns listed; local
    folders are left to the planner, which lists them."""
    out = []
    for name in inputs:
        if name.startswith("@"):
            try:
                with open(name[1:], encoding="utf-8", errors="surrogateescape") as f:
                    listed = [line.rstrip("\r\n") for line in f]
            except OSError as e:
                raise OSError(f"cannot read the list {name[1:]}: {e.strerror or e}") from None
            out += _expand([line for line in listed if line and not line.startswith("@")])
        elif _is_url(name):
            out += _expand_url(name)
        else:
            out.append(name)
    return out


class _Plan:
    """lumaret-filter's plan of the options, with the names as the batch uses them: a URL
    output folder is planned in a local stand-in that holds an empty file for each name in
    it, so that the planner's rules see what is there."""

    def __init__(self, options):
        given = [os.fsdecode(i) for i in options.inputs]
        inputs = _expand(given)
        self.output_dir = os.fsdecode(options.output_dir)
        self.url = _is_url(self.output_dir)
        self._stand_in = None
        if not self.url:
            self.plan = _lumaret.plan_batch(options if inputs == given else options.with_inputs(
                [os.fsencode(i) for i in inputs], options.output_dir))
            self._back = os.fsdecode
            return
        fs, root = _url_fs(self.output_dir)
        if not fs.isdir(root):
            raise OSError(f"output directory {self.output_dir} does not exist or is not a directory")
        base = self.output_dir.rstrip("/")
        self._stand_in = tempfile.TemporaryDirectory(prefix="lumaret-plan-")
        stand_in = self._stand_in.name
        try:
            for entry in fs.ls(root, detail=False):
                name = entry.rstrip("/").rsplit("/", 1)[-1]
                open(os.path.join(stand_in, name), "wb").close()
            # Inputs in the output folder are given as their stand-ins, so that no result replaces one.
            local = [os.path.join(stand_in, i[len(base) + 1:])
                     if i.startswith(base + "/") and "/" not in i[len(base) + 1:] else i for i in inputs]
            self.plan = _lumaret.plan_batch(options.with_inputs([os.fsencode(i) for i in local],
                                                                os.fsencode(stand_in)))
        except BaseException:
            self.close()
            raise
        self._back = (lambda text: os.fsdecode(text).replace(stand_in, base))

    def close(self):
        if self._stand_in is not None:
            self._stand_in.cleanup()
            self._stand_in = None

    def entries(self):
        """(input, output, action, message) of each picture, in the batch's names."""
        return [(self._back(i), self._back(o), a, self._back(m)) for i, o, a, m in self.plan.entries]

    def text(self):
        return self._back(self.plan.text())

    def refusal_text(self):
        return self._back(self.plan.refusal_text(PROG))

    def make_folders(self):
        if not self.url:
            self.plan.make_folders()
            return
        fs, root = _url_fs(self.output_dir)
        for _, output, action, _ in self.entries():
            folder = output.rsplit("/", 1)[0]
            if action == "run" and folder != self.output_dir.rstrip("/"):
                fs.makedirs(_url_fs(folder)[1], exist_ok=True)


# ---- Tasks -------------------------------------------------------------------------------

def _started(topic, index):
    """Tells the scheduler that the picture's task starts, to count the pictures run again."""
    try:
        from distributed import get_worker
        get_worker().log_event(topic, index)
    except (ImportError, ValueError):
        pass  # not on a Dask worker


def run_picture(words, source, target, threads, topic=None, index=None):
    """One task on a shared disk: the picture source filtered into target as lumaret-filter
    does with the job words (the steps and the saving's options). Returns (status, message,
    notes, warnings)."""
    if topic:
        _started(topic, index)
    if threads:
        _lumaret.set_threads(threads)
    return _lumaret.filter_picture(words, source, target)


def run_picture_bytes(words, source, data, target, write, threads, topic=None, index=None):
    """One task that needs no shared disk: the picture source, given as its bytes data (or,
    when data is None, read by the worker from source, a URL or a path it sees), filtered
    into target's bytes; with write the worker writes them to target itself. Returns
    (status, message, notes, warnings, the result's bytes or b"" once written)."""
    if topic:
        _started(topic, index)
    if threads:
        _lumaret.set_threads(threads)
    if data is None:
        try:
            data = read_bytes(source)
        except OSError as e:
            return 1, str(e), [], [], b""
    status, message, notes, warnings, out = _lumaret.filter_picture_bytes(words, os.fsencode(source), data,
                                                                          os.fsencode(target))
    if status == 0 and write:
        try:
            write_bytes(target, out)
        except OSError as e:
            return 1, str(e), notes, warnings, b""
        out = b""
    return status, message, notes, warnings, out


# ---- The batch ---------------------------------------------------------------------------

class _Progress:
    """A bar on standard error when it is a terminal; nothing otherwise."""

    def __init__(self, total, stream):
        self.total, self.count, self.stream = total, 0, stream
        self.shown = stream is not None and stream.isatty() and total > 0
        self._draw()

    def step(self):
        self.count += 1
        self._draw()

    def end(self):
        if self.shown and self.count < self.total:
            self.stream.write("\n")

    def _draw(self):
        if not self.shown:
            return
        self.stream.write("\r" + _lumaret.progress_bar(self.count, self.total))
        if self.count == self.total:
            self.stream.write("\n")
        self.stream.flush()


class _Batch:
    """A batch's pictures and what became of each."""

    def __init__(self, entries, progress=None):
        self.inputs = [i for i, _, _, _ in entries]
        self.outputs = [o or None for _, o, _, _ in entries]
        self.status = [None if a == "run" else 0 if a == "skip" else 1 for _, _, a, _ in entries]  # None until run
        self.message = [m for _, _, _, m in entries]
        self.notes = [[] for _ in entries]  # the timing lines of --bench
        self.warnings = [[] for _ in entries]
        self.progress_stream = progress
        self.cause = None  # why pictures were not run
        self.reruns = 0

    def results(self):
        return [PictureResult(i, s, m, o) for i, s, m, o in zip(self.inputs, self.status, self.message, self.outputs)]

    def job_results(self):
        """(status, message, warnings) per picture, for the report, the texts as bytes (a name
        that is not UTF-8 comes out as it was given); the status None for one not run."""
        return [(s, os.fsencode(m), [os.fsencode(w) for w in ws])
                for s, m, ws in zip(self.status, self.message, self.warnings)]

    def cause_bytes(self):
        """Why pictures were not run, for the summary and the report; None when none was stopped."""
        return None if self.cause is None else os.fsencode(self.cause)

    def not_run(self, cause):
        self.cause = cause
        for i, status in enumerate(self.status):
            if status is None:
                self.message[i] = f"not run: {cause}"


def _local_cluster(workers, quiet):
    """A local cluster whose scheduler, nannies, workers and their HTTP servers (health and
    metrics; no dashboard) listen on the loopback address alone."""
    from distributed import LocalCluster
    # The scheduler serves HTTP whatever the dashboard setting (on every interface at 8787
    # without an address), the workers too: on loopback at a free port instead.
    return LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                        dashboard_address="127.0.0.1:0", worker_dashboard_address="127.0.0.1:0",
                        scheduler_kwargs={"dashboard": False},
                        silence_logs=logging.CRITICAL + 1 if quiet else logging.ERROR)


class _LeaveCtrlCToTheClient:
    """A worker plugin of the local cluster. Ctrl-C reaches the terminal's whole process
    group: its workers leave it to the batch, which stops them, instead of each dying with a
    traceback. Workers that the nannies start again get it too."""
    name = "lumaret-leave-ctrl-c"

    def setup(self, worker):
        import signal
        import threading
        if threading.current_thread() is threading.main_thread():
            signal.signal(signal.SIGINT, signal.SIG_IGN)


def _threads_of(client):
    try:
        return sum(client.nthreads().values())
    except Exception:
        return 0


def _lost(client, error):
    """Whether a task's failure is the client's lost connection to the scheduler."""
    from distributed.comm.core import CommClosedError
    return isinstance(error, (CommClosedError, OSError)) or client.status not in ("running", "newly-created")


def _task_failure(error):
    from distributed import KilledWorker
    if isinstance(error, KilledWorker):
        return "Not finished: every worker that ran it died"
    return f"{type(error).__name__}: {error}"


def _execute(batch, client, words, ship, threads):
    """Runs the batch's pending pictures on client, filling in batch as they finish. A lost
    scheduler leaves the rest not run; KeyboardInterrupt too, and is raised again."""
    from distributed import as_completed
    pending = collections.deque(i for i, s in enumerate(batch.status) if s is None)
    topic = f"lumaret-{uuid.uuid4().hex}"
    progress = _Progress(len(pending), batch.progress_stream)
    in_flight = {}
    # The results come with the futures, fetched in the background: a result() call per
    # future would wait for a round trip each.
    completed = as_completed(with_results=True, raise_errors=False)
    key = (lambda i: f"lumaret-{topic[8:]}-{i}")

    def submit_named():
        """Tasks that name their files, handed out at once in one map: a submit per task
        costs the client milliseconds each."""
        jobs = list(pending)
        pending.clear()
        local = [i for i in jobs if not _is_url(batch.inputs[i]) and not _is_url(batch.outputs[i])]
        urls = [i for i in jobs if i not in set(local)]
        n = len(local)
        futures = client.map(run_picture, [words] * n, [os.fsencode(batch.inputs[i]) for i in local],
                             [os.fsencode(batch.outputs[i]) for i in local], [threads] * n, [topic] * n, local,
                             key=[key(i) for i in local], pure=False) if n else []
        n = len(urls)
        futures += client.map(run_picture_bytes, [words] * n, [batch.inputs[i] for i in urls], [None] * n,
                              [batch.outputs[i] for i in urls], [True] * n, [threads] * n, [topic] * n, urls,
                              key=[key(i) for i in urls], pure=False) if n else []
        for f, i in zip(futures, local + urls):
            in_flight[f] = i
            completed.add(f)

    # Shipped bytes wait on the client, not in the scheduler: a few pictures per worker
    # thread are handed out at a time.
    window, window_at = None, 0.0

    def submit_shipped():
        nonlocal window, window_at
        while pending:
            if window is None or time.monotonic() - window_at > 1.0:
                window, window_at = max(4, 2 * _threads_of(client)), time.monotonic()
            if len(in_flight) >= window:
                return
            i = pending.popleft()
            try:
                data = read_bytes(batch.inputs[i])
            except OSError as e:
                batch.status[i], batch.message[i] = 1, str(e)
                progress.step()
                continue
            with warnings.catch_warnings():
                # The bytes go with the task, so that a rerun has them: that is meant.
                warnings.filterwarnings("ignore", message="Large object of size")
                f = client.submit(run_picture_bytes, words, batch.inputs[i], data, batch.outputs[i], False, threads,
                                  topic, i, key=key(i), pure=False)
            in_flight[f] = i
            completed.add(f)

    submit = submit_shipped if ship else submit_named
    try:
        submit()
        for f, result in completed:
            i = in_flight.pop(f)
            if f.cancelled() or client.status not in ("running", "newly-created"):
                pending.appendleft(i)
                batch.not_run(f"lost the scheduler {client.scheduler.address}")
                return
            if f.status == "error":  # the task's workers died too often, or the task could not run
                e = result[1]
                if _lost(client, e):
                    pending.appendleft(i)
                    batch.not_run(f"lost the scheduler {client.scheduler.address}")
                    return
                batch.status[i], batch.message[i] = 1, _task_failure(e)
            else:
                batch.status[i], batch.message[i] = result[0], result[1]
                batch.notes[i], batch.warnings[i] = list(result[2]), list(result[3])
                if ship and result[0] == 0:
                    try:
                        write_bytes(batch.outputs[i], result[4])
                    except OSError as e:
                        batch.status[i], batch.message[i] = 1, str(e)
            f.release()  # its result leaves the worker
            progress.step()
            if ship:
                submit()
        if client.status == "running":
            starts = collections.Counter(msg for _, msg in client.get_events(topic))
            batch.reruns = sum(1 for n in starts.values() if n > 1)
    finally:
        progress.end()


def _execute_on(batch, words, *, client=None, workers=None, ship=False, quiet=False):
    """The batch run on client, or on a local cluster of workers started and closed here
    (with quiet, whose Dask log lines are not shown)."""
    if all(s is not None for s in batch.status):
        return
    cluster = None
    try:
        if client is None:
            from distributed import Client
            workers = workers or _cores()
            cluster = _local_cluster(workers, quiet)
            client = Client(cluster)
            client.register_worker_plugin(_LeaveCtrlCToTheClient())
            # Local workers share the cores: each filter takes its part of them.
            threads = max(1, _cores() // workers)
        else:
            threads = 0
        _execute(batch, client, words, ship, threads)
    except KeyboardInterrupt:
        batch.not_run("interrupted")
        raise
    finally:
        if cluster is not None:
            try:
                client.close()
                cluster.close()
            except BaseException:
                pass  # a second Ctrl-C, or a cluster already gone: the batch is over either way


def run(inputs, group=None, *, output_dir, client=None, workers=None, ship=False, skip_existing=False, seed=None,
        metadata=None, quality=None, png_compression=None, lossless=False, options=(), **settings):
    """Runs a batch as python3 -m lumaret.batch does and returns a PictureResult (input,
    status, message, output) for each picture, in the batch's order (folders listed).

    inputs: paths, folders, @LIST files or URLs; output_dir: a path or a URL. client: a
    distributed.Client to run on (kept open); without one, a local cluster of workers
    processes (default: one per core) is started and closed. ship, skip_existing, seed,
    metadata, quality, png_compression and lossless are the options of the same names;
    settings are the stored settings by name (BlurHorizontal=20); options: more of
    lumaret-filter's words (--format, --name, --recursive, --overwrite, ...). A refused plan
    runs nothing: its refused pictures have status 1, the others None; so have the pictures
    not finished when the scheduler was lost. ValueError for a usage error.
    """
    if isinstance(inputs, (str, bytes, os.PathLike)):
        inputs = [inputs]
    args = []
    if group is not None:
        args += ["--group", str(group)]
    args += [w for name, value in settings.items() for w in ("--set", f"{name}={value}")]
    for option, value in [("--seed", seed), ("--metadata", metadata), ("--quality", quality),
                          ("--png-compression", png_compression)]:
        if value is not None:
            args += [option, str(value)]
    args += ["--lossless"] * bool(lossless) + ["--skip-existing"] * bool(skip_existing)
    args += [os.fsdecode(o) for o in options]
    args += ["--output-dir", os.fsdecode(output_dir), "--"] + [os.fsdecode(i) for i in inputs]
    opts = _lumaret.batch_options([os.fsencode(a) for a in args], [])
    plan = _Plan(opts)
    try:
        batch = _Batch(plan.entries())
        if plan.plan.refused:
            batch.not_run("the batch was refused")
            return batch.results()
        plan.make_folders()
        _execute_on(batch, opts.words, client=client, workers=workers, ship=ship)
        return batch.results()
    finally:
        plan.close()


def _report(plan, batch, elapsed, err):
    """The failures in the order of the pictures, then the summary; returns the exit status."""
    for source, status, message, notes, lines in zip(batch.inputs, batch.status, batch.message, batch.notes,
                                                     batch.warnings):
        err.write(_lumaret.picture_lines(PROG, os.fsencode(source), status, os.fsencode(message),
                                         [os.fsencode(line) for line in notes], [os.fsencode(line) for line in lines]))
    print(plan.plan.summary(PROG, batch.status, elapsed, batch.cause_bytes(), batch.reruns), file=err)
    return _lumaret.combined_status([1 if s is None else s for s in batch.status])


def _quiet_dask():
    """The batch says itself what went wrong; Dask's own log lines would only repeat it.
    Some of them come through loggers of other names (asyncio's): the root's null handler
    keeps those from Python's last-resort output."""
    import distributed  # noqa: F401  (its logger's handler comes with it)
    for handler in logging.getLogger("distributed").handlers:
        handler.setLevel(logging.CRITICAL + 1)
    logging.getLogger().addHandler(logging.NullHandler())


def _run_batch(batch, words, scheduler, workers, ship):
    """The planned batch on the cluster; returns the exit status once its lines are out."""
    _quiet_dask()
    client = None
    try:
        if scheduler is not None and any(s is None for s in batch.status):
            from distributed import Client
            try:
                client = Client(scheduler, timeout="30s")
            except (OSError, TimeoutError) as e:
                batch.not_run(f"cannot reach the scheduler {scheduler}: {e}")
                return
        _execute_on(batch, words, client=client, workers=workers, ship=ship, quiet=True)
    except KeyboardInterrupt:
        batch.not_run("interrupted")
    finally:
        if client is not None:
            try:
                client.close(timeout=5)
            except BaseException:
                pass  # a lost scheduler or a second Ctrl-C: the batch is over either way


def _run(options, scheduler, workers, ship, out, err):
    start = time.monotonic()
    plan = None
    lock = None
    try:
        try:
            plan = _Plan(options)
            if options.dry_run:
                out.write(plan.text())
                return 1 if plan.plan.refused else 0
            # A folder that another batch holds is refused first; the plan is made again under
            # the lock, so that what the folder holds now counts.
            if not plan.plan.refused:
                plan.make_folders()
            if not plan.url and os.path.isdir(plan.plan.output_dir):
                lock = _lumaret.BatchLock(plan.plan.output_dir)
                plan.close()
                plan = _Plan(options)
            if plan.plan.refused:
                err.write(plan.refusal_text())
                if options.report is not None:
                    plan.plan.write_report(options.report, [], None)
                return 1
            plan.make_folders()
        except (ValueError, OSError) as e:
            print(f"{PROG}: {e}", file=err)
            return 1
        except KeyboardInterrupt:
            print(f"{PROG}: interrupted before the batch started", file=err)
            return 1
        batch = _Batch(plan.entries(), err)
        _run_batch(batch, options.words, scheduler, workers, ship)
        status = _report(plan, batch, time.monotonic() - start, err)
        if options.report is not None:
            try:
                plan.plan.write_report(options.report, batch.job_results(), batch.cause_bytes())
            except OSError as e:
                print(f"{PROG}: {e}", file=err)
                status = 1
        return status
    finally:
        if lock is not None:
            lock.release()
        if plan is not None:
            plan.close()


def main(argv=None, err=None, out=None):
    err = err or sys.stderr
    out = out or sys.stdout
    argv = sys.argv[1:] if argv is None else [str(a) if isinstance(a, os.PathLike) else a for a in argv]
    if _is_help(argv):
        out.write(_help())
        return 0
    argv, ship = _without_ship(argv)
    try:
        options = _lumaret.batch_options([os.fsencode(a) for a in argv], _CLUSTER_OPTIONS)
        scheduler, workers = _cluster_words(options.extra)
    except (ValueError, _UsageError) as e:
        print(f"{PROG}: {e}", file=err)
        return 1
    return _run(options, scheduler, workers, ship, out, err)


def _end_on_sigterm():
    """SIGTERM ends the batch as Ctrl-C does: the cluster closed, the lock released."""
    import signal

    def end(signum, _frame):
        raise SystemExit(128 + signum)
    signal.signal(signal.SIGTERM, end)


if __name__ == "__main__":
    _end_on_sigterm()
    sys.exit(main())
