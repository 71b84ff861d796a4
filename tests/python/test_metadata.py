"""Metadata kept on save: a camera-like JPEG and a HEIC with Exif (a GPS position, Orientation 6,
a thumbnail), XMP and IPTC, filtered by lumaret-filter and Python into every type that holds
metadata, read back with exiftool."""
import json
import shutil
import subprocess

import pytest

import lumaret
from conftest import synthetic

EXIFTOOL = shutil.which("exiftool")
pytestmark = pytest.mark.skipif(EXIFTOOL is None, reason="exiftool (libimage-exiftool-perl) is not installed")

# What the camera wrote, by exiftool's tag names.
CAMERA = {
    "Make": "Lumaret Test Camera",
    "Model": "LT-1",
    "DateTimeOriginal": "2026:07:14 10:11:12",
    "Rating": 4,
    "Subject": ["holiday", "sea"],
}
LOCATION = ["GPSLatitude", "GPSLongitude", "City"]
# Types whose writers hold Exif and XMP; the IPTC block only in JPEG and TIFF.
TYPES = ["jpg", "png", "tif", "webp", "heic", "avif", "jxl"]
IPTC_TYPES = {"jpg", "tif"}


def exiftool(*args):
    return subprocess.run([EXIFTOOL, *map(str, args)], capture_output=True, text=True, check=True).stdout


def tags(path):
    return json.loads(exiftool("-j", "-n", "-G0", "-a", path))[0]


def plain(record):
    """exiftool's record by tag name alone (group prefixes dropped; XMP and IPTC keywords merged)."""
    out = {}
    for key, value in record.items():
        group, _, name = key.rpartition(":")
        out.setdefault(name, value)
        if group == "IPTC" and name == "Keywords":
            out["IPTC:Keywords"] = value
    return out


@pytest.fixture(scope="module")
def camera_files(tmp_path_factory):
    """A 48 x 32 picture with Orientation 6 (a JPEG is shown 32 x 48) and a thumbnail."""
    folder = tmp_path_factory.mktemp("camera")
    image = synthetic(32, 48, 3)
    thumb = folder / "thumb.jpg"
    lumaret.save(image[::4, ::4].copy(), thumb)
    files = []
    for ext in ("jpg", "heic"):
        if ext not in lumaret.writable_extensions():
            continue
        path = folder / f"camera.{ext}"
        lumaret.save(image, path)
        exiftool("-q", "-m", "-overwrite_original", "-Make=" + CAMERA["Make"], "-Model=" + CAMERA["Model"],
                 "-DateTimeOriginal=" + CAMERA["DateTimeOriginal"], "-Orientation#=6",
                 "-GPSLatitude=48.8566", "-GPSLatitudeRef=N", "-GPSLongitude=2.3522", "-GPSLongitudeRef=E",
                 "-XMP:Rating=4", "-XMP-dc:Subject=holiday", "-XMP-dc:Subject=sea", "-XMP-photoshop:City=Paris",
                 "-IPTC:Keywords=holiday", "-IPTC:City=Paris", f"-ThumbnailImage<={thumb}", path)
        files.append(path)
    return files


def check_kept(out, ext, source):
    t = plain(tags(out))
    for name, value in CAMERA.items():
        assert t.get(name) == value, (out.name, name, t.get(name))
    assert t.get("Orientation", 1) == 1, out.name
    assert "ThumbnailImage" not in t and "ThumbnailOffset" not in t, out.name
    # The stored picture's size: the upright one (the JPEG's Orientation 6 turns it to 32 x 48;
    # a HEIF turns by its own transform, not by Exif).
    height, width = lumaret.load(source).shape[:2]
    assert (t.get("ExifImageWidth"), t.get("ExifImageHeight")) == (width, height), out.name
    if ext in IPTC_TYPES and source.suffix == ".jpg":
        assert t.get("IPTC:Keywords") == "holiday", out.name
    return t


@pytest.mark.parametrize("ext", TYPES)
def test_every_tag_is_kept_and_brought_up_to_date(tool, camera_files, tmp_path, ext):
    if ext not in lumaret.writable_extensions():
        pytest.skip(f".{ext} is not writable in this build")
    for source in camera_files:
        out = tmp_path / f"{source.stem}-{source.suffix[1:]}.{ext}"
        status, err = tool("--group", "BoxBlur", "--set", "BlurHorizontal=2", source, out)
        assert status == 0, err
        t = check_kept(out, ext, source)
        assert t.get("GPSLatitude") == pytest.approx(48.8566, abs=1e-3), out.name
        assert t.get("City") == "Paris", out.name


