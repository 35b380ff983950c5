"""halvo4.Controller: a link to the robot's controller."""
import ctypes
from typing import Optional, Tuple, Union

from ._errors import ArgumentError
from ._line_lock import LINE_LOCK
from ._link import BytesLike, Link, byte_view, i32, u8, u32
from ._records import HALVO_SWAP_SIZE, HalvoInstance

# A motion is called by its address in the controller's memory, motion *
# 0x1300 + 0x0BB8, sent in 3 bytes: higher numbers would wrap onto others.
LAST_MOTION = (0xFFFFFF - 0x0BB8) // 0x1300


class Controller(Link):
    """A controller link. Opening runs halvo_init: COM3 opened (or joined)
    at 115200 8E1, the acknowledge exchange and the options read.

    port: the device for this opening (a serial device, "sim[:OPTION...]"
    for the simulated robot, "replay:FILE"); None takes OSTRELIO_COM3. The
    environment is left as it was.
    library: the path of libhalvo4_COM3, when it is not found by itself.

    Raises PortError (COM3 cannot be opened), NoResponse (no controller
    answers), LibraryNotFound. Every method raises ValueError on a closed
    link and holds the line lock for its call (see docs/python.md).
    """

    _family = "halvo"
    _record_type = HalvoInstance
    _swap_size = HALVO_SWAP_SIZE

    def __init__(self, port: Optional[str] = None, *, library: Optional[str] = None) -> None:
        super().__init__(port, library, "halvo_init")

    @classmethod
    def init_custom(cls, a: int, b: int, c: int, d: int, *, port: Optional[str] = None,
                    library: Optional[str] = None) -> "Controller":
        """Opens with halvo_init_custom; the four 32-bit integers are not
        used by the library. Raises as Controller() does."""
        link = cls.__new__(cls)
        Link.__init__(link, port, library, "halvo_init_custom",
                      i32(a, "a"), i32(b, "b"), i32(c, "c"), i32(d, "d"))
        return link

    # ---- transport (write, read, read_timeout and purge come from Link)

    def trx(self, request: BytesLike, reply_len: int) -> bytes:
        """One exchange: request (at most 256 bytes) out, then up to
        reply_len bytes (0 to 256) within a second; the reply as far as it
        came (possibly short or empty). ArgumentError beyond 256."""
        return self._exchange(self._lib.halvo_trx, request, i32(reply_len, "reply_len"))

    def ack(self) -> None:
        """The acknowledge exchange; NoResponse when the controller does not
        answer it."""
        self._run(self._lib.halvo_ack)

    def get_options(self) -> Tuple[int, int]:
        """Reads the options word (two bytes); also cached in record.options."""
        with LINE_LOCK:
            self._run(self._lib.halvo_get_options)
            return int(self._record.options[0]), int(self._record.options[1])

    # ---- controller memory

    def read_analog(self, port: int) -> int:
        """Analog input port (0 to 10), a 10-bit value (0 to 1023). Port 0
        is the supply voltage. ArgumentError for another port."""
        value = ctypes.c_int()
        self._run(self._lib.halvo_read_analog, ctypes.byref(value), u32(port, "port"))
        return value.value

    def read_pio(self) -> int:
        """The digital ports' levels: bits 0-3 and 5 (mask 0x2F)."""
        value = ctypes.c_uint()
        self._run(self._lib.halvo_read_pio, ctypes.byref(value))
        return value.value

    def set_pio_direction(self, direction: int) -> None:
        """Sets the digital ports' directions (bit set: output; bits 0-3
        and 5, the others are cleared)."""
        self._run(self._lib.halvo_set_pio_direction, u32(direction, "direction"))

    def get_pio_direction(self) -> int:
        """The digital ports' directions (bit set: output)."""
        value = ctypes.c_uint()
        self._run(self._lib.halvo_get_pio_direction, ctypes.byref(value))
        return value.value

    def write_pio(self, value: int) -> None:
        """Sets the output ports' levels (bits 0-3 and 5)."""
        self._run(self._lib.halvo_write_pio, u32(value, "value"))

    def set_counter(self, counter: int, value: int) -> None:
        """Sets counter (0 to 10) to value (0 to 255). ArgumentError out of
        range."""
        self._run(self._lib.halvo_set_counter, u32(counter, "counter"), u8(value, "value"))

    def get_counter(self, counter: int) -> int:
        """Counter (0 to 10): its value, 0 to 255."""
        value = ctypes.c_ubyte()
        self._run(self._lib.halvo_get_counter, ctypes.byref(value), u32(counter, "counter"))
        return value.value

    def get_servo_data(self, index: int, field: int) -> int:
        """The 16-bit word at byte field (0 to 57) of servo table entry index
        (0 to 34). ArgumentError out of range."""
        return self._run(self._lib.halvo_get_servo_data, u32(index, "index"),
                         u32(field, "field"))

    def get_servo_pos(self, index: int) -> int:
        """Servo table entry index (0 to 34): its position (field 4)."""
        return self._run(self._lib.halvo_get_servo_pos, u32(index, "index"))

    def get_servo_id(self, index: int) -> int:
        """Servo table entry index (0 to 34): its servo's ID."""
        return self._run(self._lib.halvo_get_servo_id, u32(index, "index"))

    def get_servo_setpos(self, index: int) -> int:
        """Servo table entry index (0 to 34): its set position (field 6)."""
        return self._run(self._lib.halvo_get_servo_setpos, u32(index, "index"))

    def get_servo_trim(self, index: int) -> int:
        """Servo table entry index (0 to 34): its trim (field 2)."""
        return self._run(self._lib.halvo_get_servo_trim, u32(index, "index"))

    # ---- motions and remote

    def play_motion(self, motion: int, timeout_us: int) -> None:
        """Plays stored motion (0 to LAST_MOTION, 3448: the call address
        must fit in 3 bytes) and returns once it has ended or timeout_us has
        run out. The line is held for all that time. ArgumentError for a
        motion beyond the last."""
        number = u32(motion, "motion")
        if number > LAST_MOTION:
            raise ArgumentError(
                f"motion: {number} is beyond the last motion, {LAST_MOTION} "
                f"(its address would not fit in 24 bits)", 0)
        self._run(self._lib.halvo_play_motion, number, i32(timeout_us, "timeout_us"))

    def stop_motion(self) -> None:
        """Stops the motion being played."""
        self._run(self._lib.halvo_stop_motion)

    def krc3_buttons(self, buttons: int, data1: int, data2: int, data3: int,
                     data4: int) -> None:
        """Emulates a KRC3 remote key press: the button word (0 to 0xFFFF)
        and four key data bytes (0 to 255)."""
        self._run(self._lib.halvo_krc3_buttons, u32(buttons, "buttons"), u8(data1, "data1"),
                  u8(data2, "data2"), u8(data3, "data3"), u8(data4, "data4"))

    def send_ics_pos(self, mask: BytesLike, pos: int) -> None:
        """Sends position pos to every servo in mask: 5 bytes, mask[0] bit 0
        is servo 0 ... mask[4] bit 7 servo 39. ArgumentError for another
        length."""
        mask_bytes = byte_view(mask, "mask").tobytes()
        if len(mask_bytes) != 5:
            raise ArgumentError(f"mask: 5 bytes, not {len(mask_bytes)}", 0)
        self._run(self._lib.halvo_send_ics_pos,
                  (ctypes.c_ubyte * 5).from_buffer_copy(mask_bytes), u32(pos, "pos"))

    # ---- packet utilities on the swap buffer (no I/O)

    def verify_checksum(self, n: int) -> bool:
        """Whether swap[n] is the 8-bit sum of swap[0..n); after trx, n is
        len(reply) - 1."""
        n = i32(n, "n")
        with LINE_LOCK:
            return bool(self._lib.halvo_verify_checksum(self._ptr(), n) == 0)

    def load_asciihex(self, text: Union[str, bytes]) -> bytes:
        """Loads swap from hex text (str, or ASCII bytes); returns the bytes
        of its complete digit pairs (a trailing odd digit stays in swap after
        them). ArgumentError for more than 512 digits (swap left as it was)
        or a NUL character; TypeError for anything but str or bytes."""
        if isinstance(text, str):
            encoded = text.encode("utf-8")
        elif isinstance(text, (bytes, bytearray)):
            encoded = bytes(text)
        else:
            raise TypeError(f"text: hex digits as str or bytes, not {type(text).__name__}")
        if b"\0" in encoded:
            raise ArgumentError("text: embedded null character", 0)
        with LINE_LOCK:
            pairs = int(self._lib.halvo_load_asciihex(self._ptr(), encoded))
            if pairs < 0:
                raise ArgumentError(
                    "halvo4.Controller.load_asciihex: more than 512 hex digits", 0)
            return self._received(pairs)
