"""halvo4.motion: many ICS servos moved together along timed trajectories,
and a scan of the servos on the line.

The engine is libhalvo4_motion, the same C++ code the C++ API and `halvo`
use; this module only hands it Python values through its C calls (every
position, interpolation and deadline is the engine's):

    import halvo4
    from halvo4 import motion

    with halvo4.IcsLink(port="sim:servos=1-22") as line:
        print([s.id for s in motion.scan(line)])
        result = motion.go_to(line, {1: 9000, 2: 6000}, 800, "minjerk")
        poses = motion.Trajectory.load("wave.pose")
        result = motion.Player().play(line, poses, rate_hz=50)
        result.write_csv("wave.csv")

Refused arguments raise ValueError with the engine's message, a pose file
that is refused PoseError ("FILE:LINE: what"). Ctrl-C during play() or
go_to() stops the motion within one frame, every servo holding the
position it was sent last, and raises KeyboardInterrupt.
"""
import ctypes
import os
import threading
from ctypes import c_int
from typing import Any, Dict, List, Mapping, NamedTuple, Optional, Sequence, Union

from ._line_lock import LINE_LOCK
from ._motion_library import (PlayOptionsRecord, ScanHeardRecord, ServoInfoRecord,
                              load_motion_library, motion_loaded_from)
from .ics import IcsLink

__all__ = [
    "Frame", "MIN_POSITION", "MAX_POSITION", "NoServoAnswered", "PROFILES", "PlayResult",
    "Player", "PoseError", "REPLY_TIMEOUT_FROM_LINE", "ScanReport", "ServoInfo", "Trajectory",
    "go_to", "load_motion_library", "motion_loaded_from", "scan", "scan_report",
]

MIN_POSITION = 3500   # HMOTION_MIN_POSITION: the working range ever commanded
MAX_POSITION = 11500  # HMOTION_MAX_POSITION
PROFILES = ("linear", "minjerk", "eased", "step")
_ON_MISSING = {"skip": 0, "stop": 1}
# HMOTION_REPLY_TIMEOUT_FROM_LINE: the wait for each reply follows the line
# (10 ms at first, twice the slowest exchange, longer after late replies).
REPLY_TIMEOUT_FROM_LINE = -1
_ERROR_SIZE = 512


class PoseError(ValueError):
    """A pose file was refused; str() is the engine's "FILE:LINE: what"."""


class NoServoAnswered(LookupError):
    """Every servo of a motion was missing or never answered whole; the
    motion's PlayResult is in .result."""

    def __init__(self, message: str, result: "PlayResult") -> None:
        super().__init__(message)
        self.result = result


class ServoInfo(NamedTuple):
    id: int
    position: int  # -1 where the reading did not come whole
    stretch: int
    speed: int
    current: int


class Frame(NamedTuple):
    t_ms: float             # when it was sent, since the motion's start
    deadline_ms: float      # when it was due
    commanded: List[int]    # per servo of PlayResult.ids; -1: not sent
    reported: List[int]     # -1: no answer


def _lib(library: Optional[str] = None) -> Any:
    return load_motion_library(None, library)


def _error_buffer() -> Any:
    return ctypes.create_string_buffer(_ERROR_SIZE)


def _text(buffer: Any) -> str:
    return str(buffer.value.decode("utf-8", "replace"))


def _profile(name: str) -> int:
    number = int(_lib().hmotion_parse_profile(str(name).encode()))
    if number < 0:
        raise ValueError(f"halvo4.motion: unknown profile {name!r}; one of {', '.join(PROFILES)}")
    return number


def _link_pointer(link: IcsLink) -> Any:
    if not isinstance(link, IcsLink):
        raise TypeError("halvo4.motion: the link must be an open halvo4.IcsLink")
    return link._ptr()  # ValueError when it is closed


def _int_array(values: Sequence[int]) -> Any:
    return (c_int * len(values))(*values)


def _options(rate_hz: float, on_missing: str, reply_timeout_us: Optional[int]) -> Any:
    options = PlayOptionsRecord()
    _lib().hmotion_play_options_init(ctypes.byref(options))
    if rate_hz < 0:
        raise ValueError(f"halvo4.motion: rate_hz {rate_hz} is negative (0: back to back)")
    options.rate_hz = float(rate_hz)
    if on_missing not in _ON_MISSING:
        raise ValueError(f"halvo4.motion: on_missing {on_missing!r} is not 'skip' or 'stop'")
    options.on_missing = _ON_MISSING[on_missing]
    if reply_timeout_us is not None:
        options.reply_timeout_us = int(reply_timeout_us)
    return options


class ScanReport(NamedTuple):
    servos: List[ServoInfo]   # those that answered whole, ascending
    damaged_ids: List[int]    # answered, but never whole: not listed
    bad_replies: int          # replies that came short or garbled
    late_replies: int         # answers to an earlier request, read past
    reply_timeout_us: int     # the wait per reply at the end


