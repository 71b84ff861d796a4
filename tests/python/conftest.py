"""Shared fixtures of the Python tests: lumaret-filter of the same build, run as a command,
and seeded synthetic pictures. The runner (tests/extra/python.sh) puts the build's python
folder on PYTHONPATH and names the executable in LUMARET_FILTER."""
import os
import subprocess

import numpy as np
import pytest

TOOL = os.environ.get("LUMARET_FILTER", os.path.join(os.path.dirname(__file__), "../../build/release/cli/lumaret-filter"))


def synthetic(height, width, seed):
    """A seeded picture with smooth gradients and noise, so that every filter changes it."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:height, 0:width]
    base = np.stack([x * 255 // max(width - 1, 1), y * 255 // max(height - 1, 1), (x + y) * 127 // max(width + height - 2, 1)], -1)
    noise = rng.integers(-40, 41, (height, width, 3))
    return np.clip(base + noise, 0, 255).astype(np.uint8)


def run_tool(*args):
    """lumaret-filter with these arguments: (exit status, standard error)."""
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    r = subprocess.run([TOOL, *map(str, args)], capture_output=True, text=True, env=env, timeout=120)
    return r.returncode, r.stderr


@pytest.fixture(scope="session")
def tool():
    assert os.access(TOOL, os.X_OK), f"{TOOL} is not built"
    return run_tool
