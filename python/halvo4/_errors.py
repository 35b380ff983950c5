"""The exceptions failed calls raise, by kind.

HalvoError keeps the library's text exactly (.message) and the call's
result (.code); the subclasses say what kind of failure it was, so that a
program can catch one kind:

  ArgumentError  an argument the library (or, before the call, this
                 package) refused; also a ValueError
  PortError      COM3 could not be opened or the line failed; also an
                 OSError, with the device and the board layer's reason
  NoResponse     the robot (controller or servo) did not answer as the
                 protocol wants: nothing, too little, or the wrong reply

All of them survive pickle and copy (errors coming back from
multiprocessing workers).
"""
import sys
from typing import Any, Dict, Optional, Tuple, Type


class HalvoError(Exception):
    """A call of libhalvo4_COM3 failed.

    message: the library's text exactly as it left it in the record
             (transport messages end with a newline);
    code:    the call's negative result (0 when this package refused the
             call before it reached the library).
    str() gives the message without that trailing newline.
    """

    def __init__(self, message: str, code: int) -> None:
        super().__init__(message[:-1] if message.endswith("\n") else message)
        self.message = message
        self.code = code

    def __reduce__(self) -> Tuple[Any, ...]:
        return (type(self), (self.message, self.code))

    def __repr__(self) -> str:
        return f"{type(self).__name__}({self.message!r}, {self.code})"


class ArgumentError(HalvoError, ValueError):
    """An argument was refused: out of the range the library accepts (its
    own message, e.g. "Invalid analog port number"), or one the C parameter
    cannot hold (refused here, code 0, before anything is sent)."""


class NoResponse(HalvoError):
    """The robot did not answer as it should: no reply, a short one, or one
    of the wrong shape ("Invalid ACK byte from robot.", "No response from
    servo.")."""


class PortError(HalvoError, OSError):
    """COM3 could not be opened, or the line failed under a call.

    device: the device COM3 was (to be) opened on (OSTRELIO_COM3, or the
            platform's default);
    reason: what the board layer noted about it ("cannot open: No such
            file or directory"), or None when it noted nothing;
    system_error: the system's error code behind the reason, as the board
            layer gave it (errno; on Windows GetLastError's code), or None;
    errno, strerror, filename: as for any OSError (errno the system's
            errno, on Windows the one Python maps the Windows code to, with
            the code itself in winerror; filename is the device).
    """

    def __init__(self, message: str, code: int, device: str = "",
                 reason: Optional[str] = None, system_error: Optional[int] = None) -> None:
        HalvoError.__init__(self, message, code)
        self.device = device
        self.reason = reason
        self.system_error = system_error
        self.filename = device
        # None where there is none, as OSError itself has (its stubs say
        # int and str).
        setattr(self, "strerror", reason)
        setattr(self, "errno", _errno_of(system_error))
        if sys.platform == "win32":
            setattr(self, "winerror", system_error)

    def __reduce__(self) -> Tuple[Any, ...]:
        return (type(self),
                (self.message, self.code, self.device, self.reason, self.system_error))

    def __str__(self) -> str:
        text = self.message.rstrip("\n")
        if self.reason:
            return f"{self.device}: {self.reason} ({text})"
        return f"{self.device}: {text}"

    def __repr__(self) -> str:
        return (f"PortError({self.message!r}, {self.code}, {self.device!r}, "
                f"{self.reason!r}, {self.system_error!r})")


def _errno_of(system_error: Optional[int]) -> Optional[int]:
    """The errno of the board layer's code: itself, or on Windows the errno
    Python's own OSError maps the Windows code to."""
    if not system_error:
        return None
    if sys.platform == "win32":
        mapped = OSError(None, "", None, system_error).errno
        return int(mapped) if mapped is not None else None
    return system_error


# OLINE_FAILURE_* (ostrelio_failure.h): the board library's one table of
# the library's messages by kind.
_BY_FAILURE: Dict[int, Type[HalvoError]] = {
    1: ArgumentError,  # a value the call refused
    2: PortError,  # COM3 could not be opened
    3: NoResponse,  # nothing came back
    4: NoResponse,  # a damaged reply
    5: PortError,  # the open line failed
}


def kind_of(message: str) -> Type[HalvoError]:
    """The exception class for one of the library's messages."""
    from . import _board_line
    return _BY_FAILURE.get(_board_line.failure_kind(message), HalvoError)


def library_error(message: str, code: int, device: str,
                  reason: Optional[str] = None,
                  system_error: Optional[int] = None) -> HalvoError:
    """The exception for a failed call: its kind from the message; a
    PortError with the board layer's reason, given or else the calling
    thread's last note (taken, so that no later error gets it too)."""
    from . import _board_note
    kind = kind_of(message)
    if reason is None:
        reason, system_error = _board_note.taken()
    if kind is PortError:
        return PortError(message, code, device, reason, system_error)
    return kind(message, code)
