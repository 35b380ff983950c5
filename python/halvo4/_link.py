"""What both link classes share: owning the record and the port share,
checking results, and moving bytes and integers across to C.

Every call that reaches COM3 runs holding the line lock (_line_lock), with
the loading of the swap buffer before it and the reading of its results
and error text after it, so that threads sharing a link see their own.
"""
import ctypes
import operator
import warnings
from typing import Any, Callable, Optional, TypeVar, Union

from . import _port
from ._errors import ArgumentError, HalvoError, library_error
from ._library import load_library
from ._line_lock import LINE_LOCK

BytesLike = Union[bytes, bytearray, memoryview]

_INT32_MAX = 2**31 - 1

LinkT = TypeVar("LinkT", bound="Link")

_acquire = LINE_LOCK.acquire
_release = LINE_LOCK.release


def integer(value: Any, name: str, low: int, high: int, ctype: str) -> int:
    """value as an int that fits the C parameter; a value the C type cannot
    hold is refused here (ArgumentError), since ctypes would silently cut
    it. A value that is no integer raises TypeError."""
    number = operator.index(value)
    if not low <= number <= high:
        raise ArgumentError(f"{name}: {number} does not fit {ctype} ({low} to {high})", 0)
    return number


# The usual case, a plain int in range, is decided first: these run on
# every call.
def u8(value: Any, name: str) -> int:
    """value for an unsigned char parameter (0 to 255)."""
    if value.__class__ is int and 0 <= value <= 0xFF:
        return int(value)
    return integer(value, name, 0, 0xFF, "unsigned char")


def u32(value: Any, name: str) -> int:
    """value for a 32-bit unsigned parameter (0 to 4294967295)."""
    if value.__class__ is int and 0 <= value <= 0xFFFFFFFF:
        return int(value)
    return integer(value, name, 0, 0xFFFFFFFF, "a 32-bit unsigned int")


def i32(value: Any, name: str) -> int:
    """value for a 32-bit signed parameter (-2147483648 to 2147483647)."""
    if value.__class__ is int and -0x80000000 <= value <= _INT32_MAX:
        return int(value)
    return integer(value, name, -0x80000000, _INT32_MAX, "a 32-bit int")


def byte_view(data: Any, name: str) -> memoryview:
    """data (bytes, bytearray, memoryview or another buffer) as bytes."""
    if isinstance(data, str):
        raise TypeError(f"{name}: bytes, not str (bytes.fromhex turns hex text into bytes)")
    try:
        return memoryview(data).cast("B")
    except TypeError:
        raise TypeError(f"{name}: a bytes-like object, not {type(data).__name__}") from None


