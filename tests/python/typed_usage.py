"""What the type stubs must accept and refuse, checked by mypy (tests/extra/python.sh), not
run: every "type: ignore" marks a call that must be an error, and mypy's
--warn-unused-ignores fails when it is not."""
import pathlib
from typing import assert_type

import numpy as np
from numpy.typing import NDArray

import lumaret
import lumaret.batch

image: NDArray[np.uint8] = np.zeros((4, 4, 3), np.uint8)

assert_type(lumaret.apply(image, "BoxBlur", BlurHorizontal=20), NDArray[np.uint8])
assert_type(lumaret.apply(image, 2, out=image, order="BGR", seed=7, MiscMode=4), NDArray[np.uint8])
assert_type(lumaret.preview(image, (40, 30), "Misc 2", Misc2Mode=3), NDArray[np.uint8])
assert_type(lumaret.load(pathlib.Path("in.png")), NDArray[np.uint8])
lumaret.save(image, "out.jpg", quality=90, metadata_from=b"in.jpg", metadata="no-location")
lumaret.save(image, pathlib.Path("out.webp"), lossless=True)
assert_type(lumaret.picture_seed(42, "photo.jpg"), int)
assert_type(lumaret.thread_count(), int)
lumaret.set_threads(np.int64(4))
assert_type(lumaret.writable_extensions(), list[str])
assert_type(lumaret.__version__, str)
group = lumaret.groups()[3]
assert_type(group["dialog_caption"], str)
assert_type(group["mode_setting"], str | None)
assert_type(lumaret.settings()["BlurIterations"]["max"], int)
try:
    lumaret.apply(image, 1)
except lumaret.FilterError as e:
    assert_type(e, lumaret.FilterError)
assert issubclass(lumaret.FilterError, RuntimeError)

lumaret.apply(image, 1.5)  # type: ignore[arg-type]
lumaret.apply(image, 1, BlurIterations="3")  # type: ignore[arg-type]
lumaret.apply(image, 1, out=[1, 2])  # type: ignore[arg-type]
lumaret.preview(image, 40, 1)  # type: ignore[arg-type]
lumaret.save(image, "out.png", metadata="all")  # type: ignore[arg-type]
lumaret.load("in.png", "bgr")  # type: ignore[misc]
lumaret.groups()[0]["color"]  # type: ignore[typeddict-item]
