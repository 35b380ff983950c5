"""Failures by kind: the class each one raises, what the layer adds (the
device, the board layer's reason), pickling and copying, the environment
left as it was after port=, and every public member documented."""
import copy
import inspect
import os
import pickle

import pytest

import halvo4
from halvo4 import _port

from conftest import record_lines, run_python

MISSING = "/dev/ttyUSB-halvo4-test-missing"


@pytest.mark.parametrize("opening", [halvo4.Controller, halvo4.IcsLink])
def test_a_missing_device_is_a_port_error_with_the_device_and_the_reason(opening, capfd, caplog):
    with pytest.raises(halvo4.PortError) as raised:
        opening(port=MISSING)
    error = raised.value
    call = "halvo_init_custom" if opening is halvo4.Controller else "ics_init"
    assert error.message == f"ERROR: {call}: Initial COM3 failed.\n", "the library's text"
    assert error.code == -1
    assert error.device == error.filename == MISSING
    assert error.reason == "cannot open: No such file or directory"
    assert error.errno == 2 and error.strerror == error.reason
    assert str(error) == (f"{MISSING}: cannot open: No such file or directory "
                          f"(ERROR: {call}: Initial COM3 failed.)")
    assert isinstance(error, OSError) and isinstance(error, halvo4.HalvoError)
    # The board layer's note reaches the package's logger, once, and not
    # stderr besides (test_notes.py: stderr when nothing logs).
    assert [r.getMessage() for r in caplog.records if r.name == "halvo4"] == \
        [f"ostrelio: {MISSING}: cannot open: No such file or directory"]
    assert f"ostrelio: {MISSING}" not in capfd.readouterr().err
    assert _port.open_links() == 0


@pytest.mark.parametrize("port", ["sim", MISSING, "sim:silent"])
def test_port_leaves_the_environment_as_it_was(port, monkeypatch):
    for before in (None, "sim:servos="):
        if before is None:
            monkeypatch.delenv("OSTRELIO_COM3", raising=False)
        else:
            monkeypatch.setenv("OSTRELIO_COM3", before)
        try:
            halvo4.Controller(port=port).close()
        except halvo4.HalvoError:
            pass
        assert os.environ.get("OSTRELIO_COM3") == before


@pytest.mark.parametrize("port", ["sim", MISSING])
def test_port_is_chosen_by_value_never_through_the_environment(port, monkeypatch):
    """Another thread may read the environment while a link opens: port=
    reaches the board layer as a value, and the environment stays as it was
    during the call too; a selection made before is put back."""
    from halvo4 import _board_line, _board_note
    seen = []
    catching = _board_note.run_noting

    def watching(call):
        seen.append((os.environ.get("OSTRELIO_COM3"), _board_line.chosen()))
        return catching(call)

    monkeypatch.setattr(_board_note, "run_noting", watching)
    for before in (None, "sim:servos="):
        seen.clear()
        assert _board_line.select(before)
        try:
            halvo4.Controller(port=port).close()
        except halvo4.HalvoError:
            pass
        assert seen == [(None, port)]
        assert _board_line.selected() == before
    _board_line.select(None)


KINDS = [
    ("Invalid analog port number", halvo4.ArgumentError),
    ("ERROR: ics_read: Count exceeds swap buffer.\n", halvo4.ArgumentError),
    ("ERROR: ics_init: Initial COM3 failed.\n", halvo4.PortError),
    ("ERROR: halvo_write: Clear loopback failed.\n", halvo4.PortError),
    # The line failed under the read (it hung up before the reply).
    ("ERROR: halvo_read_timeout: Read from COM3 failed.\n", halvo4.PortError),
    ("No response from servo.", halvo4.NoResponse),
    ("Incomplete response from servo.", halvo4.NoResponse),
    ("Bad response trying to call the motion.", halvo4.NoResponse),
    # Not the library's: the kind is the table's, never a guess from the words.
    ("Invalid something", halvo4.HalvoError),
    ("No response", halvo4.HalvoError),
]


@pytest.mark.parametrize("message,kind", KINDS)
def test_each_message_has_the_kind_of_the_board_librarys_table(message, kind):
    from halvo4 import _errors
    assert _errors.kind_of(message) is kind


def test_subprocesses_do_not_inherit_port():
    result = run_python("import os, subprocess, sys, halvo4\n"
                        "with halvo4.Controller(port='sim'):\n"
                        "    print(os.environ.get('OSTRELIO_COM3'))\n"
                        "    subprocess.run([sys.executable, '-c',\n"
                        "        'import os; print(os.environ.get(\"OSTRELIO_COM3\"))'])\n")
    assert result.returncode == 0, result.stderr
    assert result.stdout == "None\nNone\n"


EXCEPTIONS = [
    halvo4.HalvoError("Invalid something", -1),
    halvo4.ArgumentError("Invalid analog port number", -1),
    halvo4.ArgumentError("stretch: 300 does not fit unsigned char (0 to 255)", 0),
    halvo4.NoResponse("No response from servo.", -1),
    halvo4.PortError("ERROR: ics_init: Initial COM3 failed.\n", -1, MISSING,
                     "cannot open: No such file or directory", 2),
    halvo4.PortError("ERROR: halvo_write: Clear loopback failed.\n", -1, "sim"),
]


