#!/usr/bin/python3
"""Our filters beside the nearest operations of OpenCV and Pillow, in one run, on one picture.

Writes a seeded 24-megapixel picture once (P6 PPM; --photo: a photo-like one instead of the
synthetic gradients), runs bench/PipelineBench on it (LUMARET_BENCH_PICTURE) with one thread
(LUMARET_THREADS=1) and with every core, times the peer operations on the same picture with
cv2.setNumThreads(1) and with every core, and prints one table with the ratios and whether each
target holds. Every time is the minimum over the repetitions of the operation alone (no file
I/O); our times are Google Benchmark's per-repetition means, inputs restored outside the timer.
How our time and memory grow with the picture and the threads: scaling.py.
"""
import argparse
import json
import os
import subprocess
import sys
import time

import cv2
import numpy as np
from PIL import Image, ImageChops, ImageFilter, ImageOps

import photo  # bench/peers/photo.py

WIDTH, HEIGHT = 6000, 4000


def write_photo(path):
    """The seeded photo-like picture of photo.py (a lit landscape under a sky, a few objects
    with hard edges, sensor grain) at 24 MP."""
    if os.path.exists(path):
        return
    rgb = photo.photo(WIDTH, HEIGHT)
    with open(path + ".tmp", "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (WIDTH, HEIGHT))
        f.write(rgb.tobytes())
    os.replace(path + ".tmp", path)


def write_synthetic(path, width=WIDTH, height=HEIGHT, seed=7):
    """A seeded synthetic picture: gradients, a pattern of blocks and noise."""
    if os.path.exists(path):
        return
    rng = np.random.default_rng(seed)
    rgb = np.empty((height, width, 3), np.uint8)
    for top in range(0, height, 1000):  # in bands: 96 MP at once would need gigabytes of temporaries
        y, x = np.mgrid[top:min(top + 1000, height), 0:width]
        gx = (x * 255 // (width - 1)).astype(np.int16)
        gy = (y * 255 // (height - 1)).astype(np.int16)
        edge = ((x // 64) + (y // 48)) % 3 == 0
        noise = rng.integers(-8, 8, size=x.shape, dtype=np.int16)
        band = np.stack([np.where(edge, 60, gy) - noise, (gx + gy) // 2 + noise, np.where(edge, 180, gx) + noise], -1)
        rgb[top:top + band.shape[0]] = np.clip(band, 0, 255)
    with open(path + ".tmp", "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (width, height))
        f.write(rgb.tobytes())
    os.replace(path + ".tmp", path)


def ours(exe, picture, threads, repetitions, pattern="^(Memcpy|ApplyFilter|ResampleBilinear|Convolve3x3|PreviewUpdate)"):
    env = dict(os.environ, LUMARET_BENCH_PICTURE=picture)
    env.pop("LUMARET_THREADS", None)
    if threads != os.cpu_count():
        env["LUMARET_THREADS"] = str(threads)
    out = subprocess.run(
        [exe, f"--benchmark_filter={pattern}",
         "--benchmark_format=json", "--benchmark_min_time=0.1", f"--benchmark_repetitions={repetitions}"],
        env=env, check=True, capture_output=True, text=True).stdout
    best = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type") != "iteration":
            continue
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
        ms = b["real_time"] * scale
        name = b.get("run_name", b["name"])
        best[name] = min(ms, best.get(name, float("inf")))
    return best


def timed(fn, repetitions):
    fn()  # warm up: first-touch of the output, library initialisation
    best = float("inf")
    for _ in range(repetitions):
        t = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t)
    return best * 1e3


def fit(w, h, mw, mh):  # the program's ScaleToFit for a picture wider than high
    if w < mw and h < mh:
        return w, h
    bw = min(w, mw)
    rw, rh = bw, bw * h // w
    if rh > mh:
        rw, rh = mh * w // h, mh
    return rw, rh


def peer_ops(bgr):
    """Operation name -> (OpenCV or numpy callable or None, Pillow callable or None)."""
    h, w = bgr.shape[:2]
    pil = Image.fromarray(np.ascontiguousarray(bgr[:, :, ::-1]))
    lut = np.array([min(255, int(i * 1.3)) for i in range(256)], np.uint8)
    k3 = np.array([[1, 2, 1], [2, 20, 2], [1, 2, 1]], np.float32) / 32
    k5 = np.array([[-1, -2, -1], [-2, 28, -2], [-1, -2, -1]], np.float32) / 16
    pk3 = ImageFilter.Kernel((3, 3), [1, 2, 1, 2, 20, 2, 1, 2, 1], scale=32)
    pk5 = ImageFilter.Kernel((3, 3), [-1, -2, -1, -2, 28, -2, -1, -2, -1], scale=16)
    d = 10  # SplitBlur distance: the four corners of a (2d+1)^2 window
    corners = np.zeros((2 * d + 1, 2 * d + 1), np.float32)
    corners[0, 0] = corners[0, -1] = corners[-1, 0] = corners[-1, -1] = 0.25
    rng = np.random.default_rng(1)
    mapx = (np.arange(w, dtype=np.float32)[None, :] + rng.integers(-9, 11, (h, w))).astype(np.float32)
    mapy = (np.arange(h, dtype=np.float32)[:, None] + rng.integers(-9, 11, (h, w))).astype(np.float32)
    dst = np.empty_like(bgr)

    def cv_blur3(img):
        for _ in range(3):
            img = cv2.blur(img, (19, 19))
        return img

    def pil_blur3(img):
        for _ in range(3):
            img = img.filter(ImageFilter.BoxBlur(9))
        return img

    def cv_gray():
        return cv2.cvtColor(cv2.cvtColor(bgr, cv2.COLOR_BGR2GRAY), cv2.COLOR_GRAY2BGR)

    def cv_equalize():
        return cv2.merge([cv2.equalizeHist(c) for c in cv2.split(bgr)])

    def cv_equalize_y():
        ycc = cv2.cvtColor(bgr, cv2.COLOR_BGR2YCrCb)
        yy, cr, cb = cv2.split(ycc)
        return cv2.cvtColor(cv2.merge([cv2.equalizeHist(yy), cr, cb]), cv2.COLOR_YCrCb2BGR)

    def cv_stretch_y():
        ycc = cv2.cvtColor(bgr, cv2.COLOR_BGR2YCrCb)
        yy, cr, cb = cv2.split(ycc)
        yy = cv2.normalize(yy, None, 0, 255, cv2.NORM_MINMAX)
        return cv2.cvtColor(cv2.merge([yy, cr, cb]), cv2.COLOR_YCrCb2BGR)

    def pil_equalize_y():
        yy, cb, cr = pil.convert("YCbCr").split()
        return Image.merge("YCbCr", (ImageOps.equalize(yy), cb, cr)).convert("RGB")

    def cv_mosaic():
        small = cv2.resize(bgr, ((w + 9) // 10, (h + 9) // 10), interpolation=cv2.INTER_NEAREST)
        return cv2.resize(small, (w, h), interpolation=cv2.INTER_NEAREST)

    def pil_mosaic():
        return pil.resize(((w + 9) // 10, (h + 9) // 10), Image.NEAREST).resize((w, h), Image.NEAREST)

    def cv_soft():
        blurred = cv_blur3(bgr)
        img = cv2.addWeighted(bgr, 0.5, blurred, 0.5, 0)
        for k in (k3, k5, k3, k5):
            img = cv2.filter2D(img, -1, k)
        return img

    def pil_soft():
        img = Image.blend(pil, pil_blur3(pil), 0.5)
        for k in (pk3, pk5, pk3, pk5):
            img = img.filter(k)
        return img

    ops = {
        "ApplyFilter/24MP/BoxBlur": (lambda: cv_blur3(bgr), lambda: pil_blur3(pil)),
        "ApplyFilter/24MP/SoftFilter": (cv_soft, pil_soft),
        "ApplyFilter/24MP/Exposure": (lambda: cv2.LUT(bgr, lut, dst), lambda: pil.point(list(lut) * 3)),
        "ApplyFilter/24MP/BrightnessContrastSaturation": (lambda: cv2.LUT(bgr, lut, dst),
                                                          lambda: pil.point(list(lut) * 3)),
        "ApplyFilter/24MP/SplitLight": (lambda: cv2.LUT(bgr, lut, dst), lambda: pil.point(list(lut) * 3)),
        "ApplyFilter/24MP/SplitColor": (
            lambda: cv2.cvtColor(cv2.cvtColor(bgr, cv2.COLOR_BGR2YCrCb), cv2.COLOR_YCrCb2BGR),
            lambda: pil.convert("YCbCr").convert("RGB")),
        "ApplyFilter/24MP/GrayscaleHybrid": (cv_gray, lambda: pil.convert("L").convert("RGB")),
        "ApplyFilter/24MP/GrayscaleAverage": (cv_gray, lambda: pil.convert("L").convert("RGB")),
        "ApplyFilter/24MP/GrayscaleLightness": (cv_gray, lambda: pil.convert("L").convert("RGB")),
        "ApplyFilter/24MP/AutoAdjust": (cv_equalize, lambda: ImageOps.equalize(pil)),
        "ApplyFilter/24MP/AutoAdjustY": (cv_equalize_y, pil_equalize_y),
        "ApplyFilter/24MP/AutoContrast": (cv_stretch_y, lambda: ImageOps.autocontrast(pil)),
        "ApplyFilter/24MP/Mosaic": (cv_mosaic, pil_mosaic),
        "ApplyFilter/24MP/SplitBlur": (lambda: cv2.filter2D(bgr, -1, corners), None),
        "ApplyFilter/24MP/Spray": (lambda: cv2.remap(bgr, mapx, mapy, cv2.INTER_NEAREST), None),
        "ApplyFilter/24MP/Roll": (lambda: np.roll(bgr, (h // 10, w // 10), axis=(0, 1)),
                                  lambda: ImageChops.offset(pil, w // 10, h // 10)),
        "Convolve3x3/24MP/3/InPlace": (lambda: cv2.filter2D(bgr, -1, k3), lambda: pil.filter(pk3)),
        "Convolve3x3/24MP/3/IntoSecond": (lambda: cv2.filter2D(bgr, -1, k3, dst), lambda: pil.filter(pk3)),
    }
    for mw, mh in ((1920, 1080), (800, 600)):
        fw, fh = fit(w, h, mw, mh)
        ops[f"ResampleBilinear/24MP/{mw}/{mh}"] = (
            lambda fw=fw, fh=fh: cv2.resize(bgr, (fw, fh), interpolation=cv2.INTER_LINEAR),
            lambda fw=fw, fh=fh: pil.resize((fw, fh), Image.BILINEAR))
    return ops


def fmt(v):
    return "—" if v is None else (f"{v:.1f}" if v >= 10 else f"{v:.2f}")


def ratio(a, b):
    return "—" if a is None or b is None or b == 0 else f"{a / b:.2f}x"


# Filters that are one read and one write of every byte: on every core their target is half a
# one-thread copy of the picture. Filters moved by a track bar: their preview has a frame.
TABLE_FILTERS = ("Exposure", "BrightnessContrastSaturation", "SplitLight", "GrayscaleHybrid", "GrayscaleAverage",
                 "GrayscaleLightness")
TRACK_BAR_FILTERS = ("BoxBlur", "Exposure", "BrightnessContrastSaturation", "Mosaic", "SplitLight", "SplitBlur", "Spray",
                     "Roll", "SplitColor")
ONE_THREAD_TARGET, ALL_CORES_TARGET, TABLE_TARGET = 1.0, 0.5, 0.5
PREVIEW_TARGETS = {1: 16.0, "all": 8.0}  # ms at 1920x1080


def verdict(value, limit):
    return "—" if value is None else ("yes" if value <= limit else f"no ({value / limit:.2f}x the target)")


def side_by_side(args, cores):
    write = write_photo if args.photo else write_synthetic
    write(args.picture)
    bgr = cv2.imread(args.picture, cv2.IMREAD_COLOR)
    assert bgr.shape == (HEIGHT, WIDTH, 3)
    ops = peer_ops(bgr)

    results = {}
    for threads in (1, cores):
        cv2.setNumThreads(1 if threads == 1 else cores)
        mine = ours(args.bench_exe, args.picture, threads, args.repetitions)
        peers = {name: tuple(None if fn is None else timed(fn, args.repetitions) for fn in pair)
                 for name, pair in ops.items()}
        results[threads] = (mine, peers)

    kind = "photo-like" if args.photo else "synthetic"
    print(f"Times in ms, minimum of {args.repetitions}; 24 MP ({WIDTH}x{HEIGHT}, {kind}); memcpy = one memcpy of "
          f"the picture; machine: {cores} cores. Pillow is single-threaded in both blocks. Targets: one thread at "
          f"most {ONE_THREAD_TARGET:.1f}x the fastest peer; every core at most {ALL_CORES_TARGET:.1f}x the peer's "
          f"best figure (one thread or every core, whichever is faster); the table filters on every core also at "
          f"most {TABLE_TARGET:.1f}x a one-thread memcpy.")
    print()
    print("| threads | operation | ours | OpenCV | Pillow | memcpy | ours/fastest peer | target holds | ours/memcpy "
          "| ours 1 thread/this |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    memcpy1 = results[1][0].get("Memcpy/24MP")
    for threads in (1, cores):
        mine, peers = results[threads]
        memcpy = mine.get("Memcpy/24MP")
        for name in ops:
            o = mine.get(name)
            cv, pl = peers[name]
            fastest = min([v for v in (cv, pl) if v is not None], default=None)
            speedup = ratio(results[1][0].get(name), o)
            if threads == 1:
                holds = verdict(None if o is None or fastest is None else o / fastest, ONE_THREAD_TARGET)
                shown = ratio(o, fastest)
            else:
                # The peer's best figure: its one-thread or its every-core time, whichever is faster.
                best = min([v for v in (*peers[name], *results[1][1][name]) if v is not None], default=None)
                shown = ratio(o, best) + " of the best"
                holds = verdict(None if o is None or best is None else o / best, ALL_CORES_TARGET)
                if name.split("/")[-1] in TABLE_FILTERS and o is not None and memcpy1:
                    holds += f"; {o / memcpy1:.2f}x a 1-thread memcpy: " + verdict(o / memcpy1, TABLE_TARGET)
            print(f"| {threads} | {name} | {fmt(o)} | {fmt(cv)} | {fmt(pl)} | {fmt(memcpy)} | {shown} | {holds} | "
                  f"{ratio(o, memcpy)} | {speedup} |")
    print()
    print(f"Preview update (filter on a copy scaled to the preview area; targets for the filters moved by a track "
          f"bar at 1920x1080: {PREVIEW_TARGETS[1]:.0f} ms on one thread, {PREVIEW_TARGETS['all']:.0f} ms on every "
          f"core):")
    print()
    print("| preview | 1 thread | all cores | target holds (1 thread / all cores) |")
    print("|---|---|---|---|")
    for name in sorted(n for n in results[1][0] if n.startswith("PreviewUpdate/")):
        one, every = results[1][0].get(name), results[cores][0].get(name)
        target = "—"
        if name.endswith("/1920/1080") and name.split("/")[1] in TRACK_BAR_FILTERS:
            target = f"{verdict(one, PREVIEW_TARGETS[1])} / {verdict(every, PREVIEW_TARGETS['all'])}"
        print(f"| {name} | {fmt(one)} | {fmt(every)} | {target} |")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    ap.add_argument("--bench-exe", default=os.path.join(root, "build/release/bench/PipelineBench"))
    ap.add_argument("--picture", default=None)
    ap.add_argument("--repetitions", type=int, default=3)
    ap.add_argument("--photo", action="store_true", help="a photo-like picture instead of the synthetic one")
    args = ap.parse_args()
    if args.picture is None:
        args.picture = "/tmp/lumaret-peers-24mp-photo.ppm" if args.photo else "/tmp/lumaret-peers-24mp.ppm"
    cores = os.cpu_count()
    side_by_side(args, cores)
    return 0


if __name__ == "__main__":
    sys.exit(main())
