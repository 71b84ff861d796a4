#!/usr/bin/env python3
"""Writes the fuzzers' seed corpora under tests/fuzz/corpus/<target>/ (small inputs made
here; nothing is downloaded). Run again after changing it: python3 tests/fuzz/make_seeds.py"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "damaged"))

DESIGN_LINES = [
    "L:Iterations", "T:1:10:3:1", "S:24", "L:Horizontal blur", "T:0:100:10:10", "L:Vertical blur",
    "T:0:100:10:10", "--- Adjust color", "R:Auto adjust:1", "S:8", "R:Exposure:0", "L:Exposure adjustment",
    "T:-255:512:0:32", "S:8", "R:Manuel adjustment:0", "L:Brightness", "T:0:512:255:16", "L:Contrast",
    "T:-100:100:0:10", "L:Saturation", "T:0:512:255:16", "S:8", "R:Grayscale(Hybrid):0",
    "R:Grayscale(Average):0", "R:Grayscale(Lightness):0", "--- Misc", "R:Mosaic:1", "T:0:100:10:10", "S:16",
    "R:Split light:0", "T:0:10:1:1", "S:16", "R:Split blur:0", "T:0:100:10:10", "S:16", "R:Spray:0",
    "T:0:50:10:5", "S:16", "R:Roll Horizontal/Vertical:0", "T:0:100:10:10", "T:0:100:10:10", "---Misc 2",
    "L:Diverse Graphics fx", "S:24", "R:Split color:1", "T:0:255:128:16", "S:16", "R:Auto adjust Y channel:0",
    "S:16", "R:Auto contrast:0", "S:16", "R:Soft filter:0",
]


def write(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def control_lines():
    design = "\n".join(DESIGN_LINES).encode()
    # Lines, a zero byte, then the bytes the operations are chosen from (read from the end).
    write("controllines", "design-no-ops", design)
    write("controllines", "design-ops", design + b"\0" + bytes(range(1, 64)))
    odd = "\n".join(["T::200:20:", "T::200:20:5", "t:0:10:5:1", "L:Ratio 1:2", "S:-8", "S:x", "S", "S:",
                     "R:a:1", "R:b:1", "R:c:", " T:1:2:3:4", "T:1:10:7:1:\r\n", "", "Tcaption"]).encode()
    write("controllines", "odd-lines-ops", odd + b"\0" + bytes([0xff, 3, 7, 0, 1, 0x80, 5, 2, 9, 1]) * 4)


def filters():
    # Raw provider bytes: every group and a few sizes; the fuzzer takes it from there.
    import random
    rng = random.Random(1)
    for i in range(8):
        write("filters", f"random-{i}", bytes(rng.randrange(256) for _ in range(48 + 40 * i)))


if __name__ == "__main__":
    control_lines()
    filters()
    if "--no-pictures" not in sys.argv:
        try:
            import make_damaged  # noqa: E402  (the damaged-picture generator, when present)
        except ImportError:
            make_damaged = None
        if make_damaged is not None and hasattr(make_damaged, "write_seeds"):
            make_damaged.write_seeds(os.path.join(HERE, "corpus"))
