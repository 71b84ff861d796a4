"""The package as its users expect it: the version and the exported names, the thread count,
file errors as OSError subclasses with errno and filename, settings of another group refused,
the dialog's caption and any letter case of order, results of every layout, the GIL released
while pixels are copied, and the overlaps that the documentation gives for Dask's tiles."""
import inspect
import json
import os
import re
import subprocess
import sys
import tempfile
import threading

import numpy as np
import pytest

import lumaret
from conftest import synthetic

ROOT = os.path.join(os.path.dirname(__file__), "../..")


def test_version_and_exported_names():
    with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
        version = re.search(r"project\(Lumaret VERSION ([0-9.]+)", f.read()).group(1)
    assert lumaret.__version__ == version
    public = {name for name, value in vars(lumaret).items()
              if not name.startswith("_") and (inspect.isfunction(value) or inspect.isclass(value))}
    assert set(lumaret.__all__) == public
    assert "writable_extensions" in lumaret.__all__ and "thread_count" in lumaret.__all__


@pytest.mark.parametrize("count", [-1, 1025, 1 << 70])
def test_set_threads_is_bounded(count):
    before = lumaret.thread_count()
    with pytest.raises(ValueError, match=f"0 \\(the default\\) or a count from 1 to 1024, not {count}$"):
        lumaret.set_threads(count)
    assert lumaret.thread_count() == before


def test_thread_count_follows_set_threads_and_the_environment():
    script = ("import lumaret; a = lumaret.thread_count(); lumaret.set_threads(1024); b = lumaret.thread_count(); "
              "lumaret.set_threads(0); print(a, b, lumaret.thread_count())")
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True,
                         env=dict(os.environ, LUMARET_THREADS="3")).stdout
    assert out.split() == ["3", "1024", "3"]


def tool_message(tool, *args):
    """lumaret-filter's message for a picture that fails: what follows "NAME: INPUT: "."""
    status, err = tool(*args)
    assert status == 1
    return err.strip().split(": ", 2)[2]


def test_file_errors_are_the_errnos_subclasses_with_the_message_unchanged(tmp_path, tool):
    image = synthetic(4, 4, 1)
    lumaret.save(image, tmp_path / "in.png")
    (tmp_path / "folder.png").mkdir()
    (tmp_path / "file").write_bytes(b"")
    missing = tmp_path / "missing" / "a.png"
    for call, error, path, message in [
        (lambda: lumaret.load(missing), FileNotFoundError, missing, tool_message(tool, missing, tmp_path / "o.png")),
        (lambda: lumaret.save(image, missing), FileNotFoundError, missing,
         tool_message(tool, tmp_path / "in.png", missing)),
        (lambda: lumaret.load(tmp_path / "folder.png"), IsADirectoryError, tmp_path / "folder.png", None),
        (lambda: lumaret.save(image, str(tmp_path / "folder.png").encode()), IsADirectoryError,
         tmp_path / "folder.png", None),
        (lambda: lumaret.save(image, tmp_path / "file" / "a.png"), NotADirectoryError, tmp_path / "file" / "a.png",
         None),
    ]:
        with pytest.raises(error) as info:
            call()
        e = info.value
        assert (type(e), e.filename) == (error, str(path))
        assert e.errno == {FileNotFoundError: 2, IsADirectoryError: 21, NotADirectoryError: 20}[error]
        assert e.strerror == message if message else e.strerror.startswith("Cannot ")
    # Where no errno is known the error stays a plain OSError with the message alone.
    (tmp_path / "broken.png").write_bytes(b"\x89PNG\r\n\x1a\n broken")
    for call in (lambda: lumaret.load(tmp_path / "broken.png"), lambda: lumaret.save(image, tmp_path / "a.xyz")):
        with pytest.raises(OSError) as info:
            call()
        assert (type(info.value), info.value.errno, info.value.filename) == (OSError, None, None)


