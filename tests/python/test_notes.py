"""The board layer's notes from Python: each one on the logging logger
"halvo4" and not on stderr, stderr through logging's last resort when a
program configured no logging, and a PortError's reason and errno taken
from the board library's note call, on the thread that made the call."""
import errno
import logging
import os
import socket
import threading

import pytest

import halvo4
from halvo4 import _port

from conftest import run_python

MISSING = "/dev/ttyUSB-halvo4-test-missing"


def free_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return int(probe.getsockname()[1])


# (port, the reason, the errno): what the board layer says, as values.
FAILURES = [
    pytest.param(MISSING, "cannot open: No such file or directory", errno.ENOENT, id="missing"),
    pytest.param("/", "cannot open: Is a directory", errno.EISDIR, id="directory"),
    pytest.param(os.devnull, "not a serial device: Inappropriate ioctl for device",
                 errno.ENOTTY, id="not_a_tty"),
]


@pytest.mark.parametrize("port,reason,code", FAILURES)
@pytest.mark.parametrize("family", [halvo4.Controller, halvo4.IcsLink])
def test_a_port_error_carries_the_notes_reason_and_errno(family, port, reason, code, caplog):
    with pytest.raises(halvo4.PortError) as raised:
        family(port=port)
    error = raised.value
    assert (error.device, error.reason, error.errno) == (port, reason, code)
    assert error.system_error == code
    assert error.strerror == reason
    assert _port.open_links() == 0


def test_a_refused_connection_has_its_reason_and_errno():
    free = free_port()
    with pytest.raises(halvo4.PortError) as raised:
        halvo4.Controller(port=f"tcp://127.0.0.1:{free}")
    assert raised.value.reason == f"127.0.0.1:{free}: cannot connect: connection refused"
    assert raised.value.errno == errno.ECONNREFUSED


def test_each_note_goes_to_the_halvo4_logger_and_not_to_stderr(caplog, capfd):
    caplog.set_level(logging.DEBUG)
    with pytest.raises(halvo4.PortError):
        halvo4.IcsLink(port=MISSING)
    notes = [(r.name, r.levelno, r.getMessage()) for r in caplog.records
             if r.name == "halvo4"]
    assert notes == [("halvo4", logging.ERROR,
                      f"ostrelio: {MISSING}: cannot open: No such file or directory")]
    assert capfd.readouterr().err == ""


def test_a_note_is_logged_on_the_thread_whose_call_made_it(caplog):
    caplog.set_level(logging.DEBUG, logger="halvo4")
    seen = {}

    def opening() -> None:
        try:
            halvo4.Controller(port=MISSING)
        except halvo4.PortError as error:
            seen["reason"] = error.reason
    worker = threading.Thread(target=opening, name="opener")
    worker.start()
    worker.join()
    assert seen == {"reason": "cannot open: No such file or directory"}
    assert [r.threadName for r in caplog.records if r.name == "halvo4"] == ["opener"]


def test_a_reason_is_the_failures_own_never_an_earlier_ones():
    with pytest.raises(halvo4.PortError):
        halvo4.Controller(port=MISSING)
    with halvo4.Controller(port="sim:servos=") as robot:
        # The line fails under a call with a note of its own, never the
        # missing device's.
        robot.ack()
    with pytest.raises(halvo4.PortError) as raised:
        halvo4.Controller(port=os.devnull)
    assert raised.value.reason == "not a serial device: Inappropriate ioctl for device"


def test_a_program_without_logging_sees_the_notes_on_stderr():
    result = run_python(
        "import halvo4\n"
        "try:\n"
        f"    halvo4.Controller(port={MISSING!r})\n"
        "except halvo4.PortError as error:\n"
        "    print(error.errno, error.reason)\n")
    assert result.returncode == 0, result.stderr
    assert result.stdout == "2 cannot open: No such file or directory\n"
    assert result.stderr == f"ostrelio: {MISSING}: cannot open: No such file or directory\n"


def test_a_program_that_logs_gets_the_notes_in_its_format():
    result = run_python(
        "import logging, sys, halvo4\n"
        "logging.basicConfig(stream=sys.stdout, format='%(name)s %(levelname)s %(message)s')\n"
        "try:\n"
        f"    halvo4.IcsLink(port={MISSING!r})\n"
        "except halvo4.PortError:\n"
        "    pass\n")
    assert result.returncode == 0, result.stderr
    assert result.stdout == (f"halvo4 ERROR ostrelio: {MISSING}: cannot open: "
                             "No such file or directory\n")
    assert result.stderr == ""
