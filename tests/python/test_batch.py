"""python3 -m lumaret.batch on a local cluster of two workers over loopback: the bytes,
names (one that is not UTF-8 too), plan, refusals, report, exit status and --bench's timing lines of lumaret-filter
--output-dir (with and without --ship), a killed worker's picture run again, --skip-existing
after an interrupted batch (whose lock is taken over), a folder that a running batch holds,
the progress bar on a terminal, --seed repeating Spray and Spray without it drawn for every
picture, no socket beyond loopback, Ctrl-C's summary and report; on a scheduler and a worker
started by their own commands, and that scheduler killed; lumaret.batch.run on a Client."""
import collections
import contextlib
import ipaddress
import json
import os
import pathlib
import pty
import re
import signal
import subprocess
import sys
import time

import numpy as np
import psutil
import pytest

import lumaret
import lumaret.batch
from conftest import TOOL, synthetic

SPRAY = ["--group", "Misc", "--set", "MiscMode=4", "--set", "SprayAmount=6", "--seed", "31"]
# Slow enough per picture that a batch can be caught in the middle.
SLOW = ["--group", "BoxBlur", "--set", "BlurIterations=10"]
DEADLINE_S = 90


def start_batch(*args, where=("--workers", "2")):
    return subprocess.Popen(batch_command(*args, where=where), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True, start_new_session=True)


def run_batch(*args, **kwargs):
    proc = start_batch(*args, **kwargs)
    _, err = proc.communicate(timeout=DEADLINE_S)
    return proc.returncode, err


