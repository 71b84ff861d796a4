"""apply and preview against lumaret-filter, bit for bit; array layouts; the errors; the GIL;
the reader on damaged files."""
import json
import os
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import lumaret
from conftest import synthetic

SEED = 77
AREA = (23, 17)


def cases():
    """One case per group and mode, the mode chosen by the group's mode setting."""
    out = []
    for g in lumaret.groups():
        if g["mode_setting"] is None:
            out.append((g["caption"], {}))
        for mode in range(1, len(g["modes"]) + 1):
            out.append((g["caption"], {g["mode_setting"]: mode}))
    return out


def case_id(case):
    group, settings = case
    return group + "".join(f"-{v}" for v in settings.values())


@pytest.fixture(scope="module")
def picture(tmp_path_factory):
    folder = tmp_path_factory.mktemp("filters")
    image = synthetic(29, 41, 5)
    lumaret.save(image, folder / "in.png")
    return folder, image


@pytest.mark.parametrize("case", cases(), ids=case_id)
def test_results_equal_lumaret_filter(tool, picture, case):
    folder, image = picture
    group, settings = case
    sets = [a for name, value in settings.items() for a in ("--set", f"{name}={value}")]
    seed = lumaret.picture_seed(SEED, "in.png")
    for preview in (False, True):
        target = folder / f"out-{case_id(case)}-{preview}.png"
        extra = ["--preview", f"{AREA[0]}x{AREA[1]}"] if preview else []
        status, err = tool("--group", group, *sets, "--seed", SEED, *extra, folder / "in.png", target)
        assert status == 0, err
        expected = lumaret.load(target)
        if preview:
            got = lumaret.preview(image, AREA, group, seed=seed, **settings)
            bgr = lumaret.preview(image[..., ::-1], AREA, group, order="bgr", seed=seed, **settings)
            np.testing.assert_array_equal(got, expected)
            np.testing.assert_array_equal(bgr[..., ::-1], expected)
            continue
        np.testing.assert_array_equal(lumaret.apply(image, group, seed=seed, **settings), expected)
        # In place, RGB.
        work = image.copy()
        assert lumaret.apply(work, group, out=work, seed=seed, **settings) is work
        np.testing.assert_array_equal(work, expected)
        # BGR from a reversed view into a new array, and in place in a strided view whose
        # other columns stay as they were.
        np.testing.assert_array_equal(lumaret.apply(image[..., ::-1], group, order="bgr", seed=seed, **settings)[..., ::-1],
                                      expected)
        wide = np.zeros((image.shape[0], image.shape[1] * 2, 3), np.uint8)
        view = wide[:, ::2]
        view[...] = image[..., ::-1]
        lumaret.apply(view, group, out=view, order="bgr", seed=seed, **settings)
        np.testing.assert_array_equal(view[..., ::-1], expected)
        assert not wide[:, 1::2].any()


@pytest.mark.parametrize("shape", [(0, 0), (5, 0), (0, 5), (1, 1), (1, 7), (7, 1), (2, 2)], ids=str)
def test_tiny_pictures_give_a_result_or_the_filters_error(shape):
    image = np.full(shape + (3,), 200, np.uint8)
    for group, settings in cases():
        try:
            assert lumaret.apply(image, group, seed=1, **settings).shape == image.shape
        except lumaret.FilterError:
            pass
        try:
            lumaret.preview(image, (4, 3), group, seed=1, **settings)
        except (lumaret.FilterError, ValueError):
            pass


def test_seed_repeats_and_the_clock_does_not():
    image = synthetic(40, 50, 1)
    spray = dict(MiscMode=4, SprayAmount=9)
    a = lumaret.apply(image, "Misc", seed=3, **spray)
    np.testing.assert_array_equal(lumaret.apply(image, "Misc", seed=3, **spray), a)
    assert not np.array_equal(lumaret.apply(image, "Misc", seed=4, **spray), a)
    assert not np.array_equal(lumaret.apply(image, "Misc", **spray), lumaret.apply(image, "Misc", **spray))


def test_tables_describe_the_settings(tool):
    settings = lumaret.settings()
    assert settings["BlurIterations"] == {"group": 1, "min": 1, "max": 10, "default": 3}
    groups = lumaret.groups()
    assert [g["caption"] for g in groups] == ["Adjust color", "BoxBlur", "Misc", "Misc2"]
    assert groups[2]["mode_setting"] == "MiscMode" and groups[2]["modes"][3] == "Spray"
    assert {n for g in groups for n in g["settings"]} == set(settings)


IMAGE = synthetic(8, 9, 2)


def range_message(tool, assignment):
    """lumaret-filter's message for --set ASSIGNMENT."""
    status, err = tool("--set", assignment, "in.png", "out.png")
    assert status == 1
    return err.strip().split("lumaret-filter: ", 1)[1]


