"""Recipes in Python: read, written and listed by lumaret-filter's own parser and writer, and
applied with the bytes that lumaret-filter --recipe and lumaret.batch --recipe write."""
import os
import subprocess
import sys

import pytest

import lumaret
from lumaret import _lumaret
from conftest import synthetic

# Auto adjust, then Spray that repeats, then a light blur: the random step in the middle.
RECIPE = """# holiday photos
--group 'Adjust color' --set AdjustMode=1
--group Misc --set MiscMode=4 --set SprayAmount=12 --seed 7   # the seed makes it repeat
--group BoxBlur --set BlurIterations=1 --set BlurHorizontal=2 --set BlurVertical=2
"""
STEPS = [("Adjust color", {"AdjustMode": 1}, None),
         ("Misc", {"MiscMode": 4, "SprayAmount": 12}, 7),
         ("BoxBlur", {"BlurIterations": 1, "BlurHorizontal": 2, "BlurVertical": 2}, None)]


def test_recipe_reads_writes_and_lists_steps(tmp_path):
    recipe = lumaret.Recipe.parse(RECIPE)
    assert recipe.steps == STEPS and list(recipe) == STEPS and len(recipe) == 3
    # The text is the tool's: each step's words, comments dropped; it reads back the same.
    assert recipe.text() == "\n".join(RECIPE.replace("   # the seed makes it repeat", "").splitlines()[1:]) + "\n"
    assert recipe.text("from Python").startswith("# from Python\n")
    recipe.write(tmp_path / "r.recipe", comment="saved")
    assert lumaret.Recipe.read(tmp_path / "r.recipe") == recipe
    # Steps by group number, settings at their defaults dropped, as the window's recipes are.
    built = lumaret.Recipe([(2, {"MiscMode": 4, "SprayAmount": 12}, 7), ("boxblur", {"BlurHorizontal": 10}, None)])
    assert built.steps == [("Misc", {"MiscMode": 4, "SprayAmount": 12}, 7), ("BoxBlur", {}, None)]
    assert lumaret.Recipe.parse(built.text()) == built


@pytest.mark.parametrize("make, error, message", [
    (lambda: lumaret.Recipe.parse("--group 1\n\n--group 1 --sett X=1\n"), ValueError, "recipe line 3"),
    (lambda: lumaret.Recipe.parse("# nothing\n"), ValueError, "no steps"),
    (lambda: lumaret.Recipe([]), ValueError, "at least one step"),
    (lambda: lumaret.Recipe([("BoxBlur", {"MiscMode": 4}, None)]), TypeError, 'setting of group 2 "Misc"'),
    (lambda: lumaret.Recipe([("BoxBlur", {"BlurVertical": 101}, None)]), ValueError, "0..100"),
    (lambda: lumaret.Recipe([("BoxBlur", {}, -1)]), ValueError, "seed"),
    (lambda: lumaret.Recipe([("BoxBlur", {})]), TypeError, "(group, {setting: value}, seed)"),
    (lambda: lumaret.apply_recipe(synthetic(4, 4, 1), "r.recipe"), TypeError, "Recipe.read"),
])
def test_recipe_errors_name_what_is_wrong(make, error, message):
    with pytest.raises(error) as e:
        make()
    assert message in str(e.value)


def test_read_names_the_file(tmp_path):
    (tmp_path / "bad.recipe").write_text("--group 9\n")
    with pytest.raises(ValueError, match=r"bad.recipe: recipe line 1: unknown group"):
        lumaret.Recipe.read(tmp_path / "bad.recipe")
    with pytest.raises(OSError):
        lumaret.Recipe.read(tmp_path / "missing.recipe")


def test_seeds_as_lumaret_filter_gives_them_with_name_as_they_are_without():
    image = synthetic(30, 40, 3)
    recipe = lumaret.Recipe.parse(RECIPE)
    by_name = lumaret.apply_recipe(image, recipe, name="/somewhere/p.png")
    assert (by_name == lumaret.apply_recipe(image, recipe, name="p.png")).all()
    expected = image
    for group, settings, seed in recipe:
        expected = lumaret.apply(expected, group, seed=None if seed is None else lumaret.picture_seed(seed, "p.png"),
                                 **settings)
    assert (by_name == expected).all()
    plain = image
    for group, settings, seed in recipe:
        plain = lumaret.apply(plain, group, seed=seed, **settings)
    assert (lumaret.apply_recipe(image, STEPS) == plain).all()
    assert not (plain == by_name).all()


def test_the_same_bytes_from_the_tool_python_and_the_batch(tmp_path, tool):
    (tmp_path / "in").mkdir()
    inputs = []
    for i, name in enumerate(["a.png", "b.bmp"]):
        inputs.append(tmp_path / "in" / name)
        lumaret.save(synthetic(40 + i, 50, i), inputs[-1])
    recipe_file = tmp_path / "holiday.recipe"
    recipe_file.write_text(RECIPE)

    status, err = tool("--recipe", recipe_file, inputs[0], tmp_path / "one.png")
    assert status == 0, err
    status, err = tool("--recipe", recipe_file, "--format", "png", "--output-dir", tmp_path / "tool", tmp_path / "in")
    assert status == 0, err
    batch = subprocess.run([sys.executable, "-m", "lumaret.batch", "--workers", "2", "--recipe", recipe_file,
                            "--format", "png", "--output-dir", tmp_path / "batch", tmp_path / "in"],
                           capture_output=True, text=True, timeout=120)
    assert batch.returncode == 0, batch.stderr
    recipe = lumaret.Recipe.read(recipe_file)
    for source in inputs:
        python = tmp_path / f"{source.stem}.png"
        lumaret.save(lumaret.apply_recipe(lumaret.load(source), recipe, name=source), python)
        expected = python.read_bytes()
        assert (tmp_path / "tool" / python.name).read_bytes() == expected, source
        assert (tmp_path / "batch" / python.name).read_bytes() == expected, source
    assert (tmp_path / "one.png").read_bytes() == (tmp_path / "a.png").read_bytes()


def test_the_batch_sends_the_steps_as_words(tmp_path):
    recipe_file = tmp_path / "holiday.recipe"
    recipe_file.write_text(RECIPE)
    options = _lumaret.batch_options([os.fsencode(a) for a in ["--recipe", str(recipe_file), "--quality", "80",
                                                               "--output-dir", str(tmp_path), "x.jpg"]], [])
    words = [w.decode() for w in options.words]
    assert "--recipe" not in words and words.count("--then") == 2 and words[-2:] == ["--quality", "80"]
    recipe_file.unlink()  # the words alone give the same job
    again = _lumaret.batch_options(options.words + [b"--output-dir", os.fsencode(tmp_path), b"x.jpg"], [])
    assert again.words == options.words
