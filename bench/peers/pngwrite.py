#!/usr/bin/python3
"""PNG writing beside Pillow, one picture at a time, in one run: our writer through the Python
module's save (LUMARET_THREADS=1 and every core) and Pillow's save, alternating, minimum of
the repetitions, each at its default level and at matching levels, with the sizes of the files.
    pngwrite.py [--repetitions 5] [--levels 1,6] PICTURE.ppm...
Run from the repository root with the module built (build/release/python).
"""
import argparse
import os
import sys
import time

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../build/release/python"))
import lumaret  # noqa: E402


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--repetitions", type=int, default=5)
    ap.add_argument("--levels", default="1,6")
    ap.add_argument("--dir", default="/dev/shm")
    ap.add_argument("pictures", nargs="+")
    args = ap.parse_args()
    levels = [int(v) for v in args.levels.split(",")]
    print("| picture | level | ours, 1 thread (s) | ours, every core (s) | Pillow (s) | 1 thread / Pillow | "
          "ours MB | Pillow MB | size ours / Pillow |")
    print("|---|---|---|---|---|---|---|---|---|")
    for picture in args.pictures:
        image = Image.open(picture)
        image.load()
        pixels = np.asarray(image)
        ours, pillow = os.path.join(args.dir, "ours.png"), os.path.join(args.dir, "pillow.png")
        for level in levels:
            best = {"one": float("inf"), "all": float("inf"), "pillow": float("inf")}
            for _ in range(args.repetitions):
                for kind in ("one", "all", "pillow"):
                    start = time.perf_counter()
                    if kind == "pillow":
                        image.save(pillow, compress_level=level)
                    else:
                        lumaret.set_threads(1 if kind == "one" else 0)
                        lumaret.save(pixels, ours, png_compression=level)
                    best[kind] = min(best[kind], time.perf_counter() - start)
            assert np.array_equal(np.asarray(Image.open(ours)), pixels)
            a, b = os.path.getsize(ours) / 1e6, os.path.getsize(pillow) / 1e6
            print(f"| {os.path.basename(picture)} | {level} | {best['one']:.3f} | {best['all']:.3f} | "
                  f"{best['pillow']:.3f} | {best['one'] / best['pillow']:.2f}x | {a:.3f} | {b:.3f} | {a / b:.3f} |",
                  flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
