"""Lumaret's filters on numpy arrays, and the program's picture reader and writer.

Images are numpy arrays of shape (height, width, 3) and dtype uint8, in RGB order as Pillow
and imageio give them, or in BGR order (OpenCV's) with order="bgr" (letter case ignored).
Any strides are accepted: the array is copied once into the filter's own layout. Results
are bit-identical to lumaret-filter's. The GIL is released while pixels are copied in and
out and while a filter runs, so Python threads filter in parallel.

    import lumaret
    out = lumaret.apply(image, "BoxBlur", BlurHorizontal=20)
    lumaret.apply(image, "Misc", out=image, MiscMode=4, seed=7)   # in place, repeatable

Tiles with Dask. dask.array.map_overlap(f, tiles, depth={0: rows, 1: columns, 2: 0},
boundary="none", dtype=numpy.uint8) gives exactly apply's result on the whole picture when
the overlap is at least this (chunks of at least two rows, each holding all three channels;
boundary="none" because the filters treat the picture's own edges themselves):

    Adjust color  AdjustMode 2 to 6 (Exposure, Manuel adjustment, the three Grayscales): 0,
                  pixel by pixel
                  AdjustMode 1 (Auto adjust): the whole picture (its histogram)
    BoxBlur       rows BlurIterations * (BlurVertical - 1), columns BlurIterations *
                  (BlurHorizontal - 1), a radius below 1 counting as 1: 27 and 27 by default
    Misc          MiscMode 1 (Mosaic): 0, every chunk but the last a multiple of MosaicSize
                  MiscMode 2 (Split light): 0
                  MiscMode 3, 4, 5 (Split blur, Spray, Roll): the whole picture. Split blur
                  works in place in raster order, each new value read again further down;
                  Spray's draws follow each pixel's place in the whole picture; Roll wraps
                  round by a share of the picture's size
    Misc2         Misc2Mode 1 (Split color): 0
                  Misc2Mode 2, 3 (Auto adjust Y channel, Auto contrast): the whole picture
                  (the histogram, the range of the luma)
                  Misc2Mode 4 (Soft filter): the whole picture. Its four 3 x 3 passes work
                  in place in raster order, so a new value carries on rightwards and
                  downwards without a bound

Dask takes client.submit(f, ...) as pure unless told otherwise, and runs one task for
calls with the same arguments: Spray without a seed needs pure=False there, as
lumaret.batch submits its tasks.
"""
import operator
import os
import warnings

from . import _lumaret
from ._lumaret import FilterError, __version__

__all__ = ["apply", "preview", "load", "save", "groups", "settings", "set_threads", "thread_count", "picture_seed",
           "writable_extensions", "FilterError", "Recipe", "apply_recipe"]

_SEED_LIMIT = 1 << 64


def _group_text(group):
    if isinstance(group, bool) or not isinstance(group, (int, str)):
        try:
            group = operator.index(group)
        except TypeError:
            raise TypeError(f"group must be a group number or caption, not {type(group).__name__}") from None
    return str(group)


def _assignments(settings):
    out = []
    for name, value in settings.items():
        if isinstance(value, bool):
            raise TypeError(f"{name} takes an integer, not bool")
        try:
            value = operator.index(value)
        except TypeError:
            raise TypeError(f"{name} takes an integer, not {type(value).__name__}") from None
        out.append(f"{name}={value}")
    return out


def _seed(seed):
    if seed is None:
        return None
    if isinstance(seed, bool):
        raise TypeError("seed must be an integer, not bool")
    try:
        seed = operator.index(seed)
    except TypeError:
        raise TypeError(f"seed must be an integer, not {type(seed).__name__}") from None
    if not 0 <= seed < _SEED_LIMIT:
        raise ValueError(f"seed must be in 0..{_SEED_LIMIT - 1}, not {seed}")
    return seed


