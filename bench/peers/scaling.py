#!/usr/bin/python3
"""How our time and memory grow with the picture: every filter at 1, 6, 24, 96 and 400 MP.

Writes peers.py's seeded synthetic picture at each size once (P6 PPM in --dir, kept for the next
run). Time: bench/PipelineBench on each picture (LUMARET_BENCH_PICTURE), every core, one
operation at a time with its sizes back to back and the rounds alternating, so that each ratio
of two sizes is within one stretch of the machine's load; the figure is the minimum over the
rounds of Google Benchmark's mean, the filter alone (the input restored outside the timer), at
the benchmark's settings (the modes' defaults, exposure and contrast moved off neutral).
Memory: the maximum resident set (/usr/bin/time -v) of the whole command `lumaret-filter --group
G --set MODE=M IN OUT` (read, the mode at its default settings, write; PPM or BMP by --input and
--output, the BMP made from the PPM by Pillow) for every mode of the dispatch at each size, one
command at a time, with LUMARET_PICTURE_LIMIT_MB raised for the largest. Prints one table: ms at
each size, the 96 over 24 MP ratio against 4.4, and the peak MB at each size against 2 N + 64 MB
(N the picture at 3 bytes a pixel; MB = 2^20 bytes). --before adds the peaks of another build of
the tool, run alternating with ours; --threads adds the speed-up against threads (1, 2, 4, 8,
every core) of the five slowest filters at 24 MP.
    scaling.py [--sizes 1,6,24,96,400] [--repetitions 3] [--input ppm|bmp] [--output ppm|bmp] [--threads]
               [--before OTHER-lumaret-filter] [--only REGEX] [--no-time | --no-memory]
               [--bench-exe build/release/bench/PipelineBench] [--filter build/release/cli/lumaret-filter]
"""
import argparse
import math
import os
import re
import subprocess
import sys

import peers  # bench/peers/peers.py: the synthetic picture and the benchmark's reader

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
# 3:2 pictures; the named ones are those of the earlier tables.
NAMED_SIZES = {1: (1224, 816), 6: (3000, 2000), 24: (6000, 4000), 96: (12000, 8000), 400: (24495, 16330)}
OPERATIONS = "^(Memcpy|ApplyFilter|Convolve3x3|ResampleBilinear|PreviewResize)/"
RATIO_TARGET = 4.4
MEMORY_FACTOR, MEMORY_HEADROOM_MB = 2, 64
MB = 1 << 20


def size_of(megapixels):
    if megapixels in NAMED_SIZES:
        return NAMED_SIZES[megapixels]
    w = round(math.sqrt(megapixels * 1e6 * 1.5))
    return w, round(w / 1.5)


def modes(filter_exe):
    """(name, group, --set word) for every mode row of lumaret/settings/FilterModes.h, found in the
    tool's own list of groups and modes by the radio line's caption."""
    text = subprocess.run([filter_exe, "--help"], check=True, capture_output=True, text=True).stdout
    groups, captions = [], {}
    for line in text[text.index("Groups and their modes:"):text.index("Settings (")].splitlines():
        g = re.match(r'\s+(\d+) "[^"]*"\s+\((?:modes by (\w+)|one filter, no modes)\)', line)
        if g:
            groups.append((int(g.group(1)), g.group(2)))
            continue
        m = re.match(r'\s+(\w+)=(\d+)\s+"(.*)"$', line)
        if m:
            captions[m.group(3)] = (groups[-1][0], f"{m.group(1)}={m.group(2)}")
    single = [g for g, field in groups if field is None]
    with open(os.path.join(ROOT, "lumaret/settings/FilterModes.h")) as f:
        rows = re.findall(r'\{"(\w+)", TFilterGroup::\w+, (?:"R:([^:]*):\d"|nullptr)', f.read())
    result = []
    for name, caption in rows:
        group, word = captions[caption] if caption else (single.pop(0), None)
        result.append((name, group, word))
    return result


def bmp_of(ppm):
    """The picture as a 24-bit BMP beside it, written once by Pillow (not by the tool that reads it)."""
    bmp = ppm[:-4] + ".bmp"
    if not os.path.exists(bmp):
        from PIL import Image
        Image.MAX_IMAGE_PIXELS = None
        with Image.open(ppm) as picture:
            picture.save(bmp + ".tmp", "BMP")
        os.replace(bmp + ".tmp", bmp)
    return bmp