@pytest.mark.parametrize("call, error, message", [
    (lambda: lumaret.apply(IMAGE.tolist(), 1), TypeError, "must be a numpy array of shape (height, width, 3)"),
    (lambda: lumaret.apply(IMAGE.astype(np.float32), 1), TypeError, "dtype uint8, not float32"),
    (lambda: lumaret.apply(IMAGE.astype(np.int8), 1), TypeError, "dtype uint8, not int8"),
    (lambda: lumaret.apply(IMAGE[..., 0], 1), ValueError, "shape (height, width, 3), not (8, 9)"),
    (lambda: lumaret.apply(np.zeros((8, 9, 4), np.uint8), 1), ValueError, "not (8, 9, 4)"),
    (lambda: lumaret.apply(IMAGE, 1, out=np.zeros((8, 8, 3), np.uint8)), ValueError, "out must have the shape of image"),
    (lambda: lumaret.apply(IMAGE, 1, out=np.broadcast_to(IMAGE, IMAGE.shape)), ValueError, "out is read-only"),
    (lambda: lumaret.apply(IMAGE, 1, order="rgba"), ValueError, 'order must be "rgb" or "bgr"'),
    (lambda: lumaret.apply(IMAGE, 7), ValueError, 'unknown group "7"'),
    (lambda: lumaret.apply(IMAGE, 1.0), TypeError, "group must be a group number or caption"),
    (lambda: lumaret.apply(IMAGE, 1, Blur=3), TypeError, 'unknown setting "Blur"'),
    (lambda: lumaret.apply(IMAGE, 1, BlurIterations=2.5), TypeError, "BlurIterations takes an integer, not float"),
    (lambda: lumaret.apply(IMAGE, 1, seed=-1), ValueError, "seed must be in 0.."),
    (lambda: lumaret.preview(IMAGE, (0, 5), 1), ValueError, "two positive integers"),
    (lambda: lumaret.preview(IMAGE, (1, 1), 1), ValueError, "below 2 x 2 pixels"),
    (lambda: lumaret.apply(IMAGE[:1], 1), lumaret.FilterError, "Scan line index out of range"),
    (lambda: lumaret.apply(np.zeros((0, 0, 3), np.uint8), 1), lumaret.FilterError, "Scan line index out of range"),
    (lambda: lumaret.load("/nonexistent/a.png"), OSError, 'Cannot open picture file "/nonexistent/a.png"'),
    (lambda: lumaret.save(IMAGE, "/tmp/a.xyz"), OSError, "Unknown picture file extension (.xyz)"),
], ids=lambda v: v.__name__ if isinstance(v, type) else None)
def test_bad_input_raises_naming_what_is_expected(call, error, message):
    with pytest.raises(error) as info:
        call()
    assert message in str(info.value)


@pytest.mark.parametrize("assignment", ["BlurIterations=11", "ExposureValue=-256", "Saturation=99999999999"])
def test_out_of_range_settings_give_lumaret_filters_message(tool, assignment):
    name, value = assignment.split("=")
    with pytest.raises(ValueError) as info:
        lumaret.apply(IMAGE, 1, **{name: int(value)})
    assert str(info.value) == range_message(tool, assignment)


def test_other_threads_run_while_a_filter_runs():
    # With a switch interval far beyond the filter's time the interpreter never takes the
    # GIL away from the filtering thread: the main thread gets to run during the filter
    # only if the filter released it.
    image = synthetic(1500, 1500, 3)
    started, done = threading.Event(), threading.Event()

    def work():
        started.set()
        lumaret.apply(image, "BoxBlur", BlurIterations=10)
        done.set()

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000)
    try:
        worker = threading.Thread(target=work)
        worker.start()
        started.wait()
        ticks = 0
        while not done.is_set():
            ticks += 1
            time.sleep(0.001)
        worker.join()
    finally:
        sys.setswitchinterval(interval)
    assert ticks > 0


DAMAGED_CHECK = r"""
import json, sys
import lumaret
out = []
for case in json.load(open(sys.argv[1]))["cases"]:
    path = sys.argv[2] + "/" + case["file"]
    try:
        a = lumaret.load(path)
        out.append([case["file"], "picture", [a.shape[1], a.shape[0]], a.tolist() if a.size <= 4096 * 3 else None])
    except OSError as e:
        out.append([case["file"], "error", str(e), None])
print(json.dumps(out))
"""


def test_load_on_damaged_files_gives_errors_never_a_crash(tmp_path):
    sys.path.insert(0, os.path.join(os.path.dirname(__file__), "../damaged"))
    import make_damaged
    manifest = {c["file"]: c for c in make_damaged.write_all(str(tmp_path))}
    env = dict(os.environ, LUMARET_PICTURE_LIMIT_MB=str(make_damaged.LIMIT_MB))
    r = subprocess.run([sys.executable, "-c", DAMAGED_CHECK, str(tmp_path / "manifest.json"), str(tmp_path)],
                       capture_output=True, text=True, env=env, timeout=300)
    assert r.returncode == 0, f"the interpreter ended with {r.returncode}: {r.stderr[-2000:]}"
    problems = []
    for name, outcome, detail, pixels in json.loads(r.stdout):
        case = manifest[name]
        if "known_fault" in case:
            continue
        expect = case["expect"]
        if outcome == "error":
            if expect in ("valid", "any"):
                problems.append(f"{name}: refused: {detail}")
            elif name not in detail:
                problems.append(f"{name}: unclear message {detail!r}")
            continue
        if expect == "error":
            problems.append(f"{name}: loaded a file that must be refused")
        elif expect == "valid":
            alt = next((a for a in case["alts"] if a["size"] == detail), None)
            if alt is None:
                problems.append(f"{name}: size {detail}, expected one of {[a['size'] for a in case['alts']]}")
            elif pixels is not None:
                tol = case.get("tol", 0)
                for x, y, *rgb in alt["pixels"]:
                    if max(abs(p - q) for p, q in zip(pixels[y][x], rgb)) > tol:
                        problems.append(f"{name}: pixel ({x}, {y}) is {pixels[y][x]}, expected {rgb}")
    assert not problems, "\n".join(problems)