def apply(image, group, *, out=None, order="rgb", seed=None, **settings):
    """The filter that group and its mode select, run on a copy of image.

    group is a number (0..3), a button caption ("Adjust color", "BoxBlur", "Misc",
    "Misc2") or the dialog's caption ("Misc 2"), letter case ignored; settings are the
    group's stored settings by name (see groups() and settings()), the others keeping their
    defaults. The result goes to a new array, or into out (same height and width; image
    itself for in-place work), which is returned. seed makes the randomness of Spray repeat
    (without it, the clock's); lumaret-filter --seed N uses picture_seed(N, file name). The
    GIL is released while pixels are copied and filtered. For the overlap that tiles need
    (dask.array.map_overlap), see the module's documentation. Raises TypeError for a wrong
    array, an unknown setting or one of another group, ValueError for a wrong shape or a
    value out of range, FilterError for the filter's own error.
    """
    return _lumaret.apply(image, _group_text(group), _assignments(settings), out, order, _seed(seed))


def preview(image, size, group, *, order="rgb", seed=None, **settings):
    """What the dialog previews of image in an area of size = (width, height): the picture
    fitted to the area and resampled as the dialog does, then filtered as apply() does.
    Returns a new array of the preview's size."""
    try:
        width, height = size
        width, height = operator.index(width), operator.index(height)
    except (TypeError, ValueError):
        raise TypeError(f"size must be (width, height), two integers, not {size!r}") from None
    if not (0 < width < 1 << 31 and 0 < height < 1 << 31):
        raise ValueError(f"size must be (width, height), two positive integers, not ({width}, {height})")
    return _lumaret.preview(image, width, height, _group_text(group), _assignments(settings), order, _seed(seed))


def load(path, *, order="rgb"):
    """Reads a picture file as the program does (every readable type, by extension; the
    picture memory limit of LUMARET_PICTURE_LIMIT_MB). Raises OSError with the reader's
    message: for a file that cannot be opened, the errno's subclass (FileNotFoundError,
    PermissionError, IsADirectoryError, ...) with errno, strerror (the message) and
    filename."""
    return _lumaret.load(os.fsencode(path), order)


def save(image, path, *, order="rgb", metadata_from=None, metadata="keep", quality=None, lossless=False,
         png_compression=None):
    """Writes image as the program does, the type by the extension (see
    writable_extensions()), through a temporary file renamed over path only when complete.
    metadata_from: a picture file whose Exif, XMP, IPTC and comment the saved file keeps, as
    lumaret-filter keeps its input's, brought up to date (upright, the new size, no
    thumbnail); metadata: "keep", "strip" (none) or "no-location" (all but GPS and places).
    quality: 1 to 100 for jpg (default 95), webp, heic, avif and jxl; lossless: the lossless
    form of webp, heic, avif and jxl; png_compression: 0 (stored) to 9 (smallest) on zlib's
    scale for png (default 6). A damaged metadata block is left out with a
    warnings.warn. Raises OSError with the writer's message: where the file cannot be made
    for a reason the file system shows (a missing or read-only folder, a folder in the way,
    a read-only file), the errno's subclass with errno, strerror (the message) and filename."""
    source = b"" if metadata_from is None else os.fsencode(metadata_from)
    q = 0 if quality is None else operator.index(quality)
    if quality is not None and q == 0:
        raise ValueError("quality must be from 1 to 100, not 0")
    c = -1 if png_compression is None else operator.index(png_compression)
    if png_compression is not None and c == -1:
        raise ValueError("png_compression must be from 0 to 9, not -1")
    for line in _lumaret.save(image, os.fsencode(path), order, source, metadata, q, bool(lossless), c):
        warnings.warn(line, stacklevel=2)


def groups():
    """The filter groups: number, caption, dialog_caption, mode_setting (the setting that
    picks the mode, None for a group of one filter), modes (the captions of modes 1, 2,
    ...) and settings (the names of the group's settings)."""
    return _lumaret.groups()


def settings():
    """Every stored setting by name: its group, min, max and default."""
    return _lumaret.settings()


def set_threads(count):
    """Threads a filter uses, as LUMARET_THREADS does: 1 to 1024, or 0 for the default.
    Raises ValueError for any other count."""
    _lumaret.set_threads(operator.index(count))


def thread_count():
    """Threads a filter uses now: set_threads' count, else LUMARET_THREADS, else the
    machine's."""
    return _lumaret.thread_count()