def bench_once(exe, picture, pattern):
    """One repetition of the matching benchmarks on every core: name -> ms."""
    return peers.ours(exe, picture, os.cpu_count(), 1, pattern)


def peak_mb(filter_exe, name, group, word, picture, output, limit_mb):
    env = dict(os.environ, LUMARET_PICTURE_LIMIT_MB=str(limit_mb))
    env.pop("LUMARET_THREADS", None)
    command = ["/usr/bin/time", "-v", filter_exe, "--group", str(group)] + (["--set", word] if word else [])
    command += ["--seed", "1", picture, output]
    run = subprocess.run(command, env=env, capture_output=True, text=True)
    try:
        os.remove(output)
    except FileNotFoundError:
        pass
    if run.returncode != 0:
        said = [line for line in run.stderr.splitlines() if line.startswith("lumaret-filter")]  # not time's lines
        sys.stderr.write(f"{name} on {picture} failed: " + " ".join(said) + "\n")
        return None
    kb = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", run.stderr).group(1))
    return kb * 1024 / MB


def by_threads(args, picture):
    """Speed-up against threads at 24 MP: the five slowest filters on one thread."""
    one = peers.ours(args.bench_exe, picture, 1, args.repetitions, "^ApplyFilter/")
    slowest = sorted(one, key=one.get, reverse=True)[:5]
    cores = os.cpu_count()
    counts = [t for t in (1, 2, 4, 8) if t < cores] + [cores]
    times = {1: one}
    for t in counts[1:]:
        times[t] = peers.ours(args.bench_exe, picture, t, args.repetitions,
                              "^ApplyFilter/24MP/(" + "|".join(n.split("/")[-1] for n in slowest) + ")$")
    print()
    print("Speed-up against threads, 24 MP, the five slowest filters on one thread (times in ms, speed-up over one "
          "thread in brackets):")
    print()
    print("| filter | " + " | ".join(f"{t} threads" for t in counts) + " |")
    print("|---|" + "---|" * len(counts))
    for name in slowest:
        cells = [f"{fmt(times[t].get(name))} ({one[name] / times[t][name]:.1f}x)" for t in counts]
        print(f"| {name.split('/')[-1]} | " + " | ".join(cells) + " |")


