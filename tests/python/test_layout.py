"""The package's view of the C ABI: record layout as the C compiler lays it
out with halvo4.h, every exported call declared with its argument count, and
every call reachable as a method."""
import ctypes
import os
import re
import subprocess
from typing import Dict, List, Tuple

import halvo4
from halvo4 import _library, motion

from conftest import ROOT

Layout = Dict[str, Tuple[int, List[Tuple[str, int, int]]]]


def c_layout() -> Tuple[Layout, Dict[str, int]]:
    output = subprocess.run([os.environ["HALVO_RECORD_LAYOUT"]], capture_output=True, text=True,
                            check=True).stdout
    records: Layout = {}
    constants: Dict[str, int] = {}
    for line in output.splitlines():
        words = line.split()
        if words[0] == "wire":
            continue
        if len(words) == 3 and words[1] == "size":
            records[words[0]] = (int(words[2]), [])
        elif len(words) == 3:
            record, field = words[0].split(".")
            records[record][1].append((field, int(words[1]), int(words[2])))
        else:
            constants[words[0]] = int(words[1])
    return records, constants


def test_records_are_laid_out_as_in_c():
    records, _ = c_layout()
    assert set(records) == {"HalvoInstance", "ICSData"}
    for name, (size, fields) in records.items():
        structure = getattr(halvo4, name)
        assert ctypes.sizeof(structure) == size, name
        assert [f[0] for f in structure._fields_] == [f[0] for f in fields], name
        for field, offset, field_size in fields:
            assert getattr(structure, field).offset == offset, f"{name}.{field}"
            assert getattr(structure, field).size == field_size, f"{name}.{field}"


def test_buffer_sizes_are_the_headers():
    _, constants = c_layout()
    for name, value in constants.items():
        assert getattr(halvo4, name) == value, name


def test_the_wires_numbers_are_the_headers():
    """The position range and the highest servo ID, which the package keeps
    for its checks and defaults, as halvo4_wire.h has them."""
    output = subprocess.run([os.environ["HALVO_RECORD_LAYOUT"]], capture_output=True, text=True,
                            check=True).stdout
    wire = {words[1]: int(words[2]) for words in map(str.split, output.splitlines())
            if words[0] == "wire"}
    assert wire == {"HALVO_POSITION_MIN": motion.MIN_POSITION,
                    "HALVO_POSITION_MAX": motion.MAX_POSITION,
                    "HALVO_ICS_MAX_ID": motion.MAX_SERVO_ID}


def exported_calls() -> Dict[str, int]:
    """Each HALVO_API call of halvo4.h with its number of parameters."""
    header = (ROOT / "src" / "halvo4.h").read_text()
    calls = {}
    for name, params in re.findall(r"HALVO_API\s+int\s+(\w+)\s*\(([^)]*)\)\s*;", header):
        calls[name] = len([p for p in params.split(",") if p.strip()])
    assert len(calls) > 40, "the header's declarations were not found"
    return calls


def test_every_exported_call_is_declared_with_its_arguments():
    calls = exported_calls()
    assert set(_library.PROTOTYPES) == set(calls)
    for name, count in calls.items():
        assert len(_library.PROTOTYPES[name]) == count, name


def test_every_call_has_its_method():
    # The open calls are the constructors (and Controller.init_custom), the
    # close calls close().
    for name in exported_calls():
        family, method = name.split("_", 1)
        link = halvo4.Controller if family == "halvo" else halvo4.IcsLink
        if method == "init":
            continue
        assert callable(getattr(link, method, None)), f"{link.__name__}.{method} for {name}"
