"""halvo4.Controller: a link to the robot's controller."""
import ctypes
from typing import Optional, Tuple

from ._link import BytesLike, Link, i32, u8, u32
from ._records import HALVO_SWAP_SIZE, HalvoInstance


class Controller(Link):
    """A controller link. Opening runs halvo_init: COM3 opened (or joined)
    at 115200 8E1, the acknowledge exchange and the options read.

    port: sets OSTRELIO_COM3 before the port opens (a serial device, or
    "sim[:OPTION...]" for the simulated robot); None keeps the environment's.
    library: the path of libhalvo4_COM3, when it is not found by itself.
    A failed call raises HalvoError; a call on a closed link, ValueError.
    """

    _family = "halvo"
    _record_type = HalvoInstance
    _swap_size = HALVO_SWAP_SIZE

    def __init__(self, port: Optional[str] = None, *, library: Optional[str] = None) -> None:
        super().__init__(port, library, "halvo_init")

    @classmethod
    def init_custom(cls, a: int, b: int, c: int, d: int, *, port: Optional[str] = None,
                    library: Optional[str] = None) -> "Controller":
        """Opens with halvo_init_custom; the four integers are not used."""
        link = cls.__new__(cls)
        Link.__init__(link, port, library, "halvo_init_custom",
                      i32(a, "a"), i32(b, "b"), i32(c, "c"), i32(d, "d"))
        return link

    def __enter__(self) -> "Controller":
        return self

    # ---- transport (write, read, read_timeout and purge come from Link)

    def trx(self, request: BytesLike, reply_len: int) -> bytes:
        """One exchange; the reply as far as it came (possibly short or empty)."""
        return self._received(self._check(self._lib.halvo_trx(
            self._ptr(), self._load(request), i32(reply_len, "reply_len"))))

    def ack(self) -> None:
        self._check(self._lib.halvo_ack(self._ptr()))

    def get_options(self) -> Tuple[int, int]:
        """Reads the options word; also cached in record.options."""
        self._check(self._lib.halvo_get_options(self._ptr()))
        return self._record.options[0], self._record.options[1]

    # ---- controller memory

    def read_analog(self, port: int) -> int:
        value = ctypes.c_int()
        self._check(self._lib.halvo_read_analog(self._ptr(), ctypes.byref(value),
                                                u32(port, "port")))
        return value.value

    def read_pio(self) -> int:
        value = ctypes.c_uint()
        self._check(self._lib.halvo_read_pio(self._ptr(), ctypes.byref(value)))
        return value.value

    def set_pio_direction(self, direction: int) -> None:
        self._check(self._lib.halvo_set_pio_direction(self._ptr(), u32(direction, "direction")))

    def get_pio_direction(self) -> int:
        value = ctypes.c_uint()
        self._check(self._lib.halvo_get_pio_direction(self._ptr(), ctypes.byref(value)))
        return value.value

    def write_pio(self, value: int) -> None:
        self._check(self._lib.halvo_write_pio(self._ptr(), u32(value, "value")))

    def set_counter(self, counter: int, value: int) -> None:
        self._check(self._lib.halvo_set_counter(self._ptr(), u32(counter, "counter"),
                                                u8(value, "value")))

    def get_counter(self, counter: int) -> int:
        value = ctypes.c_ubyte()
        self._check(self._lib.halvo_get_counter(self._ptr(), ctypes.byref(value),
                                                u32(counter, "counter")))
        return value.value

    def get_servo_data(self, index: int, field: int) -> int:
        return self._check(self._lib.halvo_get_servo_data(self._ptr(), u32(index, "index"),
                                                          u32(field, "field")))

    def get_servo_pos(self, index: int) -> int:
        return self._check(self._lib.halvo_get_servo_pos(self._ptr(), u32(index, "index")))

    def get_servo_id(self, index: int) -> int:
        return self._check(self._lib.halvo_get_servo_id(self._ptr(), u32(index, "index")))

    def get_servo_setpos(self, index: int) -> int:
        return self._check(self._lib.halvo_get_servo_setpos(self._ptr(), u32(index, "index")))

    def get_servo_trim(self, index: int) -> int:
        return self._check(self._lib.halvo_get_servo_trim(self._ptr(), u32(index, "index")))

    # ---- motions and remote

    def play_motion(self, motion: int, timeout_us: int) -> None:
        """Returns once the motion has ended or timeout_us has run out."""
        self._check(self._lib.halvo_play_motion(self._ptr(), u32(motion, "motion"),
                                                i32(timeout_us, "timeout_us")))

    def stop_motion(self) -> None:
        self._check(self._lib.halvo_stop_motion(self._ptr()))

    def krc3_buttons(self, buttons: int, data1: int, data2: int, data3: int,
                     data4: int) -> None:
        self._check(self._lib.halvo_krc3_buttons(
            self._ptr(), u32(buttons, "buttons"), u8(data1, "data1"), u8(data2, "data2"),
            u8(data3, "data3"), u8(data4, "data4")))

    def send_ics_pos(self, mask: BytesLike, pos: int) -> None:
        """mask: 5 bytes, mask[0] bit 0 is servo 0 ... mask[4] bit 7 servo 39."""
        mask_bytes = memoryview(mask).cast("B").tobytes()
        if len(mask_bytes) != 5:
            raise ValueError(f"mask: 5 bytes, not {len(mask_bytes)}")
        self._check(self._lib.halvo_send_ics_pos(
            self._ptr(), (ctypes.c_ubyte * 5).from_buffer_copy(mask_bytes), u32(pos, "pos")))

    # ---- packet utilities on the swap buffer (no I/O)

    def verify_checksum(self, n: int) -> bool:
        """Whether swap[n] is the 8-bit sum of swap[0..n); after trx, n is
        len(reply) - 1."""
        return self._lib.halvo_verify_checksum(self._ptr(), i32(n, "n")) == 0

    def load_asciihex(self, text: str) -> bytes:
        """Loads swap from hex text; the bytes of its complete digit pairs (a
        trailing odd digit stays in swap after them). More than 512 digits:
        ValueError, swap left as it was."""
        if "\0" in text:
            raise ValueError("text: embedded null character")
        pairs = self._lib.halvo_load_asciihex(self._ptr(), text.encode("utf-8"))
        if pairs < 0:
            raise ValueError("halvo4.Controller.load_asciihex: more than 512 hex digits")
        return self._received(pairs)
