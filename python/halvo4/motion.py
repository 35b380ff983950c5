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

A robot description names the joints and gives their limits; teaching by
hand records what a person does with free servos:

    robot = motion.RobotDescription.load("robots/sim-humanoid.yaml")
    with halvo4.IcsLink(port="sim:robot=robots/sim-humanoid.yaml:hand=2000") as line:
        teacher = motion.Teacher()
        wave = teacher.teach(line, [3, 5, 7], duration_ms=2000, capture_every_ms=100)
        wave.save("wave.pose", robot)
        player = motion.Player()
        player.set_playback(robot=robot, soft_start=True, repeat=2)
        player.play(line, motion.Trajectory.load("wave.pose", robot), rate_hz=50)

Refused arguments raise ValueError with the engine's message, a pose file
that is refused PoseError ("FILE:LINE: what"), a description that is
refused DescriptionError (every fault, one a line). Ctrl-C during play() or
go_to() stops the motion within one frame, every servo holding the
position it was sent last, and raises KeyboardInterrupt.
"""
import ctypes
import os
import threading
from ctypes import c_int
from typing import Any, Dict, List, Mapping, NamedTuple, Optional, Sequence, Union

from ._line_lock import LINE_LOCK
from ._motion_library import (PlaybackRecord, PlayOptionsRecord, ScanHeardRecord,
                              ServoInfoRecord, load_motion_library, motion_loaded_from)
from .ics import IcsLink

__all__ = [
    "DescriptionError", "Frame", "MIN_POSITION", "MAX_POSITION", "MAX_SERVO_ID", "NoServoAnswered",
    "PROFILES", "PlayResult", "Player", "PoseError", "REPLY_TIMEOUT_FROM_LINE", "RobotDescription",
    "ScanReport", "ServoInfo", "Teacher", "Trajectory", "go_to", "load_motion_library",
    "motion_loaded_from", "scan", "scan_report",
]

# The wire's numbers (halvo4_wire.h, which the tests compare them with):
# the working range ever commanded, and the highest servo ID.
MIN_POSITION = 3500   # HALVO_POSITION_MIN
MAX_POSITION = 11500  # HALVO_POSITION_MAX
MAX_SERVO_ID = 31     # HALVO_ICS_MAX_ID
PROFILES = ("linear", "minjerk", "eased", "step", "spline")
_TOO_FAST = {"stretch": 0, "refuse": 1}
_SHORTEST = -2.0  # HMOTION_SHORTEST
_ON_MISSING = {"skip": 0, "stop": 1}
# HMOTION_REPLY_TIMEOUT_FROM_LINE: the wait for each reply follows the line
# (10 ms at first, twice the slowest exchange, longer after late replies).
REPLY_TIMEOUT_FROM_LINE = -1
_ERROR_SIZE = 512


class DescriptionError(ValueError):
    """A robot description that was refused: str() is every fault, one
    "FILE:LINE: what" a line."""


class RobotDescription:
    """A robot's joints by name (docs/robot-description.md)."""

    def __init__(self, handle: Any) -> None:
        self._lib = _lib()
        self._handle = handle
        n = self._lib.hmotion_robot_joint_count(handle)
        self.joints: Dict[str, int] = {
            self._lib.hmotion_robot_joint_name(handle, i).decode(): self._lib.hmotion_robot_joint_id(
                handle, i) for i in range(n)}

    @classmethod
    def load(cls, path: Union[str, "os.PathLike[str]"]) -> "RobotDescription":
        error = ctypes.create_string_buffer(8192)
        handle = _lib().hmotion_robot_load(os.fsencode(path), error, len(error))
        if not handle:
            raise DescriptionError(_text(error))
        return cls(handle)

    def position_of(self, joint: str, value: float) -> int:
        """A joint's value, in the description's units, as its servo position."""
        p = int(self._lib.hmotion_robot_position_of(self._handle, joint.encode(), float(value)))
        if p < 0:
            raise ValueError(f"halvo4.motion: no joint named {joint!r}")
        return p

    def __del__(self) -> None:
        handle, self._handle = getattr(self, "_handle", None), None
        if handle:
            self._lib.hmotion_robot_free(handle)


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


