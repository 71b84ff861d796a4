#!/usr/bin/env python3
"""Throughput of batches, pictures per second, side by side in one run, rounds interleaved
(each command of a row after the other, round after round), the minimum wall time of each
over the rounds. The time is the whole command's, a local cluster's start included.

Side by side (the default): photo-like JPEG pictures (bench/peers/photo.py, written at
quality 90) in sets of COUNTxWIDTHxHEIGHT, each set written as JPEG and as PNG by
lumaret-filter --output-dir, python3 -m lumaret.batch and a plain Dask script around Pillow
(bench/pillow_dask_batch.py), with the steps of the recipe below (Auto adjust, then a 3 x 3
box blur) and the Pillow script's analogue. --cpus pins every command to those processors
(taskset), the batch and the Pillow script with one worker process per processor.

    PYTHONPATH=build/release/python /usr/bin/python3 bench/batch_throughput.py
        [--sets 200x640x480,20x6000x4000] [--formats jpg,png] [--rounds 5] [--cpus 0-5]

--scaling: the batch with 1, 2, 4 and all cores' worker processes beside lumaret-filter
--output-dir, on --pictures BMP pictures of --size, with the steps of --filter, PNG out.
"""
import argparse
import os
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

import lumaret

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RECIPE = """# Auto adjust, then a light blur (a 3 x 3 box, once)
--group 'Adjust color' --set AdjustMode=1
--group BoxBlur --set BlurIterations=1 --set BlurHorizontal=2 --set BlurVertical=2
"""


def cpu_list(text):
    cpus = set()
    for part in text.split(","):
        first, _, last = part.partition("-")
        cpus.update(range(int(first), int(last or first) + 1))
    return sorted(cpus)


def timed(command, out):
    shutil.rmtree(out, ignore_errors=True)
    start = time.monotonic()
    r = subprocess.run(command, capture_output=True, text=True, env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
    seconds = time.monotonic() - start
    if r.returncode != 0:
        sys.exit(f"{shlex.join(command[:6])} ...: exit {r.returncode}: {r.stderr[-2000:]}")
    return seconds


def photos(folder, count, width, height):
    """count JPEG files, four different photo-like pictures in turn."""
    sys.path.insert(0, os.path.join(ROOT, "bench", "peers"))
    from photo import photo
    os.makedirs(folder)
    pictures = [photo(width, height, seed=18 + k) for k in range(min(4, count))]
    paths = []
    for i in range(count):
        paths.append(os.path.join(folder, f"p{i:03}.jpg"))
        lumaret.save(pictures[i % len(pictures)], paths[-1], quality=90)
    return paths


def side_by_side(a):
    cpus = cpu_list(a.cpus) if a.cpus else list(range(os.cpu_count() or 1))
    pin = ["taskset", "-c", ",".join(map(str, cpus))] if a.cpus else []
    workers = str(len(cpus))
    work = tempfile.mkdtemp(prefix="lumaret-batch-bench-")
    rows = []
    try:
        recipe = os.path.join(work, "steps.recipe")
        with open(recipe, "w") as f:
            f.write(RECIPE)
        for picture_set in a.sets.split(","):
            count, width, height = map(int, picture_set.lower().split("x"))
            inputs = photos(os.path.join(work, picture_set), count, width, height)
            for fmt in a.formats.split(","):
                out = os.path.join(work, "out")
                commands = {
                    "lumaret-filter": pin + [a.tool, "--recipe", recipe, "--format", fmt, "--output-dir", out],
                    "lumaret.batch": pin + [sys.executable, "-m", "lumaret.batch", "--workers", workers, "--recipe",
                                            recipe, "--format", fmt, "--output-dir", out],
                    "Pillow + Dask": pin + [sys.executable, os.path.join(ROOT, "bench", "pillow_dask_batch.py"),
                                            "--workers", workers, "--format", fmt, "--output-dir", out],
                }
                times = {name: [] for name in commands}
                for _ in range(a.rounds):
                    for name, command in commands.items():
                        times[name].append(timed(command + inputs, out))
                rows.append((f"{count} x {width} x {height}", fmt.upper(), times))
                print(f"  {rows[-1][0]} {fmt}: " + ", ".join(f"{n} {min(t):.2f} s" for n, t in times.items()),
                      file=sys.stderr)
            shutil.rmtree(os.path.join(work, picture_set))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    names = list(rows[0][2])
    print(f"Pictures per second (minimum wall time of {a.rounds} rounds, median in brackets); JPEG in; "
          f"{len(cpus)} processors{' pinned' if a.cpus else ''}, {workers} workers\n")
    print("| pictures | out | " + " | ".join(names) + " | ours / Pillow (best of ours) |")
    print("|---|---|" + "---|" * len(names) + "---|")
    for label, fmt, times in rows:
        count = int(label.split(" x ")[0])
        rate = {n: count / min(t) for n, t in times.items()}
        cells = [f"{rate[n]:.2f} ({count / statistics.median(times[n]):.2f})" for n in names]
        ours = max(rate["lumaret-filter"], rate["lumaret.batch"])
        print(f"| {label} | {fmt} | " + " | ".join(cells) + f" | {ours / rate['Pillow + Dask']:.2f}x |")


def scaling(a):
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
        filt = shlex.split(a.filter) + ["--format", "png"]
        commands = {f"batch, {n} worker{'s' * (n > 1)}": [sys.executable, "-m", "lumaret.batch", "--workers", str(n)]
                    for n in counts}
        commands[f"lumaret-filter --output-dir ({cores} threads)"] = [a.tool]
        best = {name: float("inf") for name in commands}
        for _ in range(a.rounds):
            for name, command in commands.items():
                best[name] = min(best[name], timed(command + filt + ["--output-dir", out] + inputs, out))
        print(f"{a.pictures} pictures of {width} x {height}, {a.filter}, PNG out; {cores} cores; "
              f"minimum of {a.rounds} rounds")
        base = best["batch, 1 worker"]
        for name, seconds in best.items():
            print(f"  {name:40} {seconds:7.2f} s  {a.pictures / seconds:7.1f} pictures/s  {base / seconds:5.2f}x")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--sets", default="200x640x480,20x6000x4000")
    p.add_argument("--formats", default="jpg,png")
    p.add_argument("--cpus", help="processors to pin every command to, e.g. 0-5")
    p.add_argument("--rounds", type=int, default=5)
    p.add_argument("--scaling", action="store_true")
    p.add_argument("--pictures", type=int, default=48)
    p.add_argument("--size", default="1920x1080")
    p.add_argument("--filter", default="--group BoxBlur")
    p.add_argument("--tool", default=os.path.join(ROOT, "build/release/cli/lumaret-filter"))
    a = p.parse_args()
    (scaling if a.scaling else side_by_side)(a)


if __name__ == "__main__":
    main()
