#!/usr/bin/env python3
"""How lumaret.apply scales over Python threads: 1, 2, 4 and 8 threads, each calling apply on
its own 4-megapixel picture, the result a new array each call (or, with --out, into an array
of the thread's own), the filters on their caller's thread (set_threads(1)) so that only the
Python threads run in parallel. Rounds interleaved; the best round of each count, as calls
per second and as a multiple of one thread's.

    PYTHONPATH=build/release/python python3 bench/python_threads.py [--size WxH]
        [--calls N] [--rounds R] [--filter-threads T] [--out]
"""
import argparse
import threading
import time

import numpy as np

import lumaret

FILTERS = {
    "Grayscale": ("Adjust color", {"AdjustMode": 4}),
    "BoxBlur": ("BoxBlur", {}),
    "Soft filter": ("Misc2", {"Misc2Mode": 4}),
}
COUNTS = (1, 2, 4, 8)


def seconds_for(count, calls, pictures, outs, group, settings):
    """Wall time of count threads making calls applies each."""
    barrier = threading.Barrier(count + 1)

    def work(picture, out):
        barrier.wait()
        for _ in range(calls):
            lumaret.apply(picture, group, out=out, **settings)

    threads = [threading.Thread(target=work, args=(pictures[i], outs[i])) for i in range(count)]
    for t in threads:
        t.start()
    barrier.wait()
    start = time.perf_counter()
    for t in threads:
        t.join()
    return time.perf_counter() - start


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--size", default="2000x2000")
    p.add_argument("--calls", type=int, default=8, help="applies per thread and round")
    p.add_argument("--rounds", type=int, default=5)
    p.add_argument("--filter-threads", type=int, default=1, help="set_threads for each filter (0: the default)")
    p.add_argument("--out", action="store_true", help="results into arrays made once, not new ones")
    a = p.parse_args()
    width, height = map(int, a.size.lower().split("x"))
    lumaret.set_threads(a.filter_threads)
    rng = np.random.default_rng(1)
    pictures = [rng.integers(0, 256, (height, width, 3), np.uint8) for _ in range(max(COUNTS))]
    outs = [np.empty_like(p) if a.out else None for p in pictures]
    print(f"{width} x {height}, {a.calls} calls per thread, results {'into out=' if a.out else 'new arrays'}, "
          f"filters on {a.filter_threads or 'the default number of'} thread(s) each, best of {a.rounds} rounds")
    for name, (group, settings) in FILTERS.items():
        best = {n: float("inf") for n in COUNTS}
        for _ in range(a.rounds):
            for n in COUNTS:
                best[n] = min(best[n], seconds_for(n, a.calls, pictures, outs, group, settings))
        one = a.calls / best[1]
        line = ", ".join(f"{n}: {n * a.calls / best[n]:6.1f}/s {n * a.calls / best[n] / one:4.2f}x" for n in COUNTS)
        print(f"  {name:12} {line}")


if __name__ == "__main__":
    main()
