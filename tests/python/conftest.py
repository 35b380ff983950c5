"""Shared setup of the Python package's tests. ctest runs them with the
build's libraries (HALVO4_LIBRARY), the record layout program, halvo-sim and
the interpreter in the environment; see CMakeLists.txt."""
import gc
import os
import pathlib
import subprocess
import sys
from typing import Dict, List, Optional

import pytest

from halvo4 import _port

ROOT = pathlib.Path(__file__).resolve().parents[2]


@pytest.fixture(autouse=True)
def clean_port(monkeypatch: pytest.MonkeyPatch):
    """Every test gets its own OSTRELIO_COM3 and must leave no link open
    behind it. (A failing test's links stay open while pytest keeps its
    traceback, so later tests may fail after it: read the first failure.)"""
    monkeypatch.delenv("OSTRELIO_COM3", raising=False)
    yield
    gc.collect()
    assert _port.open_links() == 0, "the test left a link open"


@pytest.fixture
def record_file(tmp_path: pathlib.Path) -> pathlib.Path:
    """A file for the simulated robot's record= option."""
    return tmp_path / "line.rec"


def record_lines(path: pathlib.Path) -> List[str]:
    return path.read_text().splitlines() if path.exists() else []


def run_python(code: str, env: Optional[Dict[str, str]] = None,
               wrapper: Optional[List[str]] = None,
               timeout: float = 60) -> subprocess.CompletedProcess:
    """Runs code in a fresh interpreter (the one running the tests), with
    this environment plus env."""
    full_env = dict(os.environ)
    full_env.update(env or {})
    command = (wrapper or []) + [sys.executable, "-c", code]
    return subprocess.run(command, env=full_env, capture_output=True, text=True,
                          timeout=timeout)