PERMISSION_CHECK = r"""
import json, os, sys
import numpy as np
import lumaret
folder = sys.argv[1]
out = []
for call in (lambda: lumaret.load(folder + "/secret.png"),
             lambda: lumaret.save(np.zeros((2, 2, 3), np.uint8), folder + "/locked/a.png"),
             lambda: lumaret.save(np.zeros((2, 2, 3), np.uint8), folder + "/read-only.png")):
    try:
        call()
        out.append(None)
    except OSError as e:
        out.append([type(e).__name__, e.errno, e.filename, e.strerror])
print(json.dumps(out))
"""


def test_permission_errors():
    # As root every file is readable and writable: the check then runs as nobody.
    folder = tempfile.mkdtemp(prefix="lumaret-permissions-")
    try:
        lumaret.save(synthetic(2, 2, 1), folder + "/secret.png")
        lumaret.save(synthetic(2, 2, 1), folder + "/read-only.png")
        os.mkdir(folder + "/locked")
        os.chmod(folder + "/secret.png", 0)
        os.chmod(folder + "/read-only.png", 0o444)
        os.chmod(folder + "/locked", 0o555)
        os.chmod(folder, 0o755)
        drop = None
        if os.geteuid() == 0:
            def drop():
                os.setgid(65534)
                os.setuid(65534)
        r = subprocess.run([sys.executable, "-c", PERMISSION_CHECK, folder], capture_output=True, text=True,
                           preexec_fn=drop, timeout=60)
        if r.returncode != 0 and "import" in r.stderr and os.geteuid() == 0:
            pytest.skip(f"the module cannot be imported as nobody: {r.stderr.strip().splitlines()[-1]}")
        assert r.returncode == 0, r.stderr
        got = json.loads(r.stdout)
    finally:
        os.chmod(folder + "/locked", 0o755)
        subprocess.run(["rm", "-rf", folder])
    assert [g[:3] for g in got] == [["PermissionError", 13, folder + "/secret.png"],
                                    ["PermissionError", 13, folder + "/locked/a.png"],
                                    ["PermissionError", 13, folder + "/read-only.png"]]
    assert got[0][3] == f'Cannot open picture file "{folder}/secret.png": Permission denied'
    assert got[1][3] == (f'Cannot write picture file "{folder}/locked/a.png": '
                         f'the folder "{folder}/locked" is not writable (Permission denied)')


IMAGE = synthetic(12, 16, 3)


@pytest.mark.parametrize("group, settings, other, own", [
    ("BoxBlur", {"MiscMode": 4}, 'group 2 "Misc"', 1),
    ("Adjust color", {"AdjustMode": 2, "BlurIterations": 2}, 'group 1 "BoxBlur"', 0),
    ("Misc 2", {"Misc2Mode": 1, "SprayAmount": 3}, 'group 2 "Misc"', 3),
])
def test_a_setting_of_another_group_is_a_type_error(group, settings, other, own):
    names = ", ".join(lumaret.groups()[own]["settings"])
    for call in (lambda: lumaret.apply(IMAGE, group, **settings),
                 lambda: lumaret.preview(IMAGE, (8, 6), group, **settings)):
        with pytest.raises(TypeError) as info:
            call()
        assert re.fullmatch(f"\\w+ is a setting of {other}, not of group {own} \"[^\"]+\", whose settings are {names}",
                            str(info.value)), str(info.value)


def test_group_by_dialog_caption_and_order_in_any_case():
    expected = lumaret.apply(IMAGE, 3, Misc2Mode=1, SplitColorAmount=40)
    for group in ("Misc 2", "misc 2", "MISC2", "Misc2", "3"):
        np.testing.assert_array_equal(lumaret.apply(IMAGE, group, Misc2Mode=1, SplitColorAmount=40), expected)
    bgr = lumaret.apply(IMAGE[..., ::-1], 3, order="bgr", Misc2Mode=1, SplitColorAmount=40)
    for order in ("RGB", "Rgb"):
        np.testing.assert_array_equal(lumaret.apply(IMAGE, 3, order=order, Misc2Mode=1, SplitColorAmount=40), expected)
    for order in ("BGR", "bGr"):
        np.testing.assert_array_equal(lumaret.apply(IMAGE[..., ::-1], 3, order=order, Misc2Mode=1,
                                                    SplitColorAmount=40), bgr)
    with pytest.raises(ValueError, match='unknown group "Misc  2"'):
        lumaret.apply(IMAGE, "Misc  2")