def scan_report(link: IcsLink, first_id: int = 0, last_id: int = MAX_SERVO_ID,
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


def scan(link: IcsLink, first_id: int = 0, last_id: int = MAX_SERVO_ID,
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
    def load(cls, path: Union[str, "os.PathLike[str]"],
             robot: Optional[RobotDescription] = None) -> "Trajectory":
        """Reads a pose file (halvo-pose 1), which may name robot's joints;
        PoseError when it is refused."""
        error = _error_buffer()
        if robot is None:
            handle = _lib().hmotion_trajectory_load(os.fsencode(path), error, len(error))
        else:
            handle = _lib().hmotion_trajectory_load_robot(os.fsencode(path), robot._handle,
                                                          error, len(error))
        if not handle:
            raise PoseError(_text(error))
        return cls(_handle=handle)

    def save(self, path: Union[str, "os.PathLike[str]"],
             robot: Optional[RobotDescription] = None) -> None:
        """Writes it as a pose file, by joint name where robot describes a servo."""
        error = _error_buffer()
        if self._lib.hmotion_trajectory_save(self._handle, os.fsencode(path),
                                             robot._handle if robot else None, error,
                                             len(error)) < 0:
            raise OSError(_text(error))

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
        self.frames_sent: int = lib.hmotion_result_frames_sent(handle)
        self.stretched_ms: float = lib.hmotion_result_stretched_ms(handle)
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

    def set_playback(self, *, repeat: int = 1, speed: float = 1.0, reverse: bool = False,
                     soft_start: bool = False, robot: Optional[RobotDescription] = None,
                     too_fast: str = "stretch") -> None:
        """How each play() and go_to() on this player goes from now on:
        repeat (0: until stopped), speed, reverse, a soft start, and the
        limits of robot's joints (too fast: "stretch" or "refuse")."""
        record = PlaybackRecord()
        self._lib.hmotion_playback_init(ctypes.byref(record))
        if too_fast not in _TOO_FAST:
            raise ValueError(f"halvo4.motion: too_fast {too_fast!r} is not 'stretch' or 'refuse'")
        record.repeat, record.speed = int(repeat), float(speed)
        record.reverse, record.soft_start = int(bool(reverse)), int(bool(soft_start))
        record.too_fast = _TOO_FAST[too_fast]
        error = _error_buffer()
        if self._lib.hmotion_player_set_playback(self._handle, ctypes.byref(record),
                                                 robot._handle if robot else None, error,
                                                 len(error)) < 0:
            raise ValueError(_text(error))
        self._robot = robot  # the limits were copied; kept for the reader

    def pause(self) -> None:
        """Holds the playing motion where it is until resume(); any thread."""
        self._lib.hmotion_player_pause(self._handle)

    def resume(self) -> None:
        self._lib.hmotion_player_resume(self._handle)

    def free_all(self) -> bool:
        """Stops the motion and frees its servos ahead of anything queued;
        False when none plays."""
        return bool(self._lib.hmotion_player_free_all(self._handle))

    def enqueue(self, trajectory: "Trajectory") -> None:
        """Plays trajectory after the motion playing (a chain)."""
        error = _error_buffer()
        if self._lib.hmotion_player_enqueue(self._handle, trajectory._handle, error,
                                            len(error)) < 0:
            raise ValueError(_text(error))

    def retarget(self, targets: Mapping[int, int], duration_ms: Optional[float] = None) -> None:
        """Sends the playing motion to targets without a stop, in duration_ms
        (None: as fast as the limits allow)."""
        ids = list(targets)
        error = _error_buffer()
        if self._lib.hmotion_player_retarget(
                self._handle, _int_array(ids), _int_array([targets[i] for i in ids]), len(ids),
                _SHORTEST if duration_ms is None else float(duration_ms), error, len(error)) < 0:
            raise ValueError(_text(error))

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


def go_to(link: IcsLink, targets: Mapping[int, int], duration_ms: Optional[float],
          profile: str = "minjerk", *, rate_hz: float = 0, on_missing: str = "skip",
          reply_timeout_us: Optional[int] = None,
          player: Optional[Player] = None) -> PlayResult:
    """Moves each servo of targets (ID -> position) from where it reports
    being to its target in duration_ms along profile (None: as fast as the
    player's limits allow). player: one that another thread may stop, with
    its playback settings (one of its own otherwise)."""
    if duration_ms is None:
        duration_ms = _SHORTEST
    options = _options(rate_hz, on_missing, reply_timeout_us)
    ids = list(targets)
    id_array, position_array = _int_array(ids), _int_array([targets[i] for i in ids])
    pointer, number = _link_pointer(link), _profile(profile)
    runner = player or Player()
    lib = runner._lib
    return runner._run(lambda error: lib.hmotion_goto(
        pointer, id_array, position_array, len(ids), float(duration_ms), number,
        ctypes.byref(options), runner._handle, error, len(error)))


class Teacher:
    """Teaching by hand: frees servos, samples them while a person moves
    them, keyframes on capture() or at an interval."""

    def __init__(self) -> None:
        self._lib = _lib()
        self._handle = self._lib.hmotion_teacher_new()
        if not self._handle:
            raise MemoryError("halvo4.motion: no memory for a teacher")
        self.samples_taken = 0
        self.beyond_limits = 0

    def teach(self, link: IcsLink, ids: Sequence[int], *, duration_ms: float = 0,
              capture_every_ms: float = 0, rate_hz: float = 0,
              robot: Optional[RobotDescription] = None,
              limits: Optional[Mapping[int, Sequence[int]]] = None) -> Trajectory:
        """Frees ids and samples them until duration_ms (0: until stop());
        the taught trajectory. Each reading is kept within the position
        limits of robot's joints and of limits ({id: (min, max)}, beside
        or over robot's): a hand that takes a joint past them is taught the
        limit (counted in beyond_limits). Ctrl-C ends teaching with what
        was taught."""
        self._set_limits(robot, limits or {})
        pointer, array = _link_pointer(link), _int_array(list(ids))
        taken = c_int(0)
        error = _error_buffer()
        box: Dict[str, Any] = {}
        done = threading.Event()

        def work() -> None:
            try:
                box["handle"] = self._lib.hmotion_teach(
                    self._handle, pointer, array, len(ids), float(rate_hz),
                    float(capture_every_ms), float(duration_ms), ctypes.byref(taken), error,
                    len(error))
            finally:
                done.set()

        with LINE_LOCK:
            threading.Thread(target=work, name="halvo4.teach", daemon=True).start()
            try:
                while not done.wait(0.05):
                    pass
            except KeyboardInterrupt:
                while not done.wait(0.05):
                    self.stop()
        self.samples_taken = taken.value
        self.beyond_limits = int(self._lib.hmotion_teacher_beyond_limits(self._handle))
        handle = box.get("handle")
        if not handle:
            raise ValueError(_text(error))
        return Trajectory(_handle=handle)

    def _set_limits(self, robot: Optional[RobotDescription],
                    limits: Mapping[int, Sequence[int]]) -> None:
        error = _error_buffer()
        if self._lib.hmotion_teacher_set_limits(self._handle, robot._handle if robot else None,
                                                error, len(error)) < 0:
            raise ValueError(_text(error))
        for servo, reach in limits.items():
            low, high = reach
            if self._lib.hmotion_teacher_limit(self._handle, int(servo), int(low), int(high),
                                               error, len(error)) < 0:
                self._lib.hmotion_teacher_set_limits(self._handle, None, None, 0)
                raise ValueError(_text(error))

    def capture(self) -> None:
        """A keyframe of the next sample; any thread."""
        self._lib.hmotion_teacher_capture(self._handle)

    def stop(self) -> None:
        """Ends teaching; any thread."""
        self._lib.hmotion_teacher_stop(self._handle)

    def __del__(self) -> None:
        handle, self._handle = getattr(self, "_handle", None), None
        if handle:
            self._lib.hmotion_teacher_free(handle)
