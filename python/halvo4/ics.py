"""halvo4.IcsLink and halvo4.Servo: the ICS servos spoken to directly."""
from typing import Optional

from ._link import BytesLike, Link, i32, u8, u32
from ._records import ICS_SWAP_SIZE, ICSData


class IcsLink(Link):
    """A direct ICS link. Opening runs ics_init: COM3 opened (or joined) at
    115200 8E1; nothing is sent. Servo commands take the servo's ID (0 to
    31) first and return what the servo reports.

    port and library as for Controller. Raises PortError (COM3 cannot be
    opened), LibraryNotFound. Servo commands raise ArgumentError for a value
    out of range and NoResponse when the servo does not answer; every method
    raises ValueError on a closed link and holds the line lock for its call.
    """

    _family = "ics"
    _record_type = ICSData
    _swap_size = ICS_SWAP_SIZE

    def __init__(self, port: Optional[str] = None, *, library: Optional[str] = None) -> None:
        super().__init__(port, library, "ics_init")

    def servo(self, id: int) -> "Servo":
        """One servo of this link, by its ID (0 to 31)."""
        return Servo(self, id)

    # ---- transport (write, read, read_timeout and purge come from Link)

    def trx_timeout(self, request: BytesLike, reply_len: int, timeout_us: int) -> bytes:
        """One exchange: request (at most 128 bytes) out, then up to
        reply_len bytes (0 to 128) within timeout_us microseconds; the bytes
        that came (short and missing replies are no failure here)."""
        return self._exchange(self._lib.ics_trx_timeout, request, u32(reply_len, "reply_len"),
                              i32(timeout_us, "timeout_us"))

    def trx(self, request: BytesLike, reply_len: int) -> bytes:
        """trx_timeout with the library's own wait."""
        return self._exchange(self._lib.ics_trx, request, u32(reply_len, "reply_len"))

    # ---- servo commands: each returns the position or value reported

    def pos(self, id: int, pos: int) -> int:
        """Sends servo id to position pos (0 to 16383); returns
        the position it reported as it took the command."""
        return self._run(self._lib.ics_pos, u32(id, "id"), u32(pos, "pos"))

    def hold(self, id: int) -> int:
        """Holds servo id where it is; its position."""
        return self._run(self._lib.ics_hold, u32(id, "id"))

    def free(self, id: int) -> int:
        """Frees servo id (no torque); its position."""
        return self._run(self._lib.ics_free, u32(id, "id"))

    def get_stretch(self, id: int) -> int:
        """Servo id's stretch as it reports it."""
        return self._run(self._lib.ics_get_stretch, u32(id, "id"))

    def get_speed(self, id: int) -> int:
        """Servo id's speed as it reports it."""
        return self._run(self._lib.ics_get_speed, u32(id, "id"))

    def get_current(self, id: int) -> int:
        """Servo id's current limit as it reports it."""
        return self._run(self._lib.ics_get_current, u32(id, "id"))

    def set_stretch(self, id: int, stretch: int) -> int:
        """Sets servo id's stretch (1 to 127); the value it reports."""
        return self._run(self._lib.ics_set_stretch, u32(id, "id"), u8(stretch, "stretch"))

    def set_speed(self, id: int, speed: int) -> int:
        """Sets servo id's speed (1 to 127); the value it reports."""
        return self._run(self._lib.ics_set_speed, u32(id, "id"), u8(speed, "speed"))

    def set_current_limit(self, id: int, limit: int) -> int:
        """Sets servo id's current limit (1 to 63); the value it reports."""
        return self._run(self._lib.ics_set_current_limit, u32(id, "id"), u8(limit, "limit"))

    def get_id(self) -> int:
        """The ID (0 to 31) of the one servo on the line (every servo
        answers)."""
        return self._run(self._lib.ics_get_id)

    def set_id(self, id: int) -> int:
        """Gives the one servo on the line the ID id (0 to 31)."""
        return self._run(self._lib.ics_set_id, u32(id, "id"))


class Servo:
    """One servo on an IcsLink, addressed by its ID (0 to 31); each method
    is the link's with the ID filled in. ValueError once the link is
    closed."""

    def __init__(self, link: IcsLink, id: int) -> None:
        self.link = link
        self.id = u32(id, "id")

    def __repr__(self) -> str:
        return f"<halvo4.Servo {self.id} on {self.link!r}>"

    def pos(self, pos: int) -> int:
        """See IcsLink.pos."""
        return self.link.pos(self.id, pos)

    def hold(self) -> int:
        """See IcsLink.hold."""
        return self.link.hold(self.id)

    def free(self) -> int:
        """See IcsLink.free."""
        return self.link.free(self.id)

    def get_stretch(self) -> int:
        """See IcsLink.get_stretch."""
        return self.link.get_stretch(self.id)

    def get_speed(self) -> int:
        """See IcsLink.get_speed."""
        return self.link.get_speed(self.id)

    def get_current(self) -> int:
        """See IcsLink.get_current."""
        return self.link.get_current(self.id)

    def set_stretch(self, stretch: int) -> int:
        """See IcsLink.set_stretch."""
        return self.link.set_stretch(self.id, stretch)

    def set_speed(self, speed: int) -> int:
        """See IcsLink.set_speed."""
        return self.link.set_speed(self.id, speed)

    def set_current_limit(self, limit: int) -> int:
        """See IcsLink.set_current_limit."""
        return self.link.set_current_limit(self.id, limit)
