"""A batch of pictures on a Dask cluster, one task per picture, as lumaret-filter --output-dir
runs it on one machine: the same output names, refusals, messages, exit status and bytes.

    python3 -m lumaret.batch [--scheduler ADDRESS | --workers N] [--ship] [--group G]
        [--set NAME=VALUE]... [--seed N] [--skip-existing] --output-dir DIR INPUT...

An INPUT is a picture file, a folder (the pictures in it), @LIST (a file naming one INPUT a
line) or a URL of fsspec (file://, http(s):// for reading, sftp://, ftp://, s3:// where s3fs
is installed; a folder or a pattern with * in a URL is listed); DIR may be a URL too.
With --scheduler the tasks run on an existing cluster (dask-scheduler and dask-worker
started by its users); otherwise on a local cluster of N worker processes (default: one per
core) that listens on the loopback address only. Without --ship the workers read INPUT and
write DIR themselves: paths must name the same files on every worker (a shared disk), URLs
must reach them. With --ship the client reads each input, sends its bytes to a worker and
writes the result that comes back, so the workers need to see no file at all.
Every output is written under a temporary name and renamed when complete, so a worker that
dies mid-picture leaves no partial file, and the scheduler runs its task again on another
worker; with --seed the rerun gives the same bytes. --skip-existing leaves inputs whose
output exists alone, which resumes an interrupted batch. A lost scheduler or Ctrl-C ends
the batch with its summary (done, failed, skipped, not run) and exit status 1.

From Python, run(inputs, client=..., output_dir=..., group=..., **settings) runs a batch on
a given Client (or a local cluster) and returns one PictureResult per picture.
"""
import argparse
import collections
import errno
import logging
import os
import re
import sys
import tempfile
import time
import uuid
import warnings
import typing

from . import _lumaret

PROG = "lumaret.batch"
_URL = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*://")
_PATTERN = re.compile(r"[*?[]")
_UMASK = os.umask(0o022)
os.umask(_UMASK)


class PictureResult(typing.NamedTuple):
    """What became of one picture: status is lumaret-filter's exit status for it (0 success,
    also when skipped; 1 file or usage error; 2 the filter's error) or None when it was not
    run (the batch was interrupted or lost its scheduler); message says why (empty on
    success); output is where its result goes (None when refused)."""
    input: str
    status: typing.Optional[int]
    message: str
    output: typing.Optional[str]


class _UsageError(Exception):
    pass


class _Parser(argparse.ArgumentParser):
    # Usage errors exit with status 1, as lumaret-filter's do.
    def error(self, message):
        raise _UsageError(message)


def _parser():
    intro, _, details = __doc__.split("\n\n", 2)
    details = details.rsplit("\n\n", 1)[0]  # the last paragraph is for Python's users
    p = _Parser(prog="python3 -m lumaret.batch", description=intro,
                epilog=details + "\n\n" + _lumaret.filter_groups_help(),
                formatter_class=argparse.RawDescriptionHelpFormatter)
    where = p.add_mutually_exclusive_group()
    where.add_argument("--scheduler", metavar="ADDRESS", help="address of a running scheduler, e.g. tcp://host:8786")
    where.add_argument("--workers", metavar="N", type=int, help="worker processes of the local cluster (default: cores)")
    p.add_argument("--ship", action="store_true",
                   help="the client reads the inputs and writes the results; the workers see no file")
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


def _filter_words(ns):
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
    return args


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


def _exists(name):
    if not _is_url(name):
        return os.path.exists(name)
    fs, path = _url_fs(name)
    return fs.exists(path)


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
    """The pictures that the INPUTs name: @LIST files read, folders and URL patterns listed."""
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
        elif os.path.isdir(name):
            out += _folder_pictures([os.path.join(name, n) for n in os.listdir(name)], os.path.isdir)
        else:
            out.append(name)
    return out