def scan_report(link: IcsLink, first_id: int = 0, last_id: int = 31,
                reply_timeout_us: int = REPLY_TIMEOUT_FROM_LINE) -> ScanReport:
    """The scan and what it heard besides the servos it lists: a reply is
    taken only from the servo asked, never a late one for the next ID."""
    out = (ServoInfoRecord * 32)()
    heard = ScanHeardRecord()
    error = _error_buffer()
    with LINE_LOCK:
        count = _lib().hmotion_scan_report(_link_pointer(link), first_id, last_id,
                                           reply_timeout_us, out, len(out),
                                           ctypes.byref(heard), error, len(error))
    if count < 0:
        raise ValueError(_text(error))
    servos = [ServoInfo(r.id, r.position, r.stretch, r.speed, r.current)
              for r in out[:min(count, len(out))]]
    return ScanReport(servos, list(heard.damaged_ids[:heard.damaged_count]),
                      heard.bad_replies, heard.late_replies, heard.reply_timeout_us)


def scan(link: IcsLink, first_id: int = 0, last_id: int = 31,
         reply_timeout_us: int = REPLY_TIMEOUT_FROM_LINE) -> List[ServoInfo]:
    """The servos first_id to last_id that answer whole, ascending, with
    their readings; nothing moves (see halvo4_motion.hpp). An empty list
    when none answered; scan_report() also tells damaged and late replies."""
    return scan_report(link, first_id, last_id, reply_timeout_us).servos


class Trajectory:
    """Keyframes: a time in ms, the positions of the servos named there, and
    the profile of the segment that ends there."""

    def __init__(self, *, _handle: Any = None) -> None:
        self._lib = _lib()
        self._handle = _handle or self._lib.hmotion_trajectory_new()
        if not self._handle:
            raise MemoryError("halvo4.motion: no memory for a trajectory")

    @classmethod
    def load(cls, path: Union[str, "os.PathLike[str]"]) -> "Trajectory":
        """Reads a pose file (halvo-pose 1); PoseError when it is refused."""
        error = _error_buffer()
        handle = _lib().hmotion_trajectory_load(os.fsencode(path), error, len(error))
        if not handle:
            raise PoseError(_text(error))
        return cls(_handle=handle)

    def add_keyframe(self, t_ms: float, positions: Mapping[int, int],
                     profile: str = "linear") -> "Trajectory":
        """Adds a keyframe after the last one; returns the trajectory."""
        ids = list(positions)
        error = _error_buffer()
        if self._lib.hmotion_trajectory_add_keyframe(
                self._handle, float(t_ms), _int_array(ids), _int_array([positions[i] for i in ids]),
                len(ids), _profile(profile), error, len(error)) < 0:
            raise ValueError(_text(error))
        return self

    @property
    def ids(self) -> List[int]:
        out = (c_int * 32)()
        count = self._lib.hmotion_trajectory_ids(self._handle, out, len(out))
        return list(out[:min(count, len(out))])

    @property
    def duration_ms(self) -> float:
        return float(self._lib.hmotion_trajectory_duration_ms(self._handle))

    def position_at(self, id: int, t_ms: float) -> int:
        """The engine's position for servo id at t_ms; -1 for one not named."""
        return int(self._lib.hmotion_trajectory_position_at(self._handle, id, float(t_ms)))

    def __del__(self) -> None:
        handle, self._handle = getattr(self, "_handle", None), None
        if handle:
            self._lib.hmotion_trajectory_free(handle)


class PlayResult:
    """What a played motion sent and heard, frame by frame. The frames are
    read from the engine when first asked for."""

    def __init__(self, lib: Any, handle: Any) -> None:
        self._lib = lib
        self._handle = handle
        count = lib.hmotion_result_servo_count(handle)
        self.ids: List[int] = [lib.hmotion_result_id(handle, i) for i in range(count)]
        self.frame_count: int = lib.hmotion_result_frame_count(handle)
        self.late_frames: int = lib.hmotion_result_late_frames(handle)
        self.bad_replies: int = lib.hmotion_result_bad_replies(handle)
        self.late_replies: int = lib.hmotion_result_late_replies(handle)
        self.missing_ids: List[int] = [lib.hmotion_result_missing_id(handle, i)
                                       for i in range(lib.hmotion_result_missing_count(handle))]
        self.unanswered_ids: List[int] = [
            lib.hmotion_result_unanswered_id(handle, i)
            for i in range(lib.hmotion_result_unanswered_count(handle))]
        self.stopped: bool = lib.hmotion_result_stopped(handle) != 0
        self.error: str = (lib.hmotion_result_error(handle) or b"").decode("utf-8", "replace")
        self._frames: Optional[List[Frame]] = None

    @property
    def frames(self) -> List[Frame]:
        """Every frame (an unpaced simulated line gives hundreds of
        thousands: frame(i) reads one)."""
        if self._frames is None:
            self._frames = [self._read_frame(f) for f in range(self.frame_count)]
        return self._frames

    def frame(self, index: int) -> Frame:
        """One frame; negative indexes count from the end."""
        if not -self.frame_count <= index < self.frame_count:
            raise IndexError(f"halvo4.motion: frame {index} of {self.frame_count}")
        return self._read_frame(index % self.frame_count)

    def _read_frame(self, f: int) -> Frame:
        lib, h, n = self._lib, self._handle, range(len(self.ids))
        return Frame(lib.hmotion_result_frame_time_ms(h, f),
                     lib.hmotion_result_frame_deadline_ms(h, f),
                     [lib.hmotion_result_commanded(h, f, s) for s in n],
                     [lib.hmotion_result_reported(h, f, s) for s in n])

    def write_csv(self, path: Union[str, "os.PathLike[str]"]) -> None:
        """The engine's CSV: t_ms,deadline_ms,cmd_ID,rep_ID,... a row a frame."""
        error = _error_buffer()
        if self._lib.hmotion_result_write_csv(self._handle, os.fsencode(path), error,
                                              len(error)) < 0:
            raise OSError(_text(error))

    def __repr__(self) -> str:
        return (f"<halvo4.motion.PlayResult {self.frame_count} frames, servos {self.ids}, "
                f"{self.late_frames} late{', stopped' if self.stopped else ''}>")

    def __del__(self) -> None:
        handle, self._handle = getattr(self, "_handle", None), None
        if handle:
            self._lib.hmotion_result_free(handle)


