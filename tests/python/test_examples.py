"""The picture example, run headless against the simulated robot: the PNG it
draws, and its data against what the robot recorded and what servo_sweep
itself sends."""
import json
import os
import struct
import subprocess
import sys

from conftest import ROOT, record_lines

EXAMPLE = ROOT / "examples" / "sweep_picture.py"


def exchanges(record):
    """(request bytes, reply bytes) of every line of a record file."""
    result = []
    for line in record_lines(record):
        request, reply = line.split(" > ", 1)[1].split(" < ")
        result.append((bytes.fromhex(request),
                       b"" if reply.startswith("(") else bytes.fromhex(reply)))
    return result


def ics_positions(record):
    """Position sent and position reported of every ICS position command."""
    return [((req[1] << 7) | req[2], ((rep[1] & 0x7F) << 7) | (rep[2] & 0x7F))
            for req, rep in exchanges(record) if len(req) == 3 and req[0] & 0xE0 == 0x80]


def analog_readings(record, port):
    """Each reading of an analog port: the sum of its two signed words."""
    words = {}
    readings = []
    for req, rep in exchanges(record):
        if len(req) == 10 and req[1] == 0x00 and req[8] == 2 and len(rep) == 5:
            address = req[6] | (req[7] << 8)
            word = struct.unpack("<h", rep[2:4])[0]
            if address == 0x22 + 2 * port:
                words["first"] = word
            elif address == 0x0C + 2 * port:
                readings.append(words.pop("first") + word)
    return readings


def png_size(path):
    head = path.read_bytes()[:24]
    assert head[:8] == b"\x89PNG\r\n\x1a\n" and head[12:16] == b"IHDR"
    return struct.unpack(">II", head[16:24])


def test_the_picture_shows_what_the_robot_recorded(tmp_path):
    record, data_file, png = tmp_path / "sweep.rec", tmp_path / "data.json", tmp_path / "s.png"
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "MPLBACKEND")}
    # servo_sweep itself runs alongside, for the positions it sends.
    c_record = tmp_path / "servo_sweep.rec"
    sweep = subprocess.Popen([os.environ["HALVO_SERVO_SWEEP"]],
                             env=dict(env, OSTRELIO_COM3=f"sim:record={c_record}"))
    example = subprocess.run(
        [sys.executable, str(EXAMPLE), "--record", str(record), "--data", str(data_file),
         "--output", str(png)], env=env, capture_output=True, text=True, timeout=90)
    assert sweep.wait(timeout=60) == 0
    assert example.returncode == 0, example.stderr
    assert example.stdout == f"sweep_picture: 201 positions, 1000 readings -> {png}\n"

    assert png_size(png) == (1000, 640)
    data = json.loads(data_file.read_text())
    recorded = ics_positions(record)
    assert [sent for sent, _ in recorded] == data["sent"]
    assert [reported for _, reported in recorded] == data["reported"]
    assert data["sent"] == [sent for sent, _ in ics_positions(c_record)], "servo_sweep's"
    assert analog_readings(record, 1) == data["adc"]
    assert len(data["adc"]) == 1000

    gaps = [b - a for a, b in zip(data["sweep_time"], data["sweep_time"][1:])]
    assert min(gaps) >= 0.015, "every step pauses 15 ms"
    assert data["adc_time"] == sorted(data["adc_time"])
    assert data["adc_time"][0] > data["sweep_time"][-1], "one time base: the readings follow"


def test_the_readme_shows_the_cpp_example_as_it_is():
    readme = (ROOT / "README.md").read_text()
    example = (ROOT / "examples" / "robot_tour.cpp").read_text()
    assert f"```cpp\n{example}```\n" in readme


MOTION_EXAMPLE = ROOT / "examples" / "motion_picture.py"


def test_the_motion_picture_draws_what_the_engine_played(tmp_path):
    data_file, png = tmp_path / "motion.json", tmp_path / "m.png"
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "MPLBACKEND")}
    example = subprocess.run(
        [sys.executable, str(MOTION_EXAMPLE), "--data", str(data_file), "--output", str(png)],
        env=env, capture_output=True, text=True, timeout=90)
    assert example.returncode == 0, example.stderr
    data = json.loads(data_file.read_text())
    frames = len(data["t_ms"])
    assert example.stdout.startswith(f"motion_picture: {frames} frames of 20 servos, ")
    assert png_size(png) == (1000, 800)
    assert data["ids"] == list(range(1, 21)) and data["missing_ids"] == []
    assert frames > 50, "a 1.2 s motion, back to back"
    assert data["commanded"][-1] == [7500] * 20, "ends at the centre"
    assert data["t_ms"] == sorted(data["t_ms"])

    def widest_gap(index):
        return max(abs(c[index] - r[index]) for c, r in zip(data["commanded"], data["reported"]))

    assert widest_gap(19) > 4 * widest_gap(0), "the widest swing falls behind"
