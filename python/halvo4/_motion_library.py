"""Finding and loading libhalvo4_motion, the motion engine, and the
prototypes of its C calls (halvo4_motion.h).

Where it is looked for, in order:
  1. the path given to load_motion_library(), else
  2. the path in the HALVO4_MOTION_LIBRARY environment variable, else
  3. the folder libhalvo4_COM3 was loaded from, when it was loaded by path,
  4. the lib (and bin) folder of the tree `cmake --install` put this
     package in, then
  5. the system's loader, by the library's file names.
As for libhalvo4_COM3, an explicit path (1 or 2) is the only one tried.
The engine drives the link records of libhalvo4_COM3, which is loaded
first, so both share the one copy of it in the process.
"""
import ctypes
import os
import sys
import threading
from ctypes import POINTER, c_char_p, c_double, c_int, c_int32, c_longlong, c_size_t, c_void_p
from typing import Dict, List, Optional, Tuple

from . import _library
from ._records import ICSData


class ServoInfoRecord(ctypes.Structure):
    """hmotion_servo_info."""
    _fields_ = [("id", c_int32), ("position", c_int32), ("stretch", c_int32),
                ("speed", c_int32), ("current", c_int32)]


class ScanHeardRecord(ctypes.Structure):
    """hmotion_scan_heard."""
    _fields_ = [("bad_replies", c_int32), ("late_replies", c_int32),
                ("reply_timeout_us", c_int32), ("damaged_count", c_int32),
                ("damaged_ids", c_int32 * 32)]


class PlayOptionsRecord(ctypes.Structure):
    """hmotion_play_options."""
    _fields_ = [("rate_hz", c_double), ("on_missing", c_int32),
                ("reply_timeout_us", c_int32)]


class PlaybackRecord(ctypes.Structure):
    """hmotion_playback."""
    _fields_ = [("repeat", c_int32), ("speed", c_double), ("reverse", c_int32),
                ("soft_start", c_int32), ("too_fast", c_int32)]


_I = POINTER(ICSData)
_P = c_void_p  # the opaque handles: trajectory, player, result
_IP = POINTER(c_int)
_E = (c_char_p, c_size_t)  # the message buffer every failing call takes

