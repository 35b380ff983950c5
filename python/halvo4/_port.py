"""COM3, shared by every open link of both families.

The controller and the servos sit on one wire, and the C close calls of
either family close the port for both. Links share it instead: the port is
closed when the last open link is closed, never while another one still
uses it. A link opened while the port is open joins it, on the device it
was opened on.

port= chooses the device for one opening only: OSTRELIO_COM3, which the
board layer reads while COM3 opens, is set for the open call and put back
as it was right after, whether the open worked or not.
"""
import os
import sys
from typing import Callable, Optional, Tuple

from . import _board_note
from ._line_lock import LINE_LOCK

# The line lock (reentrant: garbage collection may close a forgotten link,
# Link.__del__, on a thread that already holds it while it opens or closes
# another).
_lock = LINE_LOCK
_open_links = 0
_device: Optional[str] = None  # the device the open port is on

Failed = Callable[[int, str, Optional[str]], BaseException]


def default_device() -> str:
    """The device the board layer opens when OSTRELIO_COM3 is unset or empty."""
    return "COM3" if sys.platform in ("win32", "cygwin") else "/dev/ttyS2"


def device_for(port: Optional[str]) -> str:
    """The device an opening with port= (None: the environment's) reaches."""
    chosen = port if port is not None else os.environ.get("OSTRELIO_COM3", "")
    return chosen or default_device()


def current_device() -> Optional[str]:
    """The device the open port is on; None while COM3 is closed."""
    return _device


def open_link(port: Optional[str], open_call: Callable[[], int],
              close_call: Callable[[], int], failed: Failed) -> str:
    """Runs the family's open call under the port's rules; returns the
    device the link is on.

    A link cannot ask for another device than the one the open port is on
    (ArgumentError). A failed open raises failed(result, device, the board
    layer's reason) and closes the port only when no other link uses it
    (the C open leaves it as far as it got).
    """
    global _open_links, _device
    from ._errors import ArgumentError
    if port == "":
        # As `halvo --port ""` is refused: an empty name is no device, and
        # the board layer would open its default instead.
        raise ArgumentError("halvo4: port='' names no device (port=None opens the default)", 0)
    with _lock:
        device = device_for(port) if _open_links == 0 else (_device or "")
        if port is not None and _open_links and device_for(port) != _device:
            raise ArgumentError(
                f"halvo4: COM3 is open on {_device!r} for another link; "
                f"it cannot also be {port!r}", 0)
        # The new link's share is taken before its open call, so that a link
        # collected meanwhile (see _lock) cannot close the port under it.
        _open_links += 1
        first = _open_links == 1
        try:
            result, note = _open_on(port, open_call)
        except BaseException:
            _give_up_share(close_call)
            raise
        if result < 0:
            error = failed(result, device, _board_note.reason(note, device))
            _give_up_share(close_call)
            raise error
        if first:
            _device = device
        return device


def _open_on(port: Optional[str], open_call: Callable[[], int]) -> Tuple[int, str]:
    """open_call()'s result and the board layer's notes, OSTRELIO_COM3 set
    to port (when given) for the call alone."""
    if port is None:
        return _board_note.run_catching_stderr(open_call)
    saved = os.environ.get("OSTRELIO_COM3")
    os.environ["OSTRELIO_COM3"] = port
    try:
        return _board_note.run_catching_stderr(open_call)
    finally:
        if saved is None:
            del os.environ["OSTRELIO_COM3"]
        else:
            os.environ["OSTRELIO_COM3"] = saved


def close_link(close_call: Callable[[], int]) -> None:
    """Gives up one link's share of the port; the last one closes it."""
    with _lock:
        _give_up_share(close_call)


def _give_up_share(close_call: Callable[[], int]) -> None:
    global _open_links, _device
    _open_links -= 1
    if _open_links == 0:
        _device = None
        close_call()


def open_links() -> int:
    """How many links hold the port now."""
    return _open_links
