"""The board library's own calls: the line chosen by value
(ostrelio_select.h): the selection for the process, the default, the kind
of a name; the kind of failure a message of the library means
(ostrelio_failure.h); and its notes (ostrelio_note.h): where they go, and
the calling thread's last failure. They are libOstrelIO's, not board calls:
port= needs our board library beside libhalvo4_COM3.

Nothing here sets the environment, which is unsafe while other threads
read it; OSTRELIO_COM3 is read by the board library alone.
"""
import ctypes
import os
import sys
from ctypes import POINTER, c_char_p, c_int, c_size_t, c_void_p
from typing import Any, Callable, Optional, Tuple

from . import _library

KIND_NONE = 0  # OLINE_KIND_NONE: a name of no line ("")

# oline_note_handler: (context, OLINE_NOTE_* kind, system error, text).
NOTE_HANDLER = ctypes.CFUNCTYPE(None, c_void_p, c_int, c_int, c_char_p)

_calls: Optional[ctypes.CDLL] = None


def board() -> ctypes.CDLL:
    """libOstrelIO, with the prototypes of its line calls."""
    global _calls
    if _calls is not None:
        return _calls
    lib = _library.load_library()
    if sys.platform in ("win32", "cygwin"):
        # Windows looks a name up in one DLL only; the board library is
        # loaded already, as libhalvo4_COM3's import.
        lib = ctypes.CDLL("OstrelIO.dll")
    try:
        lib.oline_select.argtypes = [c_char_p]
        lib.oline_select.restype = c_int
        lib.oline_selected.argtypes = [c_char_p, c_size_t]
        lib.oline_selected.restype = c_int
        lib.oline_chosen.argtypes = [c_char_p, c_size_t]
        lib.oline_chosen.restype = c_size_t
        lib.oline_default.argtypes = []
        lib.oline_default.restype = c_char_p
        lib.oline_name_kind.argtypes = [c_char_p]
        lib.oline_name_kind.restype = c_int
        lib.oline_failure_kind.argtypes = [c_char_p]
        lib.oline_failure_kind.restype = c_int
        lib.oline_set_note_handler.argtypes = [NOTE_HANDLER, c_void_p]
        lib.oline_set_note_handler.restype = None
        lib.oline_last_note.argtypes = [c_char_p, c_size_t, POINTER(c_int)]
        lib.oline_last_note.restype = c_size_t
        lib.oline_clear_note.argtypes = []
        lib.oline_clear_note.restype = None
    except AttributeError:
        raise _library.LibraryNotFound(
            f"halvo4: the board library of {_library.loaded_from()} is not libOstrelIO: "
            "it cannot choose the line by value (oline_select)") from None
    _calls = lib
    # Its notes go to Python's logging from now on.
    from . import _board_note
    _board_note.install()
    return lib


def _text(call: Callable[..., Any]) -> Optional[str]:
    n = int(call(None, 0))
    if n < 0:
        return None
    out = ctypes.create_string_buffer(n + 1)
    call(out, n + 1)
    return os.fsdecode(out.value)


def select(name: Optional[str]) -> bool:
    """Chooses the line the next opening reaches (None: OSTRELIO_COM3, else
    the default); False for a name of no line."""
    return bool(board().oline_select(None if name is None else os.fsencode(name)) == 1)


def selected() -> Optional[str]:
    """The line selected by value; None when none is."""
    return _text(board().oline_selected)


def chosen() -> str:
    """The line the next opening reaches."""
    return _text(board().oline_chosen) or ""


def default() -> str:
    """The platform's default line (/dev/ttyS2, COM3)."""
    return os.fsdecode(board().oline_default())


def kind(name: str) -> int:
    """The board library's OLINE_KIND_* of a name (KIND_NONE: no line)."""
    return int(board().oline_name_kind(os.fsencode(name)))


def failure_kind(message: str) -> int:
    """The board library's OLINE_FAILURE_* of one of the library's messages
    (0: not one of them)."""
    return int(board().oline_failure_kind(message.encode("utf-8", "replace")))


def set_note_handler(handler: Optional[Any]) -> None:
    """Sends the board library's notes to handler (a NOTE_HANDLER the
    caller keeps alive); None sends them to stderr again."""
    # A null function pointer stands for NULL.
    none = ctypes.cast(0, NOTE_HANDLER)
    board().oline_set_note_handler(handler if handler is not None else none, None)


def clear_note() -> None:
    """Forgets the calling thread's last note."""
    board().oline_clear_note()


def last_note() -> Tuple[Optional[str], Optional[int]]:
    """The calling thread's last failure note: its reason (without
    "ostrelio: " and the device) and the system's error code; (None, None)
    when there is none, None for a code of 0."""
    lib = board()
    code = c_int(0)
    n = int(lib.oline_last_note(None, 0, ctypes.byref(code)))
    if n == 0:
        return None, None
    out = ctypes.create_string_buffer(n + 1)
    lib.oline_last_note(out, n + 1, ctypes.byref(code))
    return out.value.decode("utf-8", "replace"), (code.value or None)