NOTHING = dict(MiscMode=5, RollHorizontal=0, RollVertical=0)  # Roll by nothing: the copies alone


# Widths whose rows are packed (a multiple of 4) and padded, below and beyond a vector's
# 16 pixels.
@pytest.mark.parametrize("width", [1, 4, 5, 16, 17, 21, 64, 67])
def test_every_layout_gives_the_same_pixels(tmp_path, width):
    image = synthetic(9, width, width)
    for order, source in (("rgb", image), ("bgr", np.ascontiguousarray(image[..., ::-1]))):
        result = lumaret.apply(source, "Misc", order=order, **NOTHING)
        np.testing.assert_array_equal(result, source)
        assert result.flags.c_contiguous and result.flags.writeable
        result[...] = 0  # the result is its own memory
        np.testing.assert_array_equal(lumaret.apply(source, "Misc", order=order, **NOTHING), source)
    expected = lumaret.apply(image, "Misc2", Misc2Mode=1, SplitColorAmount=70)
    np.testing.assert_array_equal(lumaret.apply(image[..., ::-1], "Misc2", order="bgr", Misc2Mode=1,
                                                SplitColorAmount=70)[..., ::-1], expected)
    work = image.copy()
    lumaret.apply(work, "Misc2", out=work, Misc2Mode=1, SplitColorAmount=70)
    np.testing.assert_array_equal(work, expected)
    lumaret.save(image, tmp_path / "a.png")
    loaded = lumaret.load(tmp_path / "a.png")
    np.testing.assert_array_equal(loaded, image)
    np.testing.assert_array_equal(lumaret.load(tmp_path / "a.png", order="bgr"), image[..., ::-1])
    assert loaded.flags.c_contiguous and loaded.flags.writeable


@pytest.mark.parametrize("into", [False, True], ids=["new", "out"])
def test_other_threads_run_while_pixels_are_copied_in(into):
    # The main thread writes the last pixel of the picture as soon as it gets the GIL after
    # the call began. Held while the picture is copied in, that is after the copy, which then
    # still has the old pixel; released, the write lands while the copy works its way down
    # (on a busy machine not every time, hence several tries).
    image = np.zeros((4000, 6000, 3), np.uint8)
    target = np.empty_like(image) if into else None
    seen = []
    for _ in range(4):
        image[-1, -1] = 0
        started = threading.Event()
        results = []

        def work():
            started.set()
            results.append(lumaret.apply(image, "Misc", out=target, **NOTHING))

        worker = threading.Thread(target=work)
        worker.start()
        started.wait()
        image[-1, -1] = 255
        worker.join()
        seen.append(int(results[0][-1, -1, 0]))
        if seen[-1] == 255:
            break
    assert 255 in seen


def test_other_threads_run_while_pixels_are_copied_out():
    # Held while out is written, no other thread could see out half written.
    image = np.full((4000, 6000, 3), 255, np.uint8)
    target = np.zeros_like(image)
    halves = 0
    for _ in range(4):
        target[...] = 0
        done = threading.Event()

        def work():
            lumaret.apply(image, "Misc", out=target, **NOTHING)
            done.set()

        worker = threading.Thread(target=work)
        worker.start()
        while not done.is_set():
            halves += int(target[0, 0, 0] == 255 and target[-1, -1, 0] == 0)
        worker.join()
        if halves:
            break
    assert halves > 0


