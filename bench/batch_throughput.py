#!/usr/bin/env python3
"""Throughput of python3 -m lumaret.batch on one machine: the same pictures with 1, 2, 4 and
all cores' worker processes, and lumaret-filter --output-dir beside them, in one run,
rounds interleaved; the minimum wall time of each over the rounds, as pictures per second.
The time is the whole command's, local cluster start included.

    PYTHONPATH=build/release/python python3 bench/batch_throughput.py [--pictures N]
        [--size WxH] [--rounds R] [--filter ARGS]
"""
import argparse
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np

import lumaret

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--pictures", type=int, default=48)
    p.add_argument("--size", default="1920x1080")
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--filter", default="--group BoxBlur")
    p.add_argument("--tool", default=os.path.join(ROOT, "build/release/cli/lumaret-filter"))
    a = p.parse_args()
    width, height = map(int, a.size.lower().split("x"))
    cores = os.cpu_count() or 1
    counts = sorted({1, 2, 4, cores})
    work = tempfile.mkdtemp(prefix="lumaret-batch-bench-")
    try:
        rng = np.random.default_rng(1)
        inputs = []
        for i in range(a.pictures):
            y, x = np.mgrid[0:height, 0:width]
            image = np.stack([x * 255 // width, y * 255 // height, (x ^ y) & 255], -1)
            image = np.clip(image + rng.integers(-20, 21, image.shape), 0, 255).astype(np.uint8)
            inputs.append(os.path.join(work, f"p{i:03}.bmp"))
            lumaret.save(image, inputs[-1])
        out = os.path.join(work, "out")
        filt = shlex.split(a.filter)
        commands = {f"batch, {n} worker{'s' * (n > 1)}": [sys.executable, "-m", "lumaret.batch", "--workers", str(n)]
                    for n in counts}
        commands[f"lumaret-filter --output-dir ({cores} threads)"] = [a.tool]
        best = {name: float("inf") for name in commands}
        for _ in range(a.rounds):
            for name, command in commands.items():
                shutil.rmtree(out, ignore_errors=True)
                os.mkdir(out)
                start = time.monotonic()
                r = subprocess.run(command + filt + ["--output-dir", out] + inputs, capture_output=True, text=True)
                seconds = time.monotonic() - start
                if r.returncode != 0:
                    sys.exit(f"{name}: exit {r.returncode}: {r.stderr}")
                best[name] = min(best[name], seconds)
        print(f"{a.pictures} pictures of {width} x {height}, {a.filter}, PNG out; {cores} cores; "
              f"minimum of {a.rounds} rounds")
        base = best["batch, 1 worker"]
        for name, seconds in best.items():
            print(f"  {name:40} {seconds:7.2f} s  {a.pictures / seconds:7.1f} pictures/s  {base / seconds:5.2f}x")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
