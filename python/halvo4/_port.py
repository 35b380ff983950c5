"""COM3, shared by every open link of both families.

The controller and the servos sit on one wire, and the C close calls of
either family close the port for both. Links share it instead: the port is
closed when the last open link is closed, never while another one still
uses it. A link opened while the port is open joins it, on the device it
was opened on.

port= chooses the device for one opening only: the board library's line
is selected by value for the open call and the old selection put back
right after, whether the open worked or not (never the environment, which
other threads may be reading).
"""
from typing import Callable, Optional, Tuple

from . import _board_line, _board_note
from ._line_lock import LINE_LOCK

# The line lock (reentrant: garbage collection may close a forgotten link,
# Link.__del__, on a thread that already holds it while it opens or closes
# another).
_lock = LINE_LOCK
_open_links = 0
_device: Optional[str] = None  # the device the open port is on

# failed(result, device, the board layer's reason, its system error code)
Failed = Callable[[int, str, Optional[str], Optional[int]], BaseException]


def default_device() -> str:
    """The device the board layer opens when no line is chosen."""
    return _board_line.default()


def device_for(port: Optional[str]) -> str:
    """The device an opening with port= (None: the board layer's choice)
    reaches."""
    return port if port is not None else _board_line.chosen()


def current_device() -> Optional[str]:
    """The device the open port is on; None while COM3 is closed."""
    return _device


def open_link(port: Optional[str], open_call: Callable[[], int],
              close_call: Callable[[], int], failed: Failed) -> str:
    """Runs the family's open call under the port's rules; returns the
    device the link is on.

    A link cannot ask for another device than the one the open port is on
    (ArgumentError). A failed open raises failed(result, device, the board
    layer's reason and error code) and closes the port only when no other link uses it
    (the C open leaves it as far as it got).
    """
    global _open_links, _device
    from ._errors import ArgumentError
    if port is not None and _board_line.kind(port) == _board_line.KIND_NONE:
        # As `halvo --port ""` is refused: an empty name is no device.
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
            result, reason, system_error = _open_on(port, open_call)
        except BaseException:
            _give_up_share(close_call)
            raise
        if result < 0:
            error = failed(result, device, reason, system_error)
            _give_up_share(close_call)
            raise error
        if first:
            _device = device
        return device


def _open_on(port: Optional[str],
             open_call: Callable[[], int]) -> Tuple[int, Optional[str], Optional[int]]:
    """open_call()'s result and the board layer's reason and error code for
    its failure, the line selected as port (when given) for the call alone."""
    if port is None:
        return _board_note.run_noting(open_call)
    saved = _board_line.selected()
    _board_line.select(port)
    try:
        return _board_note.run_noting(open_call)
    finally:
        _board_line.select(saved)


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
