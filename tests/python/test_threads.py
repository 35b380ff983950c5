"""Calls from several threads: each call holds the line lock, so threads
sharing links, and links of both families, get their own values."""
import os
import pathlib

import halvo4
from halvo4 import _line_lock, _port

from conftest import run_python
from hammer import hammer

HERE = pathlib.Path(__file__).resolve().parent


def test_threads_hammering_both_families_in_process():
    assert hammer(400, port="sim") == []
    assert _port.open_links() == 0


def test_threads_hammering_both_families_over_halvo_sims_pty():
    code = (f"import sys; sys.path.insert(0, {str(HERE)!r})\n"
            "from hammer import hammer\n"
            "print(hammer(25))\n")
    result = run_python(code, wrapper=[os.environ["HALVO_SIM_PROGRAM"], "--"], timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "[]\n"


def test_one_lock_for_the_whole_line():
    assert _port._lock is _line_lock.LINE_LOCK, "opening and closing take the line lock too"
    with _line_lock.LINE_LOCK, halvo4.Controller(port="sim") as robot:
        robot.ack()  # reentrant: a module holding it may still call