def _plan(words, inputs, output_dir):
    """(input, output, status, message) of each input, as lumaret-filter's planner decides
    them. A URL output folder is planned in an empty local stand-in that holds an empty file
    for each name in it, so that the planner's rules see what is there."""
    if not _is_url(output_dir):
        return [(os.fsdecode(i), os.fsdecode(o), s, m)
                for i, o, s, m in _lumaret.plan_batch([os.fsencode(a) for a in
                                                       words + ["--output-dir", output_dir, "--"] + inputs])]
    fs, root = _url_fs(output_dir)
    if not fs.isdir(root):
        raise OSError(f"output directory {output_dir} does not exist or is not a directory")
    base = output_dir.rstrip("/")
    with tempfile.TemporaryDirectory(prefix="lumaret-plan-") as stand_in:
        for entry in fs.ls(root, detail=False):
            name = entry.rstrip("/").rsplit("/", 1)[-1]
            open(os.path.join(stand_in, name), "wb").close()
        # Inputs in the output folder are given as their stand-ins, so that no result replaces one.
        local = [os.path.join(stand_in, i[len(base) + 1:]) if i.startswith(base + "/") and "/" not in i[len(base) + 1:]
                 else i for i in inputs]
        plan = _lumaret.plan_batch([os.fsencode(a) for a in words + ["--output-dir", stand_in, "--"] + local])
        back = (lambda text: text.replace(stand_in, base))
        return [(given, back(os.fsdecode(o)), s, back(m)) for given, (_, o, s, m) in zip(inputs, plan)]


# ---- Tasks -------------------------------------------------------------------------------

def _started(topic, index):
    """Tells the scheduler that the picture's task starts, to count the pictures run again."""
    try:
        from distributed import get_worker
        get_worker().log_event(topic, index)
    except (ImportError, ValueError):
        pass  # not on a Dask worker


def run_picture(args, source, target, threads, topic=None, index=None):
    """One task on a shared disk: the picture source of lumaret-filter's command line args
    filtered into target. Returns (status, message, warnings)."""
    if topic:
        _started(topic, index)
    if threads:
        _lumaret.set_threads(threads)
    return _lumaret.filter_picture(args, source, target)


def run_picture_bytes(args, source, data, target, write, threads, topic=None, index=None):
    """One task that needs no shared disk: the picture source, given as its bytes data (or,
    when data is None, read by the worker from source, a URL or a path it sees), filtered
    into target's bytes; with write the worker writes them to target itself. Returns
    (status, message, warnings, the result's bytes or b"" once written)."""
    if topic:
        _started(topic, index)
    if threads:
        _lumaret.set_threads(threads)
    if data is None:
        try:
            data = read_bytes(source)
        except OSError as e:
            return 1, str(e), [], b""
    status, message, warnings, out = _lumaret.filter_picture_bytes(args, os.fsencode(source), data,
                                                                   os.fsencode(target))
    if status == 0 and write:
        try:
            write_bytes(target, out)
        except OSError as e:
            return 1, str(e), warnings, b""
        out = b""
    return status, message, warnings, out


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
        width = 40
        filled = width * self.count // self.total
        self.stream.write(f"\r[{'#' * filled}{'.' * (width - filled)}] {self.count}/{self.total}")
        if self.count == self.total:
            self.stream.write("\n")
        self.stream.flush()