# The overlaps of the package's documentation: (group, settings, rows, columns).
LOCAL = [
    ("Adjust color", {"AdjustMode": 2, "ExposureValue": 80}, 0, 0),
    ("Adjust color", {"AdjustMode": 3, "Contrast": 30}, 0, 0),
    ("Adjust color", {"AdjustMode": 5}, 0, 0),
    ("BoxBlur", {}, 27, 27),
    ("BoxBlur", {"BlurIterations": 2, "BlurHorizontal": 4, "BlurVertical": 7}, 12, 6),
    ("BoxBlur", {"BlurIterations": 1, "BlurHorizontal": 0, "BlurVertical": 9}, 8, 0),
    ("Misc", {"MiscMode": 2, "SplitLightCount": 3}, 0, 0),
    ("Misc2", {"Misc2Mode": 1}, 0, 0),
]


def tiled(image, group, rows, columns, chunks=(60, 70), **settings):
    da = pytest.importorskip("dask.array", reason="python3-dask's arrays are not installed")
    import dask
    tiles = da.from_array(image, chunks=chunks + (3,))
    result = da.map_overlap(lambda t: lumaret.apply(t, group, seed=5, **settings), tiles,
                            depth={0: rows, 1: columns, 2: 0}, boundary="none", dtype=np.uint8)
    with dask.config.set(scheduler="sync"):
        return result.compute()


@pytest.mark.parametrize("group, settings, rows, columns", LOCAL, ids=lambda v: str(v))
def test_documented_overlap_gives_the_whole_pictures_result(group, settings, rows, columns):
    image = synthetic(150, 170, 6)
    whole = lumaret.apply(image, group, seed=5, **settings)
    np.testing.assert_array_equal(tiled(image, group, rows, columns, **settings), whole)
    # and no less would do
    if rows:
        assert not np.array_equal(tiled(image, group, rows - 1, columns, **settings), whole)
    if columns:
        assert not np.array_equal(tiled(image, group, rows, columns - 1, **settings), whole)


def test_mosaic_needs_chunks_on_its_grid_and_global_filters_the_whole_picture():
    image = synthetic(150, 170, 7)
    mosaic = dict(MiscMode=1, MosaicSize=10)
    whole = lumaret.apply(image, "Misc", **mosaic)
    np.testing.assert_array_equal(tiled(image, "Misc", 0, 0, chunks=(60, 70), **mosaic), whole)
    assert not np.array_equal(tiled(image, "Misc", 0, 0, chunks=(55, 70), **mosaic), whole)
    # Far more overlap than any neighbourhood still differs from the whole picture's result;
    # the soft filter on a gradient, whose in-place passes carry furthest.
    y, x = np.mgrid[0:150, 0:170]
    gradient = np.stack([x * 255 // 170, y * 255 // 150, (x + y) * 127 // 320], -1).astype(np.uint8)
    for picture, group, settings in [(gradient, "Misc2", {"Misc2Mode": 4}), (image, "Misc", {"MiscMode": 3}),
                                     (image, "Misc", {"MiscMode": 4}), (image, "Adjust color", {"AdjustMode": 1}),
                                     (image, "Misc2", {"Misc2Mode": 3})]:
        assert not np.array_equal(tiled(picture, group, 40, 40, **settings),
                                  lumaret.apply(picture, group, seed=5, **settings)), (group, settings)


def test_png_compression_keeps_the_pixels_and_trades_size():
    image = synthetic(300, 200, 4)
    sizes = {}
    with tempfile.TemporaryDirectory() as folder:
        for level in (0, 1, 6, 9, None):
            path = os.path.join(folder, f"{level}.png")
            lumaret.save(image, path, png_compression=level)
            assert (lumaret.load(path) == image).all()
            sizes[level] = os.path.getsize(path)
        for bad in (-1, 10):
            with pytest.raises(ValueError, match="png_compression must be from 0 to 9"):
                lumaret.save(image, os.path.join(folder, "bad.png"), png_compression=bad)
    assert sizes[0] > sizes[1] >= sizes[6] >= sizes[9] and sizes[None] == sizes[6]
