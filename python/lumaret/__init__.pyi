# Types of the lumaret package (PEP 561); the documentation is the package's own.
from typing import Literal, SupportsIndex, TypedDict, type_check_only

import numpy as np
from _typeshed import StrOrBytesPath
from numpy.typing import NDArray

from ._lumaret import FilterError as FilterError

__version__: str
__all__ = ["apply", "preview", "load", "save", "groups", "settings", "set_threads", "thread_count", "picture_seed",
           "writable_extensions", "FilterError"]

_Image = NDArray[np.uint8]

@type_check_only
class _Group(TypedDict):
    number: int
    caption: str
    dialog_caption: str
    mode_setting: str | None
    modes: list[str]
    settings: list[str]

@type_check_only
class _Setting(TypedDict):
    group: int
    min: int
    max: int
    default: int

def apply(image: _Image, group: SupportsIndex | str, *, out: _Image | None = None, order: str = "rgb",
          seed: SupportsIndex | None = None, **settings: SupportsIndex) -> _Image: ...
def preview(image: _Image, size: tuple[SupportsIndex, SupportsIndex], group: SupportsIndex | str, *, order: str = "rgb",
            seed: SupportsIndex | None = None, **settings: SupportsIndex) -> _Image: ...
def load(path: StrOrBytesPath, *, order: str = "rgb") -> _Image: ...
def save(image: _Image, path: StrOrBytesPath, *, order: str = "rgb", metadata_from: StrOrBytesPath | None = None,
         metadata: Literal["keep", "strip", "no-location"] = "keep", quality: SupportsIndex | None = None,
         lossless: bool = False, png_compression: SupportsIndex | None = None) -> None: ...
def groups() -> list[_Group]: ...
def settings() -> dict[str, _Setting]: ...
def set_threads(count: SupportsIndex) -> None: ...
def thread_count() -> int: ...
def picture_seed(seed: SupportsIndex, name: StrOrBytesPath) -> int: ...
def writable_extensions() -> list[str]: ...