@pytest.mark.parametrize("error", EXCEPTIONS, ids=lambda e: type(e).__name__)
@pytest.mark.parametrize("duplicate", [lambda e: pickle.loads(pickle.dumps(e)), copy.copy,
                                       copy.deepcopy], ids=["pickle", "copy", "deepcopy"])
def test_exceptions_survive_pickle_and_copy(error, duplicate):
    again = duplicate(error)
    assert type(again) is type(error)
    assert (again.message, again.code, str(again), repr(again)) == \
        (error.message, error.code, str(error), repr(error))
    if isinstance(error, halvo4.PortError):
        assert (again.device, again.reason, again.errno, again.system_error) == \
            (error.device, error.reason, error.errno, error.system_error)


BAD_ARGUMENTS = [
    # (call, class, message)
    (lambda r, l: r.read_analog(11), halvo4.ArgumentError, "Invalid analog port number"),
    (lambda r, l: l.set_speed(6, 0), halvo4.ArgumentError, "Invalid speed, not [1-127]"),
    (lambda r, l: l.pos(6, 16384), halvo4.ArgumentError, "Invalid servo position > 16383."),
    (lambda r, l: r.write(bytes(257)), halvo4.ArgumentError,
     "ERROR: halvo_write: Count exceeds swap buffer.\n"),
    (lambda r, l: l.set_stretch(6, 300), halvo4.ArgumentError,
     "stretch: 300 does not fit unsigned char (0 to 255)"),
    (lambda r, l: r.play_motion(halvo4.LAST_MOTION + 1, 0), halvo4.ArgumentError,
     "motion: 3449 is beyond the last motion, 3448 (its address would not fit in 24 bits)"),
    (lambda r, l: r.play_motion(65536, 0), halvo4.ArgumentError,
     "motion: 65536 is beyond the last motion, 3448 (its address would not fit in 24 bits)"),
    (lambda r, l: r.send_ics_pos(b"\x01", 7500), halvo4.ArgumentError, "mask: 5 bytes, not 1"),
    (lambda r, l: r.load_asciihex(None), TypeError,
     "text: hex digits as str or bytes, not NoneType"),
    (lambda r, l: r.load_asciihex("0a\x0000"), halvo4.ArgumentError,
     "text: embedded null character"),
    (lambda r, l: r.write("04fe0608"), TypeError,
     "data: bytes, not str (bytes.fromhex turns hex text into bytes)"),
    (lambda r, l: r.trx(4, 4), TypeError, "request: a bytes-like object, not int"),
    (lambda r, l: r.read_analog(1.0), TypeError,
     "'float' object cannot be interpreted as an integer"),
]


def test_bad_arguments_raise_their_class_with_their_message_and_send_nothing(record_file):
    with halvo4.Controller(port=f"sim:record={record_file}") as robot, halvo4.IcsLink() as line:
        sent = record_lines(record_file)
        for call, kind, message in BAD_ARGUMENTS:
            with pytest.raises(Exception) as raised:
                call(robot, line)
            assert type(raised.value) is kind, message
            text = raised.value.message if kind is halvo4.ArgumentError else str(raised.value)
            assert text == message
            if kind is halvo4.ArgumentError:
                assert isinstance(raised.value, ValueError)
        assert record_lines(record_file) == sent, "nothing went on the line"
        assert robot.load_asciihex(b"04fe0608") == bytes.fromhex("04fe0608"), "bytes are hex too"


def test_a_library_without_the_calls_is_library_not_found(tmp_path):
    import ctypes.util
    other = ctypes.util.find_library("m") or "libm.so.6"
    result = run_python("import halvo4\n"
                        "try:\n"
                        "    halvo4.load_library()\n"
                        "except halvo4.LibraryNotFound as error:\n"
                        "    print(error)\n", env={"HALVO4_LIBRARY": other})
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith(f"halvo4: {other} is not libhalvo4_COM3 1.x: it has no ")


def test_every_public_member_has_a_docstring():
    undocumented = []
    for name in halvo4.__all__:
        item = getattr(halvo4, name)
        if inspect.isclass(item):
            if not inspect.getdoc(item):
                undocumented.append(name)
            # Its own members and those it inherits from the package's
            # classes (Link's close, write, read...).
            for klass in item.__mro__:
                if not klass.__module__.startswith("halvo4"):
                    continue
                for member, value in vars(klass).items():
                    public = not member.startswith("_")
                    if public and (callable(value) or isinstance(value, (property, classmethod))) \
                            and not inspect.getdoc(value):
                        undocumented.append(f"{name}.{member}")
        elif callable(item) and not inspect.getdoc(item):
            undocumented.append(name)
    assert sorted(set(undocumented)) == []
    assert "0 to 10" in inspect.getdoc(halvo4.Controller.read_analog)
    assert "ArgumentError" in inspect.getdoc(halvo4.Controller.read_analog)