class _Batch:
    """A batch's pictures and what became of each."""

    def __init__(self, plan):
        self.inputs = [i for i, _, _, _ in plan]
        self.outputs = [o or None for _, o, _, _ in plan]
        self.status = [s for _, _, s, _ in plan]  # None until it has run
        self.message = [m for _, _, _, m in plan]
        self.warnings = [[] for _ in plan]
        self.skipped = set()
        self.cause = None  # why pictures were not run
        self.reruns = 0

    def results(self):
        return [PictureResult(i, s, m, o) for i, s, m, o in zip(self.inputs, self.status, self.message, self.outputs)]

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
    args_of = (lambda i: [os.fsencode(a) for a in words + ["--output-dir", os.path.dirname(batch.outputs[i]) or ".",
                                                           "--", batch.inputs[i]]])
    pending = collections.deque(i for i, s in enumerate(batch.status) if s is None)
    topic = f"lumaret-{uuid.uuid4().hex}"
    progress = _Progress(len(pending), batch.progress_stream)
    in_flight = {}
    completed = as_completed()
    # Shipped bytes wait on the client, not in the scheduler: a few pictures per worker
    # thread are handed out at a time. Tasks that name their files are handed out at once.
    window, window_at = None, 0.0

    def submit():
        nonlocal window, window_at
        while pending:
            if ship:
                if window is None or time.monotonic() - window_at > 1.0:
                    window, window_at = max(4, 2 * _threads_of(client)), time.monotonic()
                if len(in_flight) >= window:
                    return
            i = pending.popleft()
            source, target = batch.inputs[i], batch.outputs[i]
            key = f"lumaret-{topic[8:]}-{i}"
            if ship:
                try:
                    data = read_bytes(source)
                except OSError as e:
                    batch.status[i], batch.message[i] = 1, str(e)
                    progress.step()
                    continue
                with warnings.catch_warnings():
                    # The bytes go with the task, so that a rerun has them: that is meant.
                    warnings.filterwarnings("ignore", message="Large object of size")
                    f = client.submit(run_picture_bytes, args_of(i), source, data, target, False, threads, topic, i,
                                      key=key, pure=False)
            elif _is_url(source) or _is_url(target):
                f = client.submit(run_picture_bytes, args_of(i), source, None, target, True, threads, topic, i,
                                  key=key, pure=False)
            else:
                f = client.submit(run_picture, args_of(i), os.fsencode(source), os.fsencode(target), threads,
                                  topic, i, key=key, pure=False)
            in_flight[f] = i
            completed.add(f)

    try:
        submit()
        for f in completed:
            i = in_flight.pop(f)
            if f.cancelled() or client.status not in ("running", "newly-created"):
                pending.appendleft(i)
                batch.not_run(f"lost the scheduler {client.scheduler.address}")
                return
            try:
                result = f.result()
            except Exception as e:  # the task's workers died too often, or the task could not run
                if _lost(client, e):
                    pending.appendleft(i)
                    batch.not_run(f"lost the scheduler {client.scheduler.address}")
                    return
                batch.status[i], batch.message[i] = 1, _task_failure(e)
            else:
                batch.status[i], batch.message[i], batch.warnings[i] = result[:3]
                if ship and result[0] == 0:
                    try:
                        write_bytes(batch.outputs[i], result[3])
                    except OSError as e:
                        batch.status[i], batch.message[i] = 1, str(e)
            f.release()  # its result leaves the worker
            progress.step()
            submit()
        if client.status == "running":
            starts = collections.Counter(msg for _, msg in client.get_events(topic))
            batch.reruns = sum(1 for n in starts.values() if n > 1)
    finally:
        progress.end()


def _prepare(words, inputs, output_dir, skip_existing=False, progress=None):
    """The batch of these inputs as planned, the inputs whose output exists already skipped
    with skip_existing."""
    batch = _Batch(_plan(words, _expand(inputs), output_dir))
    batch.progress_stream = progress
    for i, target in enumerate(batch.outputs):
        if target and skip_existing and _exists(target):
            batch.status[i], batch.message[i] = 0, "skipped: its output exists"
            batch.skipped.add(i)
        elif target:
            batch.status[i] = None
    return batch


