"""What both link classes share: owning the record and the port share,
checking results, and moving bytes and integers across to C."""
import ctypes
import operator
from typing import Any, Optional, Union

from . import _port
from ._errors import HalvoError
from ._library import load_library

BytesLike = Union[bytes, bytearray, memoryview]

_INT32_MAX = 2**31 - 1


def integer(value: Any, name: str, low: int, high: int, ctype: str) -> int:
    """value as an int that fits the C parameter; a value the C type cannot
    hold is refused here, since ctypes would silently cut it."""
    number = operator.index(value)
    if not low <= number <= high:
        raise ValueError(f"{name}: {number} does not fit {ctype} ({low} to {high})")
    return number


# The usual case, a plain int in range, is decided first: these run on
# every call.
def u8(value: Any, name: str) -> int:
    if value.__class__ is int and 0 <= value <= 0xFF:
        return value
    return integer(value, name, 0, 0xFF, "unsigned char")


def u32(value: Any, name: str) -> int:
    if value.__class__ is int and 0 <= value <= 0xFFFFFFFF:
        return value
    return integer(value, name, 0, 0xFFFFFFFF, "a 32-bit unsigned int")


def i32(value: Any, name: str) -> int:
    if value.__class__ is int and -0x80000000 <= value <= _INT32_MAX:
        return value
    return integer(value, name, -0x80000000, _INT32_MAX, "a 32-bit int")


class Link:
    """Base of Controller and IcsLink: one record, one share of COM3."""

    _family = ""  # "halvo" or "ics": the C calls' prefix
    _record_type: Any = None
    _swap_size = 0

    def __init__(self, port: Optional[str], library: Optional[str], open_name: str,
                 *open_args: int) -> None:
        self._pointer: Any = None  # set once the link is open
        self._lib = load_library(library)
        record = self._record_type()
        self._record = record
        self._swap_address = ctypes.addressof(record) + type(record).swap.offset
        pointer = ctypes.pointer(record)
        open_call = getattr(self._lib, open_name)
        close_call = getattr(self._lib, self._family + "_close")
        _port.open_link(port, lambda: open_call(pointer, *open_args),
                        lambda: close_call(pointer), self._error)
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
        twice does nothing."""
        pointer, self._pointer = self._pointer, None
        if pointer is not None:
            _port.close_link(lambda: self._close_call(pointer))

    @property
    def closed(self) -> bool:
        return self._pointer is None

    def __enter__(self) -> "Link":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:  # interpreter shutdown: the port goes with the process
            pass

    def __repr__(self) -> str:
        return f"<{self._name()} {'closed' if self.closed else 'open'}>"

    # ---- the record

    @property
    def record(self) -> Any:
        """The C record itself (swap buffer, error text, debug flag...)."""
        self._ptr()
        return self._record

    @property
    def debug(self) -> bool:
        """The library's debug trace ("send N bytes: ..." and "recv N bytes:
        ..." lines on the C library's standard output); off after opening."""
        self._ptr()
        return self._record.debug != 0

    @debug.setter
    def debug(self, on: bool) -> None:
        self._ptr()
        self._record.debug = 1 if on else 0

    def set_debug(self, on: bool) -> None:
        self.debug = on

    # ---- transport: bytes in, bytes out, through the record's swap buffer

    def write(self, data: BytesLike) -> int:
        """Sends data and reads back its echo; the count sent. The whole
        count goes to C, so the library refuses what its swap cannot hold,
        with its own message, sending nothing."""
        return self._check(self._c_write(self._ptr(), self._load(data)))

    def read(self, count: int) -> bytes:
        """Exactly count bytes."""
        return self._received(self._check(self._c_read(self._ptr(), i32(count, "count"))))

    def read_timeout(self, count: int, timeout_us: int) -> bytes:
        """Up to count bytes, as many as came within timeout_us."""
        return self._received(self._check(self._c_read_timeout(
            self._ptr(), i32(count, "count"), i32(timeout_us, "timeout_us"))))

    def purge(self) -> None:
        self._check(self._c_purge(self._ptr()))

    # ---- for the subclasses

    def _name(self) -> str:
        return f"halvo4.{type(self).__name__}"

    def _ptr(self) -> Any:
        pointer = self._pointer
        if pointer is None:
            raise ValueError(f"{self._name()}: the link is closed")
        return pointer

    def _error(self, result: int) -> HalvoError:
        return HalvoError(self._record.error.decode("utf-8", "replace"), result)

    def _check(self, result: int) -> int:
        if result < 0:
            raise self._error(result)
        return result

    def _load(self, data: BytesLike) -> int:
        """Puts data at the start of swap; returns the count to send: all of
        it (see write)."""
        view = memoryview(data).cast("B")
        ctypes.memmove(self._swap_address, bytes(view[: self._swap_size]),
                       min(view.nbytes, self._swap_size))
        return min(view.nbytes, _INT32_MAX)

    def _received(self, count: int) -> bytes:
        return ctypes.string_at(self._swap_address, min(count, self._swap_size))