def run_dry(command):
    r = subprocess.run(command, capture_output=True, text=True, timeout=DEADLINE_S,
                       env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
    return r.returncode, r.stdout, r.stderr


LOCK = ".lumaret-batch.lock"


def contents(folder):
    """The files of the folder by name (the folders in it left out)."""
    return {name: (folder / name).read_bytes() for name in sorted(os.listdir(folder)) if (folder / name).is_file()}


def outputs(folder):
    return [name for name in os.listdir(folder) if name != LOCK]


def batch_command(*args, where=("--workers", "2")):
    return [sys.executable, "-m", "lumaret.batch", *where, *map(str, args)]


def wait_for(condition, what):
    deadline = time.monotonic() + DEADLINE_S
    while not condition():
        assert time.monotonic() < deadline, f"no {what} within {DEADLINE_S} s"
        time.sleep(0.02)


@pytest.fixture(scope="module")
def slow_pictures(tmp_path_factory, tool):
    """Ten pictures that take a while each, and lumaret-filter's results of SLOW."""
    folder = tmp_path_factory.mktemp("slow")
    inputs = []
    for i in range(10):
        inputs.append(folder / f"p{i}.bmp")
        lumaret.save(synthetic(900, 1200, i), inputs[-1])
    (folder / "ref").mkdir()
    status, err = tool(*SLOW, "--output-dir", folder / "ref", *inputs)
    assert status == 0, err
    return inputs, contents(folder / "ref")


def test_batch_equals_lumaret_filter_and_seed_repeats(tmp_path, tool):
    (tmp_path / "in" / "sub").mkdir(parents=True)
    inputs = []
    for i, name in enumerate(["in/a.png", "in/b.bmp", "in/c.tif", "in/sub/d.bmp"]):
        inputs.append(tmp_path / name)
        lumaret.save(synthetic(30 + i, 40, i), inputs[-1])
    (tmp_path / "in" / "broken.tif").write_bytes(b"II*\0 not a picture")
    args = [*SPRAY, "--recursive", "--report", tmp_path / "report.tsv", "--output-dir"]

    status, err = tool(*args, tmp_path / "ref", tmp_path / "in")
    assert status == 1, err
    expected, expected_err = contents(tmp_path / "ref"), err
    expected_report = (tmp_path / "report.tsv").read_text().replace(f"{tmp_path}/ref", "OUT")
    assert sorted(expected) == ["a.png", "b.bmp", "c.tif"]
    reports = sorted(line.split(": ", 1)[1] for line in expected_err.splitlines()[:-1])
    for run in ([], ["--ship"]):
        out = tmp_path / f"out{len(run)}"
        status, err = run_batch(*run, *args, out, tmp_path / "in")
        assert status == 1, err
        assert contents(out) == expected, f"run {run}"
        assert contents(out / "sub") == contents(tmp_path / "ref" / "sub")
        assert (tmp_path / "report.tsv").read_text().replace(str(out), "OUT") == expected_report
        lines = err.splitlines()
        assert lines[-1].startswith("lumaret.batch: 4 done, 1 failed, 0 skipped, 0 not run in "), err
        assert sorted(line.split(": ", 1)[1] for line in lines[:-1]) == reports


def test_a_name_that_is_not_utf8_is_reported_as_lumaret_filter_reports_it(tmp_path, tool):
    folder = os.fsencode(tmp_path / "in")
    os.mkdir(folder)
    lumaret.save(synthetic(20, 30, 1), tmp_path / "in" / "good.png")
    with open(folder + b"/bad\xff.png", "wb") as f:  # refused by name, before it is read
        f.write((tmp_path / "in" / "good.png").read_bytes())
    reports = []
    for command in ([TOOL], batch_command()):  # as bytes: the name is not text
        out = tmp_path / f"out{len(reports)}"
        args = [*SPRAY, "--report", tmp_path / "report.tsv", "--output-dir", out, tmp_path / "in"]
        r = subprocess.run([*command, *map(str, args)], capture_output=True, timeout=DEADLINE_S,
                           env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
        assert r.returncode == 1 and b"Traceback" not in r.stderr, r.stderr
        reports.append((tmp_path / "report.tsv").read_bytes().replace(os.fsencode(out), b"OUT"))
    assert b"/bad\xff.png\tfailed\t" in reports[0]
    assert reports[1] == reports[0]


@pytest.mark.parametrize("ship", [[], ["--ship"]])
def test_bench_prints_each_pictures_timing_as_lumaret_filter(tmp_path, tool, ship):
    (tmp_path / "in").mkdir()
    for i in range(2):
        lumaret.save(synthetic(20, 30, i), tmp_path / "in" / f"p{i}.png")
    (tmp_path / "in" / "broken.tif").write_bytes(b"II*\0 not a picture")  # its failure, without a timing
    args = ["--group", "BoxBlur", "--bench", "2", "--output-dir"]
    status, expected = tool(*args, tmp_path / "ref", tmp_path / "in")
    assert status == 1, expected
    status, err = run_batch(*ship, *args, tmp_path / "out", tmp_path / "in")
    assert status == 1, err
    times = re.compile(r"^(P: .*: filter over 2 runs: min )\d+\.\d{3}( ms, median )\d+\.\d{3}( ms)$")

    def shape(text, program):
        """The lines before the summary, the program named P and the times left out."""
        return [times.sub(r"\1T\2T\3", line.replace(program, "P", 1)) for line in text.splitlines()[:-1]]
    assert shape(err, "lumaret.batch") == shape(expected, "lumaret-filter"), err
    assert [line for line in shape(err, "lumaret.batch") if " ms, median " in line] == [
        f"P: {tmp_path}/in/p{i}.png: filter over 2 runs: min T ms, median T ms" for i in range(2)], err


def test_spray_without_a_seed_is_drawn_for_every_picture(tmp_path):
    # Two pictures of the same bytes under two names, one worker: Dask must run two tasks,
    # whose draws differ, rather than one result for both.
    for name in ("a.png", "b.png"):
        lumaret.save(synthetic(30, 40, 1), tmp_path / name)
    out = tmp_path / "out"
    out.mkdir()
    status, err = run_batch("--group", "Misc", "--set", "MiscMode=4", "--set", "SprayAmount=6", "--output-dir", out,
                            tmp_path / "a.png", tmp_path / "b.png", where=("--workers", "1"))
    assert status == 0, err
    a, b = lumaret.load(out / "a.png"), lumaret.load(out / "b.png")
    assert not np.array_equal(a, b)
    assert not np.array_equal(a, lumaret.load(tmp_path / "a.png"))


def test_batch_plans_as_lumaret_filter_and_refuses_before_running(tmp_path, tool):
    (tmp_path / "in" / "sub").mkdir(parents=True)
    for name in ["in/a.png", "in/sub/a.png", "in/b.bmp"]:
        lumaret.save(synthetic(8, 8, 1), tmp_path / name)
    tool_command = [os.environ.get("LUMARET_FILTER", "")]
    assert os.access(tool_command[0], os.X_OK)
    for args in [["--recursive", "--format", "jpg", "--name", "{parent}_{n:2}{ext}"],
                 ["--recursive", "--skip-existing"], []]:
        command = [*args, "--dry-run", "--output-dir", str(tmp_path / "out"), str(tmp_path / "in")]
        assert run_dry(tool_command + command)[:2] == run_dry(batch_command(*command))[:2], args

    # Two inputs, one output: the tool's messages, nothing written, no worker started.
    inputs = [tmp_path / "in" / "a.png", tmp_path / "in" / "sub" / "a.png"]
    status, err = tool("--output-dir", tmp_path / "t", *inputs)
    assert status == 1 and "is also the output of" in err, err
    status, batch_err = run_batch("--output-dir", tmp_path / "b", *inputs)
    assert status == 1
    assert batch_err.replace("lumaret.batch", "P").replace("/b/", "/O/") == \
        err.replace("lumaret-filter", "P").replace("/t/", "/O/")
    assert not (tmp_path / "b").exists()


def test_batch_exit_status_and_usage_follow_lumaret_filter(tmp_path):
    lumaret.save(synthetic(1, 10, 1), tmp_path / "row.png")  # one row: BoxBlur refuses it
    (tmp_path / "file").write_bytes(b"")
    out = tmp_path / "out"
    for args, status, message in [
        (["--group", "BoxBlur", "--output-dir", out, tmp_path / "row.png"], 2, "Scan line index out of range"),
        (["--output-dir", tmp_path / "file", tmp_path / "row.png"], 1, "is not a folder"),
        (["--set", "BlurIterations=11", "--output-dir", out, tmp_path / "row.png"], 1, "BlurIterations takes"),
        (["--workers", "0", "--output-dir", out, tmp_path / "row.png"], 1, "--workers expects a positive number"),
        (["--scheduler", "tcp://127.0.0.1:1", "--output-dir", out, tmp_path / "row.png"], 1, "exclude each other"),
        (["--output-dir", out], 1, "INPUT"),
        ([tmp_path / "row.png", out / "x.png"], 1, "--output-dir DIR is needed"),
    ]:
        got, err = run_batch(*args)
        assert (got, message in err) == (status, True), err


def test_a_folder_that_a_running_batch_holds_is_refused(tmp_path, slow_pictures, tool):
    inputs, _ = slow_pictures
    proc = start_batch(*SLOW, "--output-dir", tmp_path, *inputs)
    try:
        wait_for(lambda: (tmp_path / LOCK).exists(), "lock file")
        for command in [lambda: tool(*SLOW, "--output-dir", tmp_path, *inputs[:1]),
                        lambda: run_batch(*SLOW, "--output-dir", tmp_path, *inputs[:1])]:
            status, err = command()
            assert status == 1 and f"is in use by another batch (process {proc.pid} on " in err, err
        _, err = proc.communicate(timeout=DEADLINE_S)
    finally:
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGKILL)
    assert proc.returncode == 0, err
    assert LOCK not in os.listdir(tmp_path)


@pytest.mark.parametrize("program", ["lumaret-filter", "lumaret.batch"])
def test_progress_bar_on_a_terminal(tmp_path, program):
    for i in range(3):
        lumaret.save(synthetic(20, 20, i), tmp_path / f"p{i}.png")
    command = [os.environ["LUMARET_FILTER"]] if program == "lumaret-filter" else batch_command()
    primary, secondary = pty.openpty()
    try:
        r = subprocess.run(command + ["--output-dir", str(tmp_path / "out"), str(tmp_path)], stderr=secondary,
                           stdout=subprocess.DEVNULL, timeout=DEADLINE_S,
                           env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
        os.close(secondary)
        screen = b""
        while True:
            try:
                chunk = os.read(primary, 65536)
            except OSError:
                break
            if not chunk:
                break
            screen += chunk
    finally:
        os.close(primary)
    assert r.returncode == 0, screen
    text = screen.decode()
    assert "\r[" + "." * 40 + "] 0/3" in text and "\r[" + "#" * 40 + "] 3/3" in text, text
    assert f"{program}: 3 done, 0 failed, 0 skipped" in text, text


def test_killed_worker_leaves_every_output_complete(tmp_path, slow_pictures):
    inputs, expected = slow_pictures
    proc = start_batch(*SLOW, "--output-dir", tmp_path, *inputs)
    try:
        wait_for(lambda: len(outputs(tmp_path)) >= 1, "first output")
        workers = [p for p in psutil.Process(proc.pid).children() if "spawn_main" in " ".join(p.cmdline())]
        assert len(workers) == 2
        assert len(outputs(tmp_path)) < len(inputs), "the batch ended before a worker could be killed"
        os.kill(workers[0].pid, signal.SIGKILL)
        _, err = proc.communicate(timeout=DEADLINE_S)
    finally:
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGKILL)
    assert proc.returncode == 0, err
    # The pictures that ran again: the one its thread was running, and one whose result it
    # held if the client had not fetched it yet; not the tasks queued there.
    reran = re.search(r"lumaret.batch: (\d+) pictures? ran again after (its|their) worker died", err)
    assert reran and 1 <= int(reran[1]) <= 2, err
    assert contents(tmp_path) == expected


def test_skip_existing_finishes_an_interrupted_batch(tmp_path, slow_pictures):
    inputs, expected = slow_pictures
    proc = start_batch(*SLOW, "--output-dir", tmp_path, *inputs)
    try:
        wait_for(lambda: len(outputs(tmp_path)) >= 3, "three outputs")
    finally:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.communicate()
    # What the interrupted batch left is complete: no partial or temporary file; its lock
    # file stays, unlocked, and the next batch takes it over.
    left = contents(tmp_path)
    assert LOCK in left
    del left[LOCK]
    assert 3 <= len(left) < len(inputs)
    assert all(expected[name] == data for name, data in left.items())

    status, err = run_batch(*SLOW, "--skip-existing", "--output-dir", tmp_path, *inputs)
    assert status == 0, err
    summary = re.search(r"(\d+) done, 0 failed, (\d+) skipped", err)
    assert summary and (int(summary[1]), int(summary[2])) == (len(inputs) - len(left), len(left)), err
    assert contents(tmp_path) == expected


@contextlib.contextmanager
def scheduler_and_workers(folder):
    """A scheduler and two workers on loopback, started by their commands: (address,
    the scheduler's process)."""
    info = folder / "scheduler.json"
    dask = [sys.executable, "-m"]
    quiet = dict(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    scheduler = subprocess.Popen(dask + ["distributed.cli.dask_scheduler", "--host", "127.0.0.1", "--port", "0",
                                         "--no-dashboard", "--scheduler-file", str(info)], **quiet)
    worker = None
    try:
        wait_for(lambda: info.exists() and info.stat().st_size > 0, "scheduler file")
        address = json.loads(info.read_text())["address"]
        assert address.startswith("tcp://127.0.0.1:")
        worker = subprocess.Popen(dask + ["distributed.cli.dask_worker", address, "--host", "127.0.0.1",
                                          "--nthreads", "1", "--nworkers", "2", "--no-dashboard"], **quiet)
        yield address, scheduler
    finally:
        for proc in (worker, scheduler):
            if proc is not None:
                proc.terminate()
                try:
                    proc.wait(timeout=30)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()


def test_batch_on_a_scheduler_and_worker_started_by_their_commands(tmp_path, slow_pictures):
    inputs, expected = slow_pictures
    inputs = inputs[:4]
    expected = {name: data for name, data in expected.items() if name in {p.name for p in inputs}}
    out = tmp_path / "out"
    out.mkdir()
    with scheduler_and_workers(tmp_path) as (address, _):
        status, err = run_batch(*SLOW, "--output-dir", out, *inputs, where=("--scheduler", address))
    assert status == 0, err
    assert contents(out) == expected


def sockets(pid):
    """The inet sockets of a process and its descendants: (pid, status, local, remote)."""
    found = []
    root = psutil.Process(pid)
    for p in [root, *root.children(recursive=True)]:
        try:
            conns = (p.net_connections if hasattr(p, "net_connections") else p.connections)(kind="inet")
        except psutil.NoSuchProcess:
            continue
        found += [(p.pid, c.status, c.laddr, c.raddr) for c in conns]
    return found


def is_loopback(address):
    return ipaddress.ip_address(address.ip).is_loopback


def test_local_batch_listens_on_loopback_alone(tmp_path, slow_pictures):
    inputs, _ = slow_pictures
    proc = start_batch(*SLOW, "--output-dir", tmp_path, *inputs)
    try:
        wait_for(lambda: len(outputs(tmp_path)) >= 1, "first output")
        found = sockets(proc.pid)
    finally:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.communicate()
    listening = [s for s in found if s[1] == psutil.CONN_LISTEN]
    # The scheduler, two nannies and two workers, each with its comm and HTTP server at least.
    assert len({pid for pid, _, _, _ in listening}) >= 3 and len(listening) >= 6, found
    beyond = [s for s in found if not is_loopback(s[2]) or (s[3] and not is_loopback(s[3]))]
    assert beyond == [], beyond


def assert_summary_without_traceback(status, err, cause, report):
    """The summary of a batch stopped for cause, and its report, which tells the same."""
    assert status == 1, err
    assert "Traceback" not in err and "Error" not in err.replace("Errno", ""), err
    lines = err.splitlines()
    summary = re.fullmatch(r"lumaret.batch: (\d+) done, 0 failed, 0 skipped, (\d+) not run in [\d.]+ s", lines[-1])
    # A picture whose output was seen may not have been reported to the client yet.
    assert summary and int(summary[1]) + int(summary[2]) == 10 and int(summary[2]) >= 1, err
    assert lines[-2] == f"lumaret.batch: {cause}: {summary[2]} pictures not run", err
    rows = [line.split("\t") for line in report.read_text().splitlines()]
    assert rows[0] == ["input", "status", "message", "output"]
    told = collections.Counter((state, message) for _, state, message, _ in rows[1:])
    assert told == collections.Counter({("done", ""): int(summary[1]), ("not run", cause): int(summary[2])}), rows


@pytest.mark.parametrize("ship", [[], ["--ship"]])
def test_ctrl_c_ends_the_batch_with_its_summary(tmp_path, slow_pictures, ship):
    inputs, _ = slow_pictures
    proc = start_batch(*ship, *SLOW, "--report", tmp_path / "report.tsv", "--output-dir", tmp_path, *inputs)
    try:
        wait_for(lambda: len(outputs(tmp_path)) >= 1, "first output")
        os.killpg(proc.pid, signal.SIGINT)  # as a terminal's Ctrl-C: the batch and its workers
        _, err = proc.communicate(timeout=DEADLINE_S)
    finally:
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGKILL)
    assert_summary_without_traceback(proc.returncode, err, "interrupted", tmp_path / "report.tsv")
    wait_for(lambda: not any(p.is_running() and p.status() != psutil.STATUS_ZOMBIE for p in
                             psutil.process_iter() if "spawn_main" in " ".join(p.cmdline()) and
                             p.ppid() == proc.pid), "workers stopped")


def test_killed_scheduler_ends_the_batch_with_its_summary(tmp_path, slow_pictures):
    inputs, _ = slow_pictures
    out = tmp_path / "out"
    out.mkdir()
    with scheduler_and_workers(tmp_path) as (address, scheduler):
        proc = start_batch(*SLOW, "--report", tmp_path / "report.tsv", "--output-dir", out, *inputs,
                           where=("--scheduler", address))
        try:
            wait_for(lambda: len(outputs(out)) >= 1, "first output")
            scheduler.kill()
            started = time.monotonic()
            _, err = proc.communicate(timeout=DEADLINE_S)
        finally:
            if proc.poll() is None:
                os.killpg(proc.pid, signal.SIGKILL)
    # Ended promptly by the lost connection: 3 to 12 s here, the longest on a loaded machine.
    assert time.monotonic() - started < 20, err
    assert_summary_without_traceback(proc.returncode, err, f"lost the scheduler {address}", tmp_path / "report.tsv")


def test_run_on_a_client_returns_each_pictures_result(tmp_path, tool):
    from distributed import Client, LocalCluster
    (tmp_path / "in").mkdir()
    names = ["in/a.png", "in/b.tif", "c.bmp"]
    for i, name in enumerate(names):
        lumaret.save(synthetic(20 + i, 30, i), tmp_path / name)
    (tmp_path / "list").write_text(f"{tmp_path / 'c.bmp'}\n{tmp_path / 'missing.png'}\n")
    (tmp_path / "ref").mkdir()
    status, err = tool(*SPRAY, "--output-dir", tmp_path / "ref", *[tmp_path / n for n in names])
    assert status == 0, err
    expected = contents(tmp_path / "ref")
    inputs = [tmp_path / "in", f"@{tmp_path / 'list'}"]
    with LocalCluster(n_workers=1, threads_per_worker=2, processes=False, dashboard_address="127.0.0.1:0") as cluster, \
            Client(cluster) as client:
        for ship, out in [(True, tmp_path / "shipped"), (False, f"file://{tmp_path}/urls")]:
            os.mkdir(str(out).removeprefix("file://"))
            results = lumaret.batch.run(inputs, "Misc", client=client, output_dir=out, ship=ship, seed=31,
                                        MiscMode=4, SprayAmount=6)
            assert [(os.path.basename(r.input), r.status, os.path.basename(r.output)) for r in results] == [
                ("a.png", 0, "a.png"), ("b.tif", 0, "b.tif"), ("c.bmp", 0, "c.bmp"), ("missing.png", 1, "missing.png")]
            assert [r.message for r in results[:3]] == ["", "", ""] and "missing.png" in results[3].message
            assert str(results[0].output).startswith(str(out))
            assert contents(pathlib.Path(str(out).removeprefix("file://"))) == expected
        assert client.status == "running"