@pytest.mark.parametrize("policy", ["strip", "no-location"])
def test_strip_and_no_location(tool, camera_files, tmp_path, policy):
    source = camera_files[0]
    for ext in ("jpg", "png"):
        out = tmp_path / f"out.{ext}"
        status, err = tool("--metadata", policy, source, out)
        assert status == 0, err
        t = plain(tags(out))
        for name in LOCATION:
            assert name not in t, (ext, name)
        if policy == "strip":
            assert "Make" not in t and "Rating" not in t and "Keywords" not in t, ext
        else:
            assert t.get("Make") == CAMERA["Make"] and t.get("Rating") == 4, ext


def test_types_without_metadata_write_none_silently(tool, camera_files, tmp_path):
    for ext in ("bmp", "ppm"):
        out = tmp_path / f"out.{ext}"
        status, err = tool(camera_files[0], out)
        assert status == 0 and err == "", err
        assert "Make" not in plain(tags(out))


def test_a_damaged_block_is_dropped_with_a_warning(tool, camera_files, tmp_path):
    # An Exif block whose IFD0 says it has 65535 entries, far past its end.
    data = bytearray(camera_files[0].read_bytes())
    at = data.find(b"Exif\0\0")
    assert at > 0
    tiff = at + 6
    little = data[tiff:tiff + 2] == b"II"
    ifd = int.from_bytes(data[tiff + 4:tiff + 8], "little" if little else "big")
    data[tiff + ifd:tiff + ifd + 2] = b"\xff\xff"
    damaged = tmp_path / "damaged.jpg"
    damaged.write_bytes(bytes(data))
    out = tmp_path / "out.png"
    status, err = tool(damaged, out)
    assert status == 0, err
    assert "metadata" in err or "Exif" in err
    assert lumaret.load(out).shape == lumaret.load(damaged).shape


def test_python_save_keeps_the_source_metadata(camera_files, tmp_path):
    source = camera_files[0]
    image = lumaret.load(source)
    out = tmp_path / "py.jpg"
    lumaret.save(image, out, metadata_from=source)
    check_kept(out, "jpg", source)
    stripped = tmp_path / "py-strip.jpg"
    lumaret.save(image, stripped, metadata_from=source, metadata="strip")
    assert "Make" not in plain(tags(stripped))
    # Without a source nothing is invented.
    bare = tmp_path / "py-bare.jpg"
    lumaret.save(image, bare)
    assert "Make" not in plain(tags(bare))


@pytest.mark.parametrize("options", [("jpg", ["--quality", "60"]), ("webp", ["--quality", "70"]),
                                     ("heic", ["--lossless"]), ("avif", ["--quality", "50"]),
                                     ("jxl", ["--quality", "80"])])
def test_the_quality_options_give_the_same_bytes_from_the_tool_python_and_the_batch(tool, tmp_path, options):
    from test_batch import run_batch
    ext, words = options
    if ext not in lumaret.writable_extensions():
        pytest.skip(f".{ext} is not writable in this build")
    source = tmp_path / "in.png"
    lumaret.save(synthetic(30, 40, 9), source)
    by_tool = tmp_path / f"tool.{ext}"
    status, err = tool("--group", "BoxBlur", "--set", "BlurHorizontal=2", *words, source, by_tool)
    assert status == 0, err
    image = lumaret.apply(lumaret.load(source), "BoxBlur", BlurHorizontal=2)
    by_python = tmp_path / f"python.{ext}"
    quality = int(words[1]) if words[0] == "--quality" else None
    lumaret.save(image, by_python, quality=quality, lossless=words[0] == "--lossless")
    assert by_python.read_bytes() == by_tool.read_bytes()
    out = tmp_path / "batch"
    out.mkdir()
    status, err = run_batch("--group", "BoxBlur", "--set", "BlurHorizontal=2", *words, "--format", ext,
                            "--output-dir", out, source, where=("--workers", "1"))
    assert status == 0, err
    assert (out / f"in.{ext}").read_bytes() == by_tool.read_bytes()
