#!/usr/bin/python3
"""End to end, files included: lumaret-filter beside vips, OpenCV and Pillow, in one run.

Makes the seeded 18-megapixel photo-like picture of photo.py (5184 x 3456) as PPM, and from
it a PNG and a JPEG (quality 95, 4:2:0, no restart markers, as most cameras write) with
Pillow, so that no tool reads its own kind of file; one more JPEG is written by our tool, with
the restart intervals it writes (and decodes in bands). Then times, for each conversion, the whole
command of our tool (`lumaret-filter --group 2 --set MiscMode=5`: read, Roll, write) and of
`vips copy` (read, write), and OpenCV's imread + imwrite and Pillow's open + load + save
inside this process (no interpreter start), the tools in turn at every repetition. Every time
is the minimum of the repetitions; every tool writes at its default PNG level and at JPEG
quality 95; the sizes of the written files are printed beside the times.
    endtoend.py [--filter build/release/cli/lumaret-filter] [--before OTHER-lumaret-filter]
                [--repetitions 3] [--dir /tmp/...] [--jpeg]
--before adds a column for another build of the tool (an older commit), timed in the same run;
--jpeg times only the conversions from JPEG.
"""
import argparse
import os
import shutil
import subprocess
import sys
import time

import cv2
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import photo  # noqa: E402

WIDTH, HEIGHT = 5184, 3456


def make_inputs(folder):
    ppm = os.path.join(folder, "photo18.ppm")
    if not os.path.exists(ppm):
        rgb = photo.photo(WIDTH, HEIGHT)
        with open(ppm + ".tmp", "wb") as f:
            f.write(b"P6\n%d %d\n255\n" % (WIDTH, HEIGHT))
            f.write(rgb.tobytes())
        os.replace(ppm + ".tmp", ppm)
    png, jpg = os.path.join(folder, "photo18.png"), os.path.join(folder, "photo18.jpg")
    if not os.path.exists(png) or not os.path.exists(jpg):
        picture = Image.open(ppm)
        picture.save(png)
        picture.save(jpg, quality=95)
    return {"ppm": ppm, "png": png, "jpg": jpg}


def alternating(repetitions, runs):
    """The minimum time of each of runs (name: function), the functions called in turn."""
    best = {name: float("inf") for name in runs}
    for _ in range(repetitions):
        for name, fn in runs.items():
            t = time.perf_counter()
            fn()
            best[name] = min(best[name], time.perf_counter() - t)
    return best


def command(args):
    return lambda: subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    root = os.path.dirname(os.path.dirname(HERE))
    ap.add_argument("--filter", default=os.path.join(root, "build/release/cli/lumaret-filter"))
    ap.add_argument("--before", help="another lumaret-filter build, timed beside ours")
    ap.add_argument("--repetitions", type=int, default=3)
    ap.add_argument("--dir", default="/tmp/lumaret-endtoend")
    ap.add_argument("--jpeg", action="store_true", help="only the conversions from JPEG")
    args = ap.parse_args()
    os.makedirs(args.dir, exist_ok=True)
    inputs = make_inputs(args.dir)
    # A JPEG as our tool writes it (restart intervals of whole MCU rows, which it decodes in bands).
    inputs["jpg-rst"] = os.path.join(args.dir, "photo18-rst.jpg")
    command([args.filter, "--group", "2", "--set", "MiscMode=5", inputs["ppm"], inputs["jpg-rst"]])()
    vips = shutil.which("vips")
    out = lambda name: os.path.join(args.dir, name)  # noqa: E731

    conversions = [("PPM to PNG", "ppm", "png"), ("PNG to PNG", "png", "png"), ("JPEG to JPEG", "jpg", "jpg"),
                   ("JPEG with restart intervals to JPEG", "jpg-rst", "jpg"), ("PPM to JPEG", "ppm", "jpg")]
    if args.jpeg:
        conversions = [c for c in conversions if c[1].startswith("jpg")]
    rows = []
    for title, source, target in conversions:
        src = inputs[source]
        files = {tool: out(f"{tool}-{source}.{target}") for tool in ("before", "ours", "vips", "opencv", "pillow")}
        runs = {}
        if args.before:
            runs["before"] = command([args.before, "--group", "2", "--set", "MiscMode=5", src, files["before"]])
        runs["ours"] = command([args.filter, "--group", "2", "--set", "MiscMode=5", src, files["ours"]])
        if vips:
            dest = files["vips"] + ("[Q=95]" if target == "jpg" else "")
            runs["vips"] = command([vips, "copy", src, dest])
        cv_params = [cv2.IMWRITE_JPEG_QUALITY, 95] if target == "jpg" else []
        runs["opencv"] = lambda: cv2.imwrite(files["opencv"], cv2.imread(src, cv2.IMREAD_COLOR), cv_params)

        def pillow():
            picture = Image.open(src)
            picture.load()
            picture.save(files["pillow"], **({"quality": 95} if target == "jpg" else {}))
        runs["pillow"] = pillow
        times = alternating(args.repetitions, runs)
        sizes = {tool: os.path.getsize(f) if os.path.exists(f) else None for tool, f in files.items()}
        rows.append((title, times, sizes))

    cores = os.cpu_count()
    print(f"End to end, seconds, minimum of {args.repetitions}; 18 MP photo-like picture ({WIDTH}x{HEIGHT}, "
          f"bench/peers/photo.py); inputs written by Pillow; machine: {cores} cores. Ours and vips: the whole "
          "command; OpenCV and Pillow: read and write inside Python.")
    print()
    before = bool(args.before)
    print("| conversion |" + (" before |" if before else "") + " ours | vips | OpenCV | Pillow | ours/vips | "
          "ours/fastest peer | file MB: " + ("before / " if before else "") + "ours / vips / OpenCV / Pillow |")
    print("|---|" + ("---|" if before else "") + "---|---|---|---|---|---|---|")
    tools = (("before",) if before else ()) + ("ours", "vips", "opencv", "pillow")
    for title, times, sizes in rows:
        peers = [times[k] for k in ("vips", "opencv", "pillow") if k in times]
        v = times.get("vips")
        size_text = " / ".join("—" if sizes[k] is None else f"{sizes[k] / 1e6:.2f}" for k in tools)
        vips_text = "—" if v is None else f"{v:.3f}"
        ratio_text = "—" if v is None else f"{times['ours'] / v:.2f}x"
        before_text = f" {times['before']:.3f} |" if before else ""
        print(f"| {title} |{before_text} {times['ours']:.3f} | {vips_text} | {times['opencv']:.3f} | "
              f"{times['pillow']:.3f} | {ratio_text} | {times['ours'] / min(peers):.2f}x | {size_text} |")
    for title, times, _ in rows:
        if title == "JPEG to JPEG" and "vips" in times:
            ratio = times["ours"] / times["vips"]
            print(f"\nJPEG to JPEG without restart markers: ours/vips {ratio:.2f}x, target 0.5x: "
                  + ("holds" if ratio <= 0.5 else "missed"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