class Player:
    """Plays one motion at a time; stop() may be called from any thread."""

    def __init__(self) -> None:
        self._lib = _lib()
        self._handle = self._lib.hmotion_player_new()
        if not self._handle:
            raise MemoryError("halvo4.motion: no memory for a player")

    def play(self, link: IcsLink, trajectory: Trajectory, *, rate_hz: float = 0,
             on_missing: str = "skip", reply_timeout_us: Optional[int] = None) -> PlayResult:
        """Streams trajectory over link: frames back to back (rate_hz 0) or
        rate_hz a second; a servo that does not answer is skipped or stops
        the motion (on_missing). Raises NoServoAnswered when every servo
        was missing or never answered whole."""
        options = _options(rate_hz, on_missing, reply_timeout_us)
        pointer, handle = _link_pointer(link), trajectory._handle
        return self._run(lambda error: self._lib.hmotion_player_play(
            self._handle, pointer, handle, ctypes.byref(options), error, len(error)))

    def stop(self) -> None:
        """Ends the motion playing within one frame; nothing when none plays."""
        self._lib.hmotion_player_stop(self._handle)

    def _run(self, call: Any) -> PlayResult:
        # The engine runs in a thread of its own (ctypes lets go of the GIL),
        # so that Ctrl-C, which Python delivers to the main thread, can stop
        # it. Its end is told by an Event, not Thread.join: a join cut short
        # by KeyboardInterrupt may mark a thread as ended that still runs.
        error = _error_buffer()
        box: Dict[str, Any] = {}
        done = threading.Event()

        def work() -> None:
            try:
                box["handle"] = call(error)
            finally:
                done.set()

        # This thread holds the line for the engine's whole motion: other
        # threads' calls wait behind it, and one holding the lock already
        # (it is reentrant) does not lock out its own motion.
        with LINE_LOCK:
            threading.Thread(target=work, name="halvo4.motion", daemon=True).start()
            try:
                while not done.wait(0.05):
                    pass
            except KeyboardInterrupt:
                # Within a frame; the link stays in use until then. Again until
                # it ends: a stop that comes before the engine's play starts is
                # lost.
                self.stop()
                while not done.wait(0.05):
                    self.stop()
                handle = box.get("handle")
                if handle:
                    self._lib.hmotion_result_free(handle)
                raise
        handle = box.get("handle")
        if not handle:
            raise ValueError(_text(error))
        result = PlayResult(self._lib, handle)
        failed = set(result.missing_ids) | set(result.unanswered_ids)
        if result.ids and failed >= set(result.ids):
            raise NoServoAnswered("halvo4.motion: no servo answered whole (missing: "
                                  f"{result.missing_ids}, never whole: {result.unanswered_ids})",
                                  result)
        return result

    def __del__(self) -> None:
        handle, self._handle = getattr(self, "_handle", None), None
        if handle:
            self._lib.hmotion_player_free(handle)


def go_to(link: IcsLink, targets: Mapping[int, int], duration_ms: float,
          profile: str = "minjerk", *, rate_hz: float = 0, on_missing: str = "skip",
          reply_timeout_us: Optional[int] = None,
          player: Optional[Player] = None) -> PlayResult:
    """Moves each servo of targets (ID -> position) from where it reports
    being to its target in duration_ms along profile. player: one that
    another thread may stop (one of its own otherwise)."""
    options = _options(rate_hz, on_missing, reply_timeout_us)
    ids = list(targets)
    id_array, position_array = _int_array(ids), _int_array([targets[i] for i in ids])
    pointer, number = _link_pointer(link), _profile(profile)
    runner = player or Player()
    lib = runner._lib
    return runner._run(lambda error: lib.hmotion_goto(
        pointer, id_array, position_array, len(ids), float(duration_ms), number,
        ctypes.byref(options), runner._handle, error, len(error)))
