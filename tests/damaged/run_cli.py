#!/usr/bin/env python3
"""Runs lumaret-filter on every generated damaged or odd picture (make_damaged.py) with an
identity filter, a time limit and a memory cap per file, and checks each outcome against
the manifest: the right picture (exit 0, the output's size and pixels), or a clear error
(exit 1 and a message naming the file), with no other line on standard error. Anything else
fails: a crash, a hang, a run over the time or memory limit, exit 2, or a silent failure.

    run_cli.py LUMARET_FILTER [WORKDIR]
"""
import concurrent.futures
import json
import os
import resource
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import make_damaged  # noqa: E402

TIME_LIMIT_S = 10  # killed after this
SLOW_S = 5  # a file that takes longer fails the suite
ADDRESS_SPACE_MB = 2048  # hard cap on the process's address space
# Qt, the plugins and the process itself, measured as the peak resident size of loading a
# 16 x 16 picture; a damaged file may use the picture memory limit on top of it.
RSS_SLACK_MB = 80
# Mosaic with a block size of 0 leaves every pixel as it is, and asks each row by itself,
# so a picture of any size (one row too) comes out unchanged.
IDENTITY = ["--group", "2", "--set", "MiscMode=1", "--set", "MosaicSize=0"]


def read_bmp(path):
    """(width, height, rows of (r, g, b)) of an uncompressed 24- or 32-bit BMP."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] != b"BM":
        raise ValueError("output is not a BMP")
    off = struct.unpack_from("<I", data, 10)[0]
    w, h, _, bpp, comp = struct.unpack_from("<iiHHI", data, 18)
    if bpp not in (24, 32) or comp not in (0, 3):
        raise ValueError(f"output BMP has {bpp} bits, compression {comp}")
    top_down = h < 0
    h = abs(h)
    stride = ((w * bpp + 31) // 32) * 4
    step = bpp // 8
    rows = []
    for y in range(h):
        src = y if top_down else h - 1 - y
        base = off + src * stride
        rows.append([(data[base + x * step + 2], data[base + x * step + 1], data[base + x * step]) for x in range(w)])
    return w, h, rows


class Popen(subprocess.Popen):
    """Popen that keeps the child's peak resident size (from wait4)."""
    maxrss_kb = 0

    def _try_wait(self, wait_flags):
        try:
            pid, sts, usage = os.wait4(self.pid, wait_flags)
        except ChildProcessError:
            return self.pid, 0
        if pid == self.pid:
            self.maxrss_kb = usage.ru_maxrss
        return pid, sts



def limit_child():
    cap = ADDRESS_SPACE_MB * 1024 * 1024
    resource.setrlimit(resource.RLIMIT_AS, (cap, cap))
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def run_one(tool, path, out, limit_mb):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", LUMARET_PICTURE_LIMIT_MB=str(limit_mb))
    start = time.monotonic()
    proc = Popen([tool, *IDENTITY, path, out], stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                            preexec_fn=limit_child)
    try:
        _, err = proc.communicate(timeout=TIME_LIMIT_S)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate()
        return None, "", TIME_LIMIT_S, 0
    return proc.returncode, err.decode(errors="replace"), time.monotonic() - start, proc.maxrss_kb




