"""Failures: the library's exact messages and results as HalvoError, what the
layer itself refuses before anything reaches C, and finding the library."""
import os

import pytest

import halvo4
from halvo4 import _library

from conftest import record_lines


def check_error(error: halvo4.HalvoError, message: str, kind: type) -> None:
    assert type(error) is kind
    assert error.message == message
    assert error.code == -1
    if kind is not halvo4.PortError:
        assert str(error) == message.rstrip("\n"), "str() leaves the newline out"


def test_silent_robot_fails_the_controllers_opening():
    with pytest.raises(halvo4.HalvoError) as raised:
        halvo4.Controller(port="sim:silent")
    check_error(raised.value, "Invalid ACK byte from robot.", halvo4.NoResponse)


def test_no_servo_on_the_line():
    with halvo4.IcsLink(port="sim:servos=") as link:
        with pytest.raises(halvo4.HalvoError) as raised:
            link.servo(6).pos(7500)
        check_error(raised.value, "No response from servo.", halvo4.NoResponse)


def test_transport_message_keeps_its_newline():
    # halvo_init makes two requests; the robot hangs up after them.
    with halvo4.Controller(port="sim:hangup=2") as robot:
        with pytest.raises(halvo4.HalvoError) as raised:
            robot.ack()
        check_error(raised.value, "ERROR: halvo_purge: Fail to clear FIFO.\n", halvo4.PortError)
        assert raised.value.device == "sim:hangup=2"
        assert str(raised.value) == "sim:hangup=2: ERROR: halvo_purge: Fail to clear FIFO."


CONTROLLER_REFUSALS = [
    (lambda r: r.read_analog(11), "Invalid analog port number"),
    (lambda r: r.get_counter(11), "Invalid counter number"),
    (lambda r: r.set_counter(11, 1), "Invalid counter number"),
    (lambda r: r.get_servo_data(35, 0), "Invalid servo index"),
    (lambda r: r.get_servo_data(0, 58), "Invalid servo field"),
    (lambda r: r.write(bytes(257)), "ERROR: halvo_write: Count exceeds swap buffer.\n"),
    (lambda r: r.trx(bytes(257), 4), "ERROR: halvo_trx: Count exceeds swap buffer.\n"),
    (lambda r: r.read(257), "ERROR: halvo_read: Count exceeds swap buffer.\n"),
    (lambda r: r.read_timeout(257, 1000),
     "ERROR: halvo_read_timeout: Count exceeds swap buffer.\n"),
]

ICS_REFUSALS = [
    (lambda l: l.servo(32).pos(7500), "Invalid servo ID > 31."),
    (lambda l: l.pos(6, 16384), "Invalid servo position > 16383."),
    (lambda l: l.set_stretch(6, 0), "Invalid stretch, not [1-127]"),
    (lambda l: l.set_speed(6, 128), "Invalid speed, not [1-127]"),
    (lambda l: l.set_current_limit(6, 64), "Invalid current, not [1-63]"),
    (lambda l: l.write(bytes(129)), "ERROR: ics_write: Count exceeds swap buffer.\n"),
    (lambda l: l.trx(bytes(129), 3), "ERROR: ics_trx_timeout: Count exceeds swap buffer.\n"),
]


def test_bad_arguments_get_the_librarys_messages_and_send_nothing(record_file):
    with halvo4.Controller(port=f"sim:record={record_file}") as robot, halvo4.IcsLink() as link:
        sent = record_lines(record_file)
        for call, message in CONTROLLER_REFUSALS:
            with pytest.raises(halvo4.HalvoError) as raised:
                call(robot)
            check_error(raised.value, message, halvo4.ArgumentError)
            assert robot.record.error.decode() == message, "left in the record too"
        for call, message in ICS_REFUSALS:
            with pytest.raises(halvo4.HalvoError) as raised:
                call(link)
            check_error(raised.value, message, halvo4.ArgumentError)
        assert record_lines(record_file) == sent, "nothing went on the line"
        assert robot.get_options() == (0x4D, 0x80), "the link still works"


