#!/usr/bin/python3
"""PNG writing of two builds beside Pillow, in one run: pngwrite.py's measurement with a build
before and after a change, each build and Pillow in a process of its own (two builds of the
Python module do not load into one), alternating, minimum of the repetitions.
    pngbeside.py [--repetitions 5] [--level 6] BEFORE_PYTHON_DIR PICTURE.ppm...
BEFORE_PYTHON_DIR is the other build's build/release/python; the after build is this tree's.
Run from the repository root with the module built.
"""
import argparse
import os
import subprocess
import sys
import time

import numpy as np
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))


def serve(build, picture):
    """The worker: loads the build's module (or none, for Pillow) and the picture, then saves
    it on each request line 'THREADS LEVEL OUT' and answers the seconds."""
    image = Image.open(picture)
    image.load()
    pixels = np.asarray(image)
    if build != "pillow":
        sys.path.insert(0, build)
        import lumaret
    print("ready", flush=True)
    for line in sys.stdin:
        threads, level, out = line.split()
        start = time.perf_counter()
        if build == "pillow":
            image.save(out, compress_level=int(level))
        else:
            lumaret.set_threads(int(threads))
            lumaret.save(pixels, out, png_compression=int(level))
        print(time.perf_counter() - start, flush=True)


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--serve":
        return serve(sys.argv[2], sys.argv[3])
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--repetitions", type=int, default=5)
    ap.add_argument("--level", type=int, default=6)
    ap.add_argument("--dir", default="/dev/shm")
    ap.add_argument("before")
    ap.add_argument("pictures", nargs="+")
    args = ap.parse_args()
    builds = {"before": args.before, "after": os.path.join(HERE, "../../build/release/python"), "pillow": "pillow"}
    runs = [("before", 1), ("after", 1), ("before", 0), ("after", 0), ("pillow", 1)]
    print(f"Level {args.level}\n")
    print("| picture | before, 1 thread (s) | after, 1 thread (s) | before, every core (s) | after, every core (s) | "
          "Pillow (s) | before / Pillow | after / Pillow | before MB | after MB | Pillow MB |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    for picture in args.pictures:
        workers = {k: subprocess.Popen([sys.executable, os.path.abspath(__file__), "--serve", v, picture],
                                       stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
                   for k, v in builds.items()}
        for w in workers.values():
            if w.stdout.readline().strip() != "ready":
                raise SystemExit(f"pngbeside: a worker for {picture} did not start")
        out = {k: os.path.join(args.dir, f"beside-{k}.png") for k in builds}
        best = {r: float("inf") for r in runs}
        for _ in range(args.repetitions):
            for kind, threads in runs:
                w = workers[kind]
                w.stdin.write(f"{threads} {args.level} {out[kind]}\n")
                w.stdin.flush()
                best[(kind, threads)] = min(best[(kind, threads)], float(w.stdout.readline()))
        for w in workers.values():
            w.stdin.close()
            w.wait()
        pixels = np.asarray(Image.open(picture))
        for kind in ("before", "after"):
            assert np.array_equal(np.asarray(Image.open(out[kind])), pixels), kind
        mb = {k: os.path.getsize(f) / 1e6 for k, f in out.items()}
        b1, a1, ball, aall, pillow = (best[r] for r in runs)
        print(f"| {os.path.basename(picture)} | {b1:.3f} | {a1:.3f} | {ball:.3f} | {aall:.3f} | {pillow:.3f} | "
              f"{b1 / pillow:.2f}x | {a1 / pillow:.2f}x | {mb['before']:.3f} | {mb['after']:.3f} | {mb['pillow']:.3f} |",
              flush=True)
        for f in out.values():
            os.remove(f)
    return 0


if __name__ == "__main__":
    sys.exit(main())
