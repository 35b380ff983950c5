"""COM3, shared by every open link of both families.

The controller and the servos sit on one wire, and the C close calls of
either family close the port for both. Links share it instead: the port is
closed when the last open link is closed, never while another one still
uses it. A link opened while the port is open joins it, on the device it
was opened on.
"""
import os
import threading
from typing import Callable, Optional

# Reentrant: garbage collection may close a forgotten link (Link.__del__)
# on a thread that already holds the lock while it opens or closes another.
_lock = threading.RLock()
_open_links = 0
_device: Optional[str] = None  # OSTRELIO_COM3 when the port was opened


def _current_device() -> str:
    return os.environ.get("OSTRELIO_COM3", "")


def open_link(port: Optional[str], open_call: Callable[[], int],
              close_call: Callable[[], int], failed: Callable[[int], Exception]) -> None:
    """Runs the family's open call under the port's rules.

    port, when given, becomes OSTRELIO_COM3 before the port opens; a link
    cannot ask for another device than the one the open port is on. A failed
    open closes the port only when no other link uses it (the C open leaves
    it as far as it got).
    """
    global _open_links, _device
    with _lock:
        if port is not None:
            if _open_links and port != _device:
                raise ValueError(
                    f"halvo4: COM3 is open on {_device!r} for another link; "
                    f"it cannot also be {port!r}"
                )
            os.environ["OSTRELIO_COM3"] = port
        # The new link's share is taken before its open call, so that a link
        # collected meanwhile (see _lock) cannot close the port under it.
        _open_links += 1
        first = _open_links == 1
        try:
            result = open_call()
        except BaseException:
            _give_up_share(close_call)
            raise
        if result < 0:
            error = failed(result)
            _give_up_share(close_call)
            raise error
        if first:
            _device = _current_device()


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
