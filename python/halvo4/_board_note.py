"""The board layer's notes: to Python's logging, and into the errors.

libOstrelIO says why a call failed in a note ("ostrelio: /dev/ttyUSB0:
cannot open: No such file or directory"); the library's own message says
just "Initial COM3 failed.". Once the package has loaded the board library,
(_board_line), every note goes to the logger "halvo4" (a failure as ERROR, what may fix
it and warnings as WARNING), on the thread whose call made it, so the
program's logging decides where notes go; a program that configured no
logging sees them on stderr, as logging shows warnings by default.

A failed call's reason and system error come from the board library's
note call (the calling thread's last failure), as values: nothing is read
back from stderr's text.
"""
import atexit
import logging
import threading
from typing import Any, Callable, Optional, Tuple

from . import _board_line

LOGGER = logging.getLogger("halvo4")

# OLINE_NOTE_*: a failure, advice on it, a warning.
_LEVELS = {1: logging.ERROR, 2: logging.WARNING, 3: logging.WARNING}

_lock = threading.Lock()
_handler: Optional[Any] = None  # the NOTE_HANDLER the board library calls, kept alive


def _log(_context: Any, kind: int, error: int, text: Optional[bytes]) -> None:
    # Nothing may leave a ctypes callback: the board library is C.
    try:
        LOGGER.log(_LEVELS.get(kind, logging.WARNING), "%s",
                   (text or b"").decode("utf-8", "replace"),
                   extra={"note_kind": kind, "system_error": error or None})
    except Exception:  # pylint: disable=broad-except
        pass


def install() -> None:
    """Routes the board library's notes to the "halvo4" logger, once."""
    global _handler
    with _lock:
        if _handler is not None:
            return
        handler = _board_line.NOTE_HANDLER(_log)
        _board_line.set_note_handler(handler)
        _handler = handler
        # Notes made while the interpreter shuts down go to stderr.
        atexit.register(_board_line.set_note_handler, None)


def taken() -> Tuple[Optional[str], Optional[int]]:
    """The calling thread's last failure note (reason, errno), forgotten as
    it is taken so that a later failure never gets it."""
    reason, error = _board_line.last_note()
    if reason is not None:
        _board_line.clear_note()
    return reason, error


def run_noting(call: Callable[[], int]) -> Tuple[int, Optional[str], Optional[int]]:
    """call()'s result and, when it failed, the reason and errno the board
    layer noted for it."""
    _board_line.clear_note()
    result = call()
    if result >= 0:
        return result, None, None
    reason, error = taken()
    return result, reason, error