def test_values_c_cannot_hold_are_refused_before_the_call(record_file):
    with halvo4.Controller(port=f"sim:record={record_file}") as robot, halvo4.IcsLink() as link:
        sent = record_lines(record_file)
        cases = [
            (lambda: link.set_stretch(6, 300), ValueError,
             "stretch: 300 does not fit unsigned char (0 to 255)"),
            (lambda: link.pos(-1, 7500), ValueError,
             "id: -1 does not fit a 32-bit unsigned int (0 to 4294967295)"),
            (lambda: robot.read(2**31), ValueError,
             "count: 2147483648 does not fit a 32-bit int (-2147483648 to 2147483647)"),
            (lambda: robot.set_counter(1, 256), ValueError,
             "value: 256 does not fit unsigned char (0 to 255)"),
            (lambda: robot.send_ics_pos(b"\x01", 7500), ValueError, "mask: 5 bytes, not 1"),
            (lambda: robot.load_asciihex("a" * 513), ValueError,
             "halvo4.Controller.load_asciihex: more than 512 hex digits"),
            (lambda: robot.load_asciihex("0a\x0000"), ValueError, "text: embedded null character"),
            (lambda: robot.read_analog(1.0), TypeError, None),
            (lambda: robot.write("04fe0608"), TypeError, None),
            (lambda: robot.write(4), TypeError, None),
        ]
        for call, kind, message in cases:
            with pytest.raises(kind) as raised:
                call()
            if message is not None:
                assert str(raised.value) == message
        assert record_lines(record_file) == sent, "nothing went on the line"


def test_a_closed_link_refuses_every_call():
    robot = halvo4.Controller(port="sim")
    link = halvo4.IcsLink()
    servo = link.servo(6)
    robot.close()
    link.close()
    assert robot.closed and link.closed
    robot.close()  # closing twice does nothing
    for call, name in [(robot.ack, "Controller"), (lambda: robot.debug, "Controller"),
                       (lambda: robot.record, "Controller"), (servo.hold, "IcsLink"),
                       (lambda: link.trx(b"\xff\x00\x00\x00", 1), "IcsLink")]:
        with pytest.raises(ValueError) as raised:
            call()
        assert str(raised.value) == f"halvo4.{name}: the link is closed"
    assert repr(robot) == "<halvo4.Controller port='sim' closed>"


def test_library_lookup_order(monkeypatch, tmp_path):
    monkeypatch.setenv("HALVO4_LIBRARY", "/opt/x/libhalvo4_COM3.so")
    assert _library.candidates("/given/lib.so") == ["/given/lib.so"], "the explicit path alone"
    assert _library.candidates() == ["/opt/x/libhalvo4_COM3.so"], "then the variable alone"
    monkeypatch.delenv("HALVO4_LIBRARY")
    assert _library.installed_dirs()[0] == os.path.dirname(halvo4.__file__), "the package first"
    assert _library.candidates() == ["libhalvo4_COM3.so.1", "libhalvo4_COM3.so"], \
        "a source tree carries no library: only what exists is tried"
    carried = tmp_path / "halvo4"
    carried.mkdir()
    (carried / "libhalvo4_COM3.so.1").write_bytes(b"")
    monkeypatch.setattr(_library, "package_dir", lambda: str(carried))
    assert _library.candidates() == [str(carried / "libhalvo4_COM3.so.1"),
                                     "libhalvo4_COM3.so.1", "libhalvo4_COM3.so"]
    assert _library.library_names("win32") == ["libhalvo4_COM3.dll", "halvo4_COM3.dll"]


def test_library_not_found_names_what_was_tried(tmp_path):
    broken = tmp_path / "libhalvo4_COM3.so.1"
    broken.write_text("not a library\n" * 10)
    missing = str(tmp_path / "nowhere" / "libhalvo4_COM3.so")
    with pytest.raises(halvo4.LibraryNotFound) as raised:
        _library._try([missing, str(broken), "libhalvo4_COM3_nonexistent.so"])
    message = str(raised.value)
    assert message.startswith("halvo4: cannot load libhalvo4_COM3; tried:\n")
    assert f"  {missing}: no such file\n" in message
    assert f"  {broken}: " in message and "invalid ELF header" in message
    assert "  libhalvo4_COM3_nonexistent.so: " in message
    assert message.endswith("Give its path as library=..., or set HALVO4_LIBRARY.")


def test_one_library_per_process():
    halvo4.load_library()
    assert halvo4.load_library() is halvo4.load_library(os.environ["HALVO4_LIBRARY"])
    with pytest.raises(ValueError) as raised:
        halvo4.load_library("/elsewhere/libhalvo4_COM3.so")
    assert str(raised.value) == (f"halvo4: libhalvo4_COM3 is already loaded from "
                                 f"{os.environ['HALVO4_LIBRARY']}, not /elsewhere/libhalvo4_COM3.so")
