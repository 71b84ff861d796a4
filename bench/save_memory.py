#!/usr/bin/python3
"""What each save takes of memory, against the bound of a save: 3 N + 256 MB beyond what the
process held before it, N the picture's bytes (3 a pixel).

For every writable type and form, lumaret-filter saves photo.py's picture (Exposure 0: the
pixels unchanged) under gdb, which reads the resident memory when SavePicture starts and
resets the peak there; the peak at the exit less that is what the save took. A refused save
shows as refused. Needs gdb; photo.py needs about 150 bytes a pixel while it makes the picture.
    save_memory.py [--exe build/release/cli/lumaret-filter] [--size 6000x4000] [--work DIR] [--type EXT]
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile

# The forms saved: extension and the options that choose the form.
FORMS = [("bmp", []), ("ppm", []), ("png", []), ("tif", []), ("jpg", []),
         ("webp", []), ("webp", ["--quality", "90"]), ("jxl", []), ("jxl", ["--quality", "90"]),
         ("heic", []), ("heic", ["--lossless"]), ("avif", []), ("avif", ["--lossless"])]

GDB_SCRIPT = r'''
import gdb, json, os, shlex
gdb.execute("set pagination off")
gdb.execute("set breakpoint pending on")
def kb(pid, key):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith(key):
            return int(line.split()[1])
state = {}
class Start(gdb.Breakpoint):
    def stop(self):
        pid = gdb.selected_inferior().pid
        state["before"] = kb(pid, "VmRSS:")
        open(f"/proc/{pid}/clear_refs", "w").write("5")  # the peak starts again here
        return False
class End(gdb.Breakpoint):
    def stop(self):
        state["peak"] = kb(gdb.selected_inferior().pid, "VmHWM:")
        return False
Start("lumaret::SavePicture")
End("_exit")
args = json.loads(os.environ["LUMARET_SAVE_MEMORY_ARGS"])
gdb.execute("run " + " ".join(shlex.quote(a) for a in args) + " >/dev/null 2>" + shlex.quote(os.environ["LUMARET_SAVE_MEMORY_ERR"]))
open(os.environ["LUMARET_SAVE_MEMORY_OUT"], "w").write(json.dumps(state))
'''


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", default="build/release/cli/lumaret-filter")
    parser.add_argument("--size", default="6000x4000")
    parser.add_argument("--work", default=None)
    parser.add_argument("--type", default=None, help="only the forms of this extension")
    options = parser.parse_args()
    width, height = map(int, options.size.split("x"))
    work = options.work or tempfile.mkdtemp(prefix="lumaret-save-memory-")
    os.makedirs(work, exist_ok=True)
    picture = os.path.join(work, f"photo-{width}x{height}.ppm")
    if not os.path.exists(picture):
        subprocess.run([sys.executable, os.path.join(os.path.dirname(__file__), "peers", "photo.py"), picture,
                        str(width), str(height)], check=True)
    script = os.path.join(work, "save_memory_gdb.py")
    with open(script, "w") as f:
        f.write(GDB_SCRIPT)
    n = 3 * width * height
    bound = (3 * n) / 2**20 + 256
    print(f"{width} x {height} ({width * height / 1e6:.0f} MP), N = {n / 2**20:.0f} MB, bound 3 N + 256 MB = {bound:.0f} MB")
    print(f"{'type':<16} {'before MB':>9} {'save MB':>8} {'holds':>6} {'file MB':>8}")
    for ext, form in FORMS:
        if options.type and ext != options.type:
            continue
        out = os.path.join(work, "saved." + ext)
        if os.path.exists(out):
            os.remove(out)
        env = dict(os.environ, LUMARET_SAVE_MEMORY_ARGS=json.dumps(
            ["--group", "0", "--set", "AdjustMode=2", *form, picture, out]),
            LUMARET_SAVE_MEMORY_OUT=os.path.join(work, "state.json"), LUMARET_SAVE_MEMORY_ERR=os.path.join(work, "err.txt"))
        subprocess.run(["gdb", "-q", "-batch", "-x", script, options.exe], env=env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        state = json.load(open(os.path.join(work, "state.json")))
        name = ext + (" " + " ".join(form).replace("--quality ", "q").replace("--lossless", "lossless") if form else "")
        if not os.path.exists(out):
            print(f"{name:<16} refused: {open(os.path.join(work, 'err.txt')).read().strip()}")
            continue
        extra = (state["peak"] - state["before"]) / 1024
        print(f"{name:<16} {state['before'] / 1024:9.0f} {extra:8.0f} {'yes' if extra <= bound else 'NO':>6} "
              f"{os.path.getsize(out) / 2**20:8.1f}")


if __name__ == "__main__":
    main()