def _execute_on(batch, words, *, client=None, workers=None, ship=False, quiet=False):
    """The batch run on client, or on a local cluster of workers started and closed here
    (with quiet, whose Dask log lines are not shown)."""
    if all(s is not None for s in batch.status):
        return
    cluster = None
    try:
        if client is None:
            from distributed import Client
            workers = workers or os.cpu_count() or 1
            cluster = _local_cluster(workers, quiet)
            client = Client(cluster)
            client.register_worker_plugin(_LeaveCtrlCToTheClient())
            # Local workers share the cores: each filter takes its part of them.
            threads = max(1, (os.cpu_count() or 1) // workers)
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
    status, message, output) for each picture, in the order of the inputs.

    inputs: paths, folders, @LIST files or URLs; output_dir: a path or a URL. client: a
    distributed.Client to run on (kept open); without one, a local cluster of workers
    processes (default: one per core) is started and closed. ship, skip_existing, seed,
    metadata, quality, png_compression and lossless are the options of the same names; settings are the
    stored settings by name (BlurHorizontal=20); options: more of lumaret-filter's words.
    A lost scheduler leaves the pictures not yet finished with status None.
    """
    if isinstance(inputs, (str, bytes, os.PathLike)):
        inputs = [inputs]
    words = []
    if group is not None:
        words += ["--group", str(group)]
    words += [w for name, value in settings.items() for w in ("--set", f"{name}={value}")]
    if seed is not None:
        words += ["--seed", str(seed)]
    if metadata is not None:
        words += ["--metadata", metadata]
    if quality is not None:
        words += ["--quality", str(quality)]
    if png_compression is not None:
        words += ["--png-compression", str(png_compression)]
    if lossless:
        words.append("--lossless")
    words += [str(o) for o in options]
    batch = _prepare(words, [os.fsdecode(i) for i in inputs], os.fsdecode(output_dir), skip_existing)
    _execute_on(batch, words, client=client, workers=workers, ship=ship)
    return batch.results()


def _report(batch, elapsed, err):
    """The failures in the order of the inputs, then the summary; returns the exit status."""
    for source, status, message, lines in zip(batch.inputs, batch.status, batch.message, batch.warnings):
        for line in lines:
            print(f"{PROG}: {source}: warning: {line}", file=err)
        if status:
            print(f"{PROG}: {source}: {message}", file=err)
    not_run = sum(1 for s in batch.status if s is None)
    if batch.cause:
        print(f"{PROG}: {batch.cause}: {not_run} picture{'s' * (not_run != 1)} not run", file=err)
    if batch.reruns:
        n = batch.reruns
        print(f"{PROG}: {n} picture{'s' * (n > 1)} ran again after {'their' if n > 1 else 'its'} worker died",
              file=err)
    failed = sum(1 for s in batch.status if s)
    done = len(batch.status) - failed - not_run - len(batch.skipped)
    print(f"{PROG}: {done} done, {failed} failed, {len(batch.skipped)} skipped, {not_run} not run "
          f"in {elapsed:.1f} s", file=err)
    return _lumaret.combined_status([1 if s is None else s for s in batch.status])


def main(argv=None, err=None):
    err = err or sys.stderr
    start = time.monotonic()
    try:
        ns = _parser().parse_args(argv)
        if ns.workers is not None and ns.workers < 1:
            raise _UsageError(f"--workers expects a positive number, not {ns.workers}")
        words = _filter_words(ns)
        batch = _prepare(words, ns.inputs, ns.output_dir, ns.skip_existing, err)
    except (_UsageError, ValueError, OSError) as e:
        print(f"{PROG}: {e}", file=err)
        return 1
    except KeyboardInterrupt:
        print(f"{PROG}: interrupted before the batch started", file=err)
        return 1
    # The batch says itself what went wrong; Dask's own log lines would only repeat it.
    # Some of them come through loggers of other names (asyncio's): the root's null handler
    # keeps those from Python's last-resort output.
    import distributed  # noqa: F401  (its logger's handler comes with it)
    for handler in logging.getLogger("distributed").handlers:
        handler.setLevel(logging.CRITICAL + 1)
    logging.getLogger().addHandler(logging.NullHandler())
    client = None
    try:
        if ns.scheduler is not None and any(s is None for s in batch.status):
            from distributed import Client
            try:
                client = Client(ns.scheduler, timeout="30s")
            except (OSError, TimeoutError) as e:
                batch.not_run(f"cannot reach the scheduler {ns.scheduler}: {e}")
                return _report(batch, time.monotonic() - start, err)
        _execute_on(batch, words, client=client, workers=ns.workers, ship=ns.ship, quiet=True)
    except KeyboardInterrupt:
        batch.not_run("interrupted")
    finally:
        if client is not None:
            try:
                client.close(timeout=5)
            except BaseException:
                pass  # a lost scheduler or a second Ctrl-C: the batch is over either way
    return _report(batch, time.monotonic() - start, err)


if __name__ == "__main__":
    sys.exit(main())