def picture_seed(seed, name):
    """The seed that lumaret-filter --seed and lumaret.batch --seed give the picture of
    this file name (the last component of the path counts)."""
    return _lumaret.picture_seed(_seed(seed), os.fsencode(name))


def writable_extensions():
    """The extensions that save() writes, lower case."""
    return _lumaret.writable_extensions()


def _step_wire(step):
    """A step (group, settings, seed) as the module takes it."""
    try:
        group, settings, seed = step
    except (TypeError, ValueError):
        raise TypeError(f"a step is (group, {{setting: value}}, seed), not {step!r}") from None
    if not hasattr(settings, "items"):
        raise TypeError(f"a step's settings are a dict of setting names and values, not {type(settings).__name__}")
    return _group_text(group), _assignments(settings), _seed(seed)


class Recipe:
    """Filter steps as lumaret-filter's --recipe FILE holds them: one step a line in the
    tool's own words (--group Misc --set MiscMode=4 --set SprayAmount=12 --seed 7), '#'
    comments. The text is parsed and written by the tool's own code.

    A step is (group caption, {setting: value}, seed): the settings the step names (its
    mode and those away from their defaults; the others keep their defaults) and the
    seed, None for the clock's randomness. Recipe(steps) takes steps of that form, the
    group also by number, and needs at least one.

        recipe = lumaret.Recipe.read("holiday.recipe")
        for group, settings, seed in recipe: ...
        lumaret.Recipe([("Adjust color", {"AdjustMode": 1}, None),
                        ("BoxBlur", {"BlurHorizontal": 2}, None)]).write("light.recipe")
    """

    __slots__ = ("_steps",)

    def __init__(self, steps):
        self._steps = tuple(_lumaret.recipe_steps([_step_wire(s) for s in steps]))

    @classmethod
    def parse(cls, text):
        """The recipe of this text (str or bytes); ValueError naming the line that is not a
        step."""
        recipe = cls.__new__(cls)
        recipe._steps = tuple(_lumaret.parse_recipe(text))
        return recipe

    @classmethod
    def read(cls, path):
        """The recipe in this file; OSError when it cannot be read, ValueError naming the
        file and the line that is not a step."""
        with open(path, "rb") as f:
            text = f.read()
        try:
            return cls.parse(text)
        except ValueError as e:
            raise ValueError(f"{os.fsdecode(path)}: {e}") from None

    def text(self, comment=None):
        """The recipe's text, one line a step, after a "# comment" line when given."""
        return _lumaret.recipe_text(self._wire(), "" if comment is None else str(comment))

    def write(self, path, comment=None):
        """Writes text(comment) to the file."""
        with open(path, "w", encoding="utf-8", newline="\n") as f:
            f.write(self.text(comment))

    @property
    def steps(self):
        """The steps, a list of (group caption, {setting: value}, seed)."""
        return [(group, dict(settings), seed) for group, settings, seed in self._steps]

    def _wire(self):
        return [_step_wire(s) for s in self._steps]

    def __iter__(self):
        return iter(self.steps)

    def __len__(self):
        return len(self._steps)

    def __eq__(self, other):
        return isinstance(other, Recipe) and self._steps == other._steps

    def __hash__(self):
        return hash(self.text())

    def __repr__(self):
        return f"lumaret.Recipe({self.steps!r})"


def apply_recipe(image, recipe, *, name=None, order="rgb"):
    """Every step of recipe (a Recipe, or steps as Recipe takes them) run on a copy of
    image, each as apply() runs it; returns a new array.

    name: the input file's name (the last component of the path counts) whose seeds
    lumaret-filter gives the steps: each step's seed becomes picture_seed(seed, name), so
    the result is the bytes that lumaret-filter --recipe and lumaret.batch --recipe write
    for that file. Without name, each seed is used as it is, as apply(seed=...) does."""
    if not isinstance(recipe, Recipe):
        if isinstance(recipe, (str, bytes, os.PathLike)):
            raise TypeError("recipe must be a Recipe or a list of steps; read a file with lumaret.Recipe.read(path) "
                            "or text with lumaret.Recipe.parse(text)")
        recipe = Recipe(recipe)
    return _lumaret.apply_recipe(image, recipe._wire(), None if name is None else os.fsencode(name), order)