class Link:
    """Base of Controller and IcsLink: one record, one share of COM3."""

    _family = ""  # "halvo" or "ics": the C calls' prefix
    _record_type: Any = None
    _swap_size = 0

    def __init__(self, port: Optional[str], library: Optional[str], open_name: str,
                 *open_args: int) -> None:
        self._pointer: Any = None  # set once the link is open
        self._device = ""
        self._lib: Any = load_library(library)
        record = self._record_type()
        self._record = record
        self._swap_address = ctypes.addressof(record) + type(record).swap.offset
        pointer = ctypes.pointer(record)
        open_call = getattr(self._lib, open_name)
        close_call = getattr(self._lib, self._family + "_close")
        self._device = _port.open_link(port, lambda: int(open_call(pointer, *open_args)),
                                       lambda: int(close_call(pointer)), self._open_failed)
        self._close_call = close_call
        self._pointer = pointer
        # The transport calls both families have, under the family's prefix.
        self._c_write = getattr(self._lib, self._family + "_write")
        self._c_read = getattr(self._lib, self._family + "_read")
        self._c_read_timeout = getattr(self._lib, self._family + "_read_timeout")
        self._c_purge = getattr(self._lib, self._family + "_purge")

    # ---- life cycle

    def close(self) -> None:
        """Ends the link; COM3 closes when no other link uses it. Closing
        twice does nothing. Waits for a call another thread is making."""
        with LINE_LOCK:
            pointer, self._pointer = self._pointer, None
            if pointer is not None:
                _port.close_link(lambda: int(self._close_call(pointer)))

    @property
    def closed(self) -> bool:
        """True once the link is closed."""
        return self._pointer is None

    @property
    def port(self) -> str:
        """The device COM3 is open on for this link (a serial device, "sim",
        "sim:..." or "replay:FILE")."""
        return self._device

    def __enter__(self: LinkT) -> LinkT:
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def __del__(self) -> None:
        if getattr(self, "_pointer", None) is None:
            return
        try:
            warnings.warn(f"unclosed {self!r}", ResourceWarning, source=self)
            self.close()
        except Exception:  # interpreter shutdown: the port goes with the process
            pass

    def __repr__(self) -> str:
        state = "closed" if self.closed else "open"
        return f"<{self._name()} port={self._device!r} {state}>"

    # ---- the record

    @property
    def record(self) -> Any:
        """The C record itself (swap buffer, error text, debug flag...). Its
        swap buffer and error text change under every call, of any thread."""
        self._ptr()
        return self._record

    @property
    def debug(self) -> bool:
        """The library's debug trace ("send N bytes: ..." and "recv N bytes:
        ..." lines on the C library's standard output); off after opening.
        ValueError on a closed link."""
        self._ptr()
        return bool(self._record.debug != 0)

    @debug.setter
    def debug(self, on: bool) -> None:
        with LINE_LOCK:
            self._ptr()
            self._record.debug = 1 if on else 0

    def set_debug(self, on: bool) -> None:
        """Switches the debug trace on or off (see debug)."""
        self.debug = on

    # ---- transport: bytes in, bytes out, through the record's swap buffer

    def write(self, data: BytesLike) -> int:
        """Sends data and reads back its echo; returns the count sent. The
        whole count goes to C, so the library refuses what its swap buffer
        cannot hold (ArgumentError "Count exceeds swap buffer."), sending
        nothing. PortError when the line fails; TypeError for a str."""
        view = byte_view(data, "data")
        with LINE_LOCK:
            pointer = self._ptr()
            return self._check(self._c_write(pointer, self._load(view)))

    def read(self, count: int) -> bytes:
        """Exactly count bytes (0 to the swap buffer's size, else
        ArgumentError); NoResponse when they do not come in time."""
        count = i32(count, "count")
        with LINE_LOCK:
            pointer = self._ptr()
            return self._received(self._check(self._c_read(pointer, count)))

    def read_timeout(self, count: int, timeout_us: int) -> bytes:
        """Up to count bytes (0 to the swap buffer's size), as many as came
        within timeout_us microseconds (holding the line that long)."""
        count, timeout_us = i32(count, "count"), i32(timeout_us, "timeout_us")
        with LINE_LOCK:
            pointer = self._ptr()
            return self._received(self._check(self._c_read_timeout(pointer, count, timeout_us)))

    def purge(self) -> None:
        """Drops what waits in the port's receive and send queues;
        PortError when the port refuses."""
        self._run(self._c_purge)

    # ---- for the subclasses

    def _name(self) -> str:
        return f"halvo4.{type(self).__name__}"

    def _ptr(self) -> Any:
        pointer = self._pointer
        if pointer is None:
            raise ValueError(f"{self._name()}: the link is closed")
        return pointer

    def _open_failed(self, result: int, device: str, reason: Optional[str],
                     system_error: Optional[int]) -> HalvoError:
        return library_error(self._message(), result, device, reason, system_error)

    def _message(self) -> str:
        return str(self._record.error.decode("utf-8", "replace"))

    def _check(self, result: int) -> int:
        """result, or the record's error raised for a negative one (call
        holding the line lock)."""
        if result < 0:
            raise library_error(self._message(), result, self._device)
        return result

    def _run(self, call: Callable[..., int], *args: Any) -> int:
        """One C call on this link's record, under the line lock. (Most
        calls go through here, so it takes the fewest steps: the lock's
        bound methods cost about half of a with statement.)"""
        _acquire()
        try:
            pointer = self._pointer
            if pointer is None:
                self._ptr()  # raises: the link is closed
            result = call(pointer, *args)
            if result < 0:
                raise library_error(self._message(), result, self._device)
            return result
        finally:
            _release()

    def _exchange(self, call: Callable[..., int], request: Any, *args: Any) -> bytes:
        """A C call that sends request from swap and leaves its reply there."""
        view = byte_view(request, "request")
        with LINE_LOCK:
            pointer = self._ptr()
            return self._received(self._check(call(pointer, self._load(view), *args)))

    def _load(self, view: memoryview) -> int:
        """Puts view at the start of swap; returns the count to send: all of
        it (see write)."""
        ctypes.memmove(self._swap_address, bytes(view[: self._swap_size]),
                       min(view.nbytes, self._swap_size))
        return min(view.nbytes, _INT32_MAX)

    def _received(self, count: int) -> bytes:
        return ctypes.string_at(self._swap_address, min(count, self._swap_size))