def check(case, rc, err, seconds, rss_kb, out, limit_mb, base_rss_kb):
    expect = case["expect"]
    problems = []
    if rc is None:
        return [f"did not finish within {TIME_LIMIT_S} s"]
    if rc < 0:
        return [f"killed by signal {-rc}: {err.strip()[-300:]}"]
    if seconds > SLOW_S:
        problems.append(f"took {seconds:.1f} s")
    if base_rss_kb and rss_kb > base_rss_kb + (limit_mb + RSS_SLACK_MB) * 1024:
        problems.append(f"peak memory {rss_kb // 1024} MB, beyond the limit of {limit_mb} MB")
    if rc not in (0, 1):
        problems.append(f"exit {rc}: {err.strip()[-300:]}")
        return problems
    # Only the tool's own lines: a library's (libpng, libtiff, Qt's image formats) is folded
    # into the message or dropped.
    stray = [line for line in err.splitlines() if line and not line.startswith("lumaret-filter: ")]
    if stray:
        problems.append(f"a library's lines on standard error: {stray[:3]}")
    if rc == 1:
        if expect in ("valid", "any"):
            problems.append(f"refused a valid picture: {err.strip()}")
        elif case["file"] not in err or len(err.strip()) < len(case["file"]) + 5:
            problems.append(f"error without a clear message: {err.strip()!r}")
        return problems
    if expect == "error":
        problems.append("loaded a file that must be refused")
    try:
        w, h, rows = read_bmp(out)
    except (OSError, ValueError, struct.error, IndexError) as e:
        return problems + [f"exit 0 but no readable output: {e}"]
    if w < 1 or h < 1:
        problems.append(f"loaded an empty picture of {w} x {h}")
    if w * h * 3 > limit_mb * 1024 * 1024:
        problems.append(f"loaded {w} x {h}, beyond the limit")
    if expect == "any" and "center" in case and w > 0 and h > 0:
        if tuple(rows[h // 2][w // 2]) != tuple(case["center"]):
            problems.append(f"middle pixel is {rows[h // 2][w // 2]}, expected {tuple(case['center'])}")
    if expect == "valid":
        tol = case.get("tol", 0)
        alt = next((a for a in case["alts"] if a["size"] == [w, h]), None)
        if alt is None:
            problems.append(f"size {w} x {h}, expected one of {[a['size'] for a in case['alts']]}")
        else:
            for x, y, r, g, b in alt["pixels"]:
                got = rows[y][x]
                if max(abs(got[0] - r), abs(got[1] - g), abs(got[2] - b)) > tol:
                    problems.append(f"pixel ({x}, {y}) is {got}, expected {(r, g, b)}")
    return problems


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    tool = os.path.abspath(sys.argv[1])
    work = sys.argv[2] if len(sys.argv) > 2 else tempfile.mkdtemp(prefix="lumaret-damaged-")
    pictures = os.path.join(work, "in")
    outputs = os.path.join(work, "out")
    os.makedirs(outputs, exist_ok=True)
    manifest = make_damaged.write_all(pictures)
    if not os.environ.get("LUMARET_DAMAGED_KNOWN"):
        for case in manifest:
            if "known_fault" in case:
                print(f"damaged-pictures: skipped {case['file']}, known fault: {case['known_fault']}")
        manifest = [c for c in manifest if "known_fault" not in c]
    limit_mb = make_damaged.LIMIT_MB

    # The peak resident size of loading a small valid picture, for the memory check.
    base_case = next(c for c in manifest if c["file"] == "good-bmp.bmp")
    rc, err, _, base_rss = run_one(tool, os.path.join(pictures, base_case["file"]),
                                   os.path.join(outputs, "base.bmp"), limit_mb)
    if rc != 0:
        print(f"damaged-pictures: {tool} cannot filter a valid BMP (exit {rc}): {err}", file=sys.stderr)
        return 1

    def job(case):
        out = os.path.join(outputs, case["file"] + ".bmp")
        rc, err, seconds, rss = run_one(tool, os.path.join(pictures, case["file"]), out, limit_mb)
        return case, rc, err, seconds, rss, check(case, rc, err, seconds, rss, out, limit_mb, base_rss)

    failed = 0
    outcome = {"picture": 0, "error": 0}
    slowest = (0.0, "")
    with concurrent.futures.ThreadPoolExecutor(max_workers=min(8, os.cpu_count() or 2)) as pool:
        for case, rc, err, seconds, rss, problems in pool.map(job, manifest):
            slowest = max(slowest, (seconds, case["file"]))
            if rc == 0:
                outcome["picture"] += 1
            elif rc == 1:
                outcome["error"] += 1
            if problems:
                failed += 1
                print(f"FAIL {case['file']} ({case['why']}; expected {case['expect']}): " + "; ".join(problems))
            elif os.environ.get("LUMARET_DAMAGED_VERBOSE"):
                print(f"ok   {case['file']}: exit {rc} in {seconds:.2f} s, {rss // 1024} MB; {err.strip()[:160]}")
    print(f"damaged-pictures: {outcome['picture']} loaded, {outcome['error']} refused; slowest {slowest[1]} "
          f"{slowest[0]:.2f} s; base memory {base_rss // 1024} MB")
    print(f"damaged-pictures: {failed} of {len(manifest)} cases failed" if failed else
          f"damaged-pictures: all {len(manifest)} cases as expected")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
