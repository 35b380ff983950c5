"""halvo4 over a real pseudo-terminal: halvo-sim serves the robot and runs
a Python program whose links reach it through libOstrelIO's termios code."""
import os

from conftest import record_lines, run_python

PROGRAM = """
import os, halvo4
assert os.environ["OSTRELIO_COM3"].startswith("/dev/pts/"), os.environ["OSTRELIO_COM3"]
with halvo4.Controller() as robot, halvo4.IcsLink() as link:
    print(robot.get_options())
    print(robot.read_analog(10))
    print(link.servo(6).pos(8000))
    try:
        link.servo(6).set_speed(0)
    except halvo4.HalvoError as error:
        print(error.message)
"""


def test_a_python_program_on_halvo_sims_pty(tmp_path):
    record = tmp_path / "pty.rec"
    result = run_python(PROGRAM, wrapper=[os.environ["HALVO_SIM_PROGRAM"], "--record",
                                          str(record), "--"])
    assert result.returncode == 0, result.stderr
    assert result.stdout == "(77, 128)\n170\n7500\nInvalid speed, not [1-127]\n"
    requests = [line.split(" > ")[1].split(" < ")[0] for line in record_lines(record)]
    assert requests == [
        "04 FE 06 08",                    # the controller link's acknowledge
        "0A 00 20 00 00 00 00 00 02 2C",  # and its options read
        "0A 00 20 00 00 00 00 00 02 2C",  # get_options
        "0A 00 20 00 00 00 36 00 02 62",  # analog port 10, first word
        "0A 00 20 00 00 00 20 00 02 4C",  # second word
        "86 3E 40",                       # servo 6 to 8000
    ]