def fmt(v):
    return "—" if v is None else (f"{v:.0f}" if v >= 1000 else f"{v:.1f}" if v >= 10 else f"{v:.2f}")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--bench-exe", default=os.path.join(ROOT, "build/release/bench/PipelineBench"))
    ap.add_argument("--filter", default=os.path.join(ROOT, "build/release/cli/lumaret-filter"))
    ap.add_argument("--before", help="another lumaret-filter build whose peak memory is shown beside ours")
    ap.add_argument("--sizes", default="1,6,24,96,400", help="megapixels, comma-separated")
    ap.add_argument("--repetitions", type=int, default=3)
    ap.add_argument("--input", choices=("ppm", "bmp"), default="ppm", help="the read file's type (memory)")
    ap.add_argument("--output", choices=("ppm", "bmp"), default="ppm", help="the written file's type (memory)")
    ap.add_argument("--dir", default="/tmp", help="where the pictures are made and kept")
    ap.add_argument("--only", help="a regular expression: the operations to run (default all)")
    ap.add_argument("--no-time", action="store_true", help="memory only")
    ap.add_argument("--no-memory", action="store_true", help="time only")
    ap.add_argument("--threads", action="store_true", help="also the speed-up against threads at 24 MP")
    args = ap.parse_args()

    sizes = [int(s) for s in args.sizes.split(",")]
    pictures = {}
    for mp in sizes:
        w, h = size_of(mp)
        pictures[mp] = os.path.join(args.dir, f"lumaret-scaling-{w}x{h}.ppm")
        peers.write_synthetic(pictures[mp], w, h)
    picture_mb = {mp: size_of(mp)[0] * size_of(mp)[1] * 3 / MB for mp in sizes}
    bound = {mp: MEMORY_FACTOR * picture_mb[mp] + MEMORY_HEADROOM_MB for mp in sizes}
    only = re.compile(args.only) if args.only else None

    # The operations: one run at the smallest size names them.
    names = sorted(bench_once(args.bench_exe, pictures[sizes[0]], OPERATIONS))
    names = [n for n in names if not only or only.search(n)]
    times = {n: {} for n in names}
    if not args.no_time:
        for name in names:
            pattern = "^" + re.escape(name) + "$"
            for _ in range(args.repetitions):
                for mp in sizes:
                    t = bench_once(args.bench_exe, pictures[mp], pattern).get(name)
                    if t is not None:
                        times[name][mp] = min(t, times[name].get(mp, float("inf")))
            print(f"# {name}: " + ", ".join(f"{mp} MP {fmt(times[name].get(mp))} ms" for mp in sizes),
                  file=sys.stderr, flush=True)

    memory, before = {}, {}
    if not args.no_memory:
        inputs = pictures if args.input == "ppm" else {mp: bmp_of(pictures[mp]) for mp in sizes}
        output = os.path.join(args.dir, f"lumaret-scaling-out.{args.output}")
        limit = max(1024, int(3 * max(picture_mb.values())))
        for name, group, word in modes(args.filter):
            if only and not only.search(name):
                continue
            for mp in sizes:  # the builds alternate, each size of a mode back to back
                memory.setdefault(name, {})[mp] = peak_mb(args.filter, name, group, word, inputs[mp], output, limit)
                if args.before:
                    before.setdefault(name, {})[mp] = peak_mb(args.before, name, group, word, inputs[mp], output,
                                                              limit)
            print(f"# {name}: " + ", ".join(f"{mp} MP {fmt(memory[name][mp])} MB" for mp in sizes), file=sys.stderr,
                  flush=True)

    cores = os.cpu_count()
    dims = ", ".join(f"{mp} MP {w}x{h}" for mp, (w, h) in ((mp, size_of(mp)) for mp in sizes))
    print(f"Time in ms, every core ({cores} threads), PipelineBench on peers.py's synthetic picture ({dims}), "
          f"minimum of {args.repetitions} rounds, each round the sizes back to back. Peak: maximum resident set of "
          f"lumaret-filter, {args.input.upper()} in and {args.output.upper()} out, the mode at its default settings, in "
          f"MB (2^20 bytes){' (--before / ours)' if args.before else ''} against {MEMORY_FACTOR} N + {MEMORY_HEADROOM_MB} MB (" +
          ", ".join(f"{mp} MP {bound[mp]:.0f}" for mp in sizes) + ").")
    print()
    ratio_of = (24, 96) if 24 in sizes and 96 in sizes else (sizes[-2], sizes[-1]) if len(sizes) > 1 else None
    ratio_head = f"{ratio_of[1]}/{ratio_of[0]}" if ratio_of else "ratio"
    print("| operation | " + " | ".join(f"{mp} MP ms" for mp in sizes) + f" | {ratio_head} | at most "
          f"{RATIO_TARGET}x | " + " | ".join(f"{mp} MP peak" for mp in sizes) + " | peak within bound |")
    print("|---|" + "---|" * (2 * len(sizes) + 3))
    for name in names:
        mode = name.split("/")[-1] if name.startswith("ApplyFilter/") else None
        t = times[name]
        r = None
        if ratio_of and ratio_of[0] in t and ratio_of[1] in t:
            # The bound is for four times the pixels; other sizes scale it by their pixel ratio.
            scale = (size_of(ratio_of[1])[0] * size_of(ratio_of[1])[1]) / (size_of(ratio_of[0])[0] *
                                                                           size_of(ratio_of[0])[1]) / 4
            r = t[ratio_of[1]] / t[ratio_of[0]] / scale
        ratio_text = "—" if r is None else f"{r:.2f}x"
        holds = "—" if r is None else ("yes" if r <= RATIO_TARGET else "no")
        peaks = memory.get(mode) if mode else None
        if peaks:
            over = [mp for mp in sizes if peaks[mp] is None or peaks[mp] > bound[mp]]
            peak_cells = [(fmt(before[mode][mp]) + " / " if mode in before else "") + fmt(peaks[mp]) for mp in sizes]
            within = "yes" if not over else "no (" + ", ".join(f"{mp} MP" for mp in over) + ")"
        else:
            peak_cells, within = ["—"] * len(sizes), "—"
        label = name.replace("/24MP", "")
        print(f"| {label} | " + " | ".join(fmt(t.get(mp)) for mp in sizes) + f" | {ratio_text} | {holds} | " +
              " | ".join(peak_cells) + f" | {within} |")
    if args.threads:
        by_threads(args, os.path.join(args.dir, "lumaret-scaling-%dx%d.ppm" % size_of(24)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
