"""halvo4.IcsLink and halvo4.Servo: the ICS servos spoken to directly."""
from typing import Optional

from ._link import BytesLike, Link, i32, u8, u32
from ._records import ICS_SWAP_SIZE, ICSData


class IcsLink(Link):
    """A direct ICS link. Opening runs ics_init: COM3 opened (or joined) at
    115200 8E1; nothing is sent. Servo commands take the servo's ID (0-31)
    first and return what the servo reports.

    port and library as for Controller. A failed call raises HalvoError; a
    call on a closed link, ValueError.
    """

    _family = "ics"
    _record_type = ICSData
    _swap_size = ICS_SWAP_SIZE

    def __init__(self, port: Optional[str] = None, *, library: Optional[str] = None) -> None:
        super().__init__(port, library, "ics_init")

    def __enter__(self) -> "IcsLink":
        return self

    def servo(self, id: int) -> "Servo":
        """One servo of this link."""
        return Servo(self, id)

    # ---- transport (write, read, read_timeout and purge come from Link)

    def trx_timeout(self, request: BytesLike, reply_len: int, timeout_us: int) -> bytes:
        """One exchange; the bytes that came (short and missing replies are
        no failure here)."""
        return self._received(self._check(self._lib.ics_trx_timeout(
            self._ptr(), self._load(request), u32(reply_len, "reply_len"),
            i32(timeout_us, "timeout_us"))))

    def trx(self, request: BytesLike, reply_len: int) -> bytes:
        return self._received(self._check(self._lib.ics_trx(
            self._ptr(), self._load(request), u32(reply_len, "reply_len"))))

    # ---- servo commands: each returns the position or value reported

    def pos(self, id: int, pos: int) -> int:
        return self._check(self._lib.ics_pos(self._ptr(), u32(id, "id"), u32(pos, "pos")))

    def hold(self, id: int) -> int:
        return self._check(self._lib.ics_hold(self._ptr(), u32(id, "id")))

    def free(self, id: int) -> int:
        return self._check(self._lib.ics_free(self._ptr(), u32(id, "id")))

    def get_stretch(self, id: int) -> int:
        return self._check(self._lib.ics_get_stretch(self._ptr(), u32(id, "id")))

    def get_speed(self, id: int) -> int:
        return self._check(self._lib.ics_get_speed(self._ptr(), u32(id, "id")))

    def get_current(self, id: int) -> int:
        return self._check(self._lib.ics_get_current(self._ptr(), u32(id, "id")))

    def set_stretch(self, id: int, stretch: int) -> int:
        return self._check(self._lib.ics_set_stretch(self._ptr(), u32(id, "id"),
                                                     u8(stretch, "stretch")))

    def set_speed(self, id: int, speed: int) -> int:
        return self._check(self._lib.ics_set_speed(self._ptr(), u32(id, "id"),
                                                   u8(speed, "speed")))

    def set_current_limit(self, id: int, limit: int) -> int:
        return self._check(self._lib.ics_set_current_limit(self._ptr(), u32(id, "id"),
                                                           u8(limit, "limit")))

    def get_id(self) -> int:
        """The ID of the one servo on the line (every servo answers)."""
        return self._check(self._lib.ics_get_id(self._ptr()))

    def set_id(self, id: int) -> int:
        """Gives the one servo on the line the ID id."""
        return self._check(self._lib.ics_set_id(self._ptr(), u32(id, "id")))


class Servo:
    """One servo on an IcsLink, addressed by its ID; fails (ValueError) once
    the link is closed."""

    def __init__(self, link: IcsLink, id: int) -> None:
        self.link = link
        self.id = u32(id, "id")

    def __repr__(self) -> str:
        return f"<halvo4.Servo {self.id} on {self.link!r}>"

    def pos(self, pos: int) -> int:
        return self.link.pos(self.id, pos)

    def hold(self) -> int:
        return self.link.hold(self.id)

    def free(self) -> int:
        return self.link.free(self.id)

    def get_stretch(self) -> int:
        return self.link.get_stretch(self.id)

    def get_speed(self) -> int:
        return self.link.get_speed(self.id)

    def get_current(self) -> int:
        return self.link.get_current(self.id)

    def set_stretch(self, stretch: int) -> int:
        return self.link.set_stretch(self.id, stretch)

    def set_speed(self, speed: int) -> int:
        return self.link.set_speed(self.id, speed)

    def set_current_limit(self, limit: int) -> int:
        return self.link.set_current_limit(self.id, limit)