# name: (result type, argument types)
PROTOTYPES: Dict[str, Tuple[object, Tuple[object, ...]]] = {
    "hmotion_parse_profile": (c_int, (c_char_p,)),
    "hmotion_scan": (c_int, (_I, c_int, c_int, c_int, POINTER(ServoInfoRecord), c_int) + _E),
    "hmotion_scan_report": (c_int, (_I, c_int, c_int, c_int, POINTER(ServoInfoRecord), c_int,
                                    POINTER(ScanHeardRecord)) + _E),
    "hmotion_trajectory_new": (_P, ()),
    "hmotion_trajectory_load": (_P, (c_char_p,) + _E),
    "hmotion_trajectory_add_keyframe": (c_int, (_P, c_double, _IP, _IP, c_int, c_int) + _E),
    "hmotion_trajectory_duration_ms": (c_double, (_P,)),
    "hmotion_trajectory_ids": (c_int, (_P, _IP, c_int)),
    "hmotion_trajectory_position_at": (c_int, (_P, c_int, c_double)),
    "hmotion_trajectory_free": (None, (_P,)),
    "hmotion_play_options_init": (None, (POINTER(PlayOptionsRecord),)),
    "hmotion_player_new": (_P, ()),
    "hmotion_player_free": (None, (_P,)),
    "hmotion_player_play": (_P, (_P, _I, _P, POINTER(PlayOptionsRecord)) + _E),
    "hmotion_player_stop": (None, (_P,)),
    "hmotion_goto": (_P, (_I, _IP, _IP, c_int, c_double, c_int, POINTER(PlayOptionsRecord),
                          _P) + _E),
    "hmotion_result_servo_count": (c_int, (_P,)),
    "hmotion_result_id": (c_int, (_P, c_int)),
    "hmotion_result_frame_count": (c_int, (_P,)),
    "hmotion_result_frame_time_ms": (c_double, (_P, c_int)),
    "hmotion_result_frame_deadline_ms": (c_double, (_P, c_int)),
    "hmotion_result_commanded": (c_int, (_P, c_int, c_int)),
    "hmotion_result_reported": (c_int, (_P, c_int, c_int)),
    "hmotion_result_late_frames": (c_int, (_P,)),
    "hmotion_result_bad_replies": (c_int, (_P,)),
    "hmotion_result_missing_count": (c_int, (_P,)),
    "hmotion_result_missing_id": (c_int, (_P, c_int)),
    "hmotion_result_late_replies": (c_int, (_P,)),
    "hmotion_result_unanswered_count": (c_int, (_P,)),
    "hmotion_result_unanswered_id": (c_int, (_P, c_int)),
    "hmotion_result_stopped": (c_int, (_P,)),
    "hmotion_result_error": (c_char_p, (_P,)),
    "hmotion_result_write_csv": (c_int, (_P, c_char_p) + _E),
    "hmotion_result_free": (None, (_P,)),
    "hmotion_robot_load": (_P, (c_char_p,) + _E),
    "hmotion_robot_free": (None, (_P,)),
    "hmotion_robot_joint_count": (c_int, (_P,)),
    "hmotion_robot_joint_name": (c_char_p, (_P, c_int)),
    "hmotion_robot_joint_id": (c_int, (_P, c_int)),
    "hmotion_robot_position_of": (c_int, (_P, c_char_p, c_double)),
    "hmotion_trajectory_load_robot": (_P, (c_char_p, _P) + _E),
    "hmotion_trajectory_save": (c_int, (_P, c_char_p, _P) + _E),
    "hmotion_playback_init": (None, (POINTER(PlaybackRecord),)),
    "hmotion_player_set_playback": (c_int, (_P, POINTER(PlaybackRecord), _P) + _E),
    "hmotion_player_pause": (None, (_P,)),
    "hmotion_player_resume": (None, (_P,)),
    "hmotion_player_free_all": (c_int, (_P,)),
    "hmotion_player_enqueue": (c_int, (_P, _P) + _E),
    "hmotion_player_retarget": (c_int, (_P, _IP, _IP, c_int, c_double) + _E),
    "hmotion_result_frames_sent": (c_int, (_P,)),
    "hmotion_result_stretched_ms": (c_double, (_P,)),
    "hmotion_teacher_new": (_P, ()),
    "hmotion_teacher_free": (None, (_P,)),
    "hmotion_teacher_capture": (None, (_P,)),
    "hmotion_teacher_stop": (None, (_P,)),
    "hmotion_teach": (_P, (_P, _I, _IP, c_int, c_double, c_double, c_double, _IP) + _E),
    "hmotion_teacher_set_limits": (c_int, (_P, _P) + _E),
    "hmotion_teacher_limit": (c_int, (_P, c_int, c_int, c_int) + _E),
    "hmotion_teacher_beyond_limits": (c_longlong, (_P,)),
}


def library_names(platform: str = sys.platform) -> List[str]:
    """The file names the engine has on this platform, most specific first."""
    return _library.file_names("halvo4_motion", platform)


def candidates(path: Optional[str] = None) -> List[str]:
    """Where load_motion_library(path) looks, in order."""
    return _library.companion_candidates("halvo4_motion", "HALVO4_MOTION_LIBRARY", path)


_lock = threading.Lock()
_loaded: Optional[ctypes.CDLL] = None
_loaded_from: Optional[str] = None


def load_motion_library(path: Optional[str] = None,
                        library: Optional[str] = None) -> ctypes.CDLL:
    """Loads libhalvo4_motion once per process (after libhalvo4_COM3, from
    library or where halvo4 finds it) and returns it."""
    global _loaded, _loaded_from
    _library.load_library(library)
    with _lock:
        if _loaded is not None:
            if path and os.path.abspath(path) != os.path.abspath(_loaded_from or ""):
                raise ValueError(
                    f"halvo4: libhalvo4_motion is already loaded from {_loaded_from}, not {path}"
                )
            return _loaded
        lib, where = _library._try(
            candidates(path), "libhalvo4_motion",
            "Give its path to halvo4.motion.load_motion_library(), or set HALVO4_MOTION_LIBRARY.")
        for name, (restype, argtypes) in PROTOTYPES.items():
            function = getattr(lib, name)
            function.restype = restype
            function.argtypes = argtypes
        _loaded, _loaded_from = lib, where
        return lib


def motion_loaded_from() -> Optional[str]:
    """The path or name the engine was loaded by, or None before loading."""
    return _loaded_from
