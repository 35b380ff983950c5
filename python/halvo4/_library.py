"""Finding and loading libhalvo4_COM3, and the prototypes of its calls.

Where the library is looked for, in order:
  1. the path given to load_library() (or as library= to a link), else
  2. the path in the HALVO4_LIBRARY environment variable, else
  3. the package's own folder, where a wheel carries the libraries, then
     the lib (and, for DLLs, bin) folder of the tree this package was
     installed into by `cmake --install`, both found relative to the
     package, then
  4. the system's loader, by the library's file names.
An explicit path (1 or 2) is the only one tried: a wrong one is an error,
not a reason to pick up some other copy. libhalvo4_COM3 brings libOstrelIO
along from its own folder.
"""
import ctypes
import importlib
import os
import sys
import threading
from ctypes import POINTER, c_char_p, c_int, c_int32, c_ubyte, c_uint, c_uint32
from typing import Dict, List, Optional, Sequence, Tuple

from ._records import HalvoInstance, ICSData

_H = POINTER(HalvoInstance)
_I = POINTER(ICSData)

# Every exported call with its argument types; each returns an int.
PROTOTYPES: Dict[str, Tuple[type, ...]] = {
    "halvo_init": (_H,),
    "halvo_init_custom": (_H, c_int32, c_int32, c_int32, c_int32),
    "halvo_close": (_H,),
    "halvo_write": (_H, c_int32),
    "halvo_read": (_H, c_int32),
    "halvo_read_timeout": (_H, c_int32, c_int32),
    "halvo_purge": (_H,),
    "halvo_trx": (_H, c_int32, c_int32),
    "halvo_ack": (_H,),
    "halvo_get_options": (_H,),
    "halvo_read_analog": (_H, POINTER(c_int), c_uint),
    "halvo_read_pio": (_H, POINTER(c_uint)),
    "halvo_set_pio_direction": (_H, c_uint),
    "halvo_get_pio_direction": (_H, POINTER(c_uint)),
    "halvo_write_pio": (_H, c_uint),
    "halvo_set_counter": (_H, c_uint, c_ubyte),
    "halvo_get_counter": (_H, POINTER(c_ubyte), c_uint),
    "halvo_get_servo_data": (_H, c_uint, c_uint),
    "halvo_get_servo_pos": (_H, c_uint),
    "halvo_get_servo_id": (_H, c_uint),
    "halvo_get_servo_setpos": (_H, c_uint),
    "halvo_get_servo_trim": (_H, c_uint),
    "halvo_play_motion": (_H, c_uint32, c_int32),
    "halvo_stop_motion": (_H,),
    "halvo_krc3_buttons": (_H, c_uint32, c_ubyte, c_ubyte, c_ubyte, c_ubyte),
    "halvo_send_ics_pos": (_H, POINTER(c_ubyte), c_uint32),
    "halvo_verify_checksum": (_H, c_int32),
    "halvo_load_asciihex": (_H, c_char_p),
    "ics_init": (_I,),
    "ics_close": (_I,),
    "ics_write": (_I, c_int32),
    "ics_read": (_I, c_int32),
    "ics_read_timeout": (_I, c_int32, c_int32),
    "ics_purge": (_I,),
    "ics_trx_timeout": (_I, c_uint32, c_uint32, c_int32),
    "ics_trx": (_I, c_uint32, c_uint32),
    "ics_pos": (_I, c_uint32, c_uint32),
    "ics_hold": (_I, c_uint32),
    "ics_free": (_I, c_uint32),
    "ics_get_stretch": (_I, c_uint32),
    "ics_get_speed": (_I, c_uint32),
    "ics_get_current": (_I, c_uint32),
    "ics_set_stretch": (_I, c_uint32, c_ubyte),
    "ics_set_speed": (_I, c_uint32, c_ubyte),
    "ics_set_current_limit": (_I, c_uint32, c_ubyte),
    "ics_get_id": (_I,),
    "ics_set_id": (_I, c_uint32),
}


class LibraryNotFound(OSError):
    """libhalvo4_COM3 could not be loaded; the message lists what was tried."""


def file_names(stem: str, platform: str = sys.platform) -> List[str]:
    """The file names of library stem ("halvo4_COM3") on this platform, most
    specific first."""
    if platform == "win32" or platform == "cygwin":
        # MinGW builds keep the lib prefix, MSVC builds drop it.
        return [f"lib{stem}.dll", f"{stem}.dll"]
    if platform == "darwin":
        return [f"lib{stem}.1.dylib", f"lib{stem}.dylib"]
    return [f"lib{stem}.so.1", f"lib{stem}.so"]


def library_names(platform: str = sys.platform) -> List[str]:
    """The file names the library has on this platform, most specific first."""
    return file_names("halvo4_COM3", platform)


def package_dir() -> str:
    """This package's folder."""
    return os.path.dirname(os.path.abspath(__file__))


def installed_dirs() -> List[str]:
    """The folders relative to the package that may hold the library: the
    package itself (a wheel), then the library folders of the tree `cmake
    --install` put it in (none when it was installed some other way)."""
    here = package_dir()
    try:  # written by cmake --install only
        installed = importlib.import_module("._installed", __package__)
    except ImportError:
        return [here]
    dirs: Sequence[str] = installed.LIBRARY_DIRS
    return [here] + [os.path.normpath(os.path.join(here, d)) for d in dirs]


def candidates(path: Optional[str] = None) -> List[str]:
    """Where load_library(path) looks, in order."""
    if path:
        return [os.fspath(path)]
    env = os.environ.get("HALVO4_LIBRARY")
    if env:
        return [env]
    names = library_names()
    beside = [os.path.join(d, n) for d in installed_dirs() for n in names]
    found = [path for path in beside if os.path.exists(path)]
    return found + names


_lock = threading.Lock()
_loaded: Optional[ctypes.CDLL] = None
_loaded_from: Optional[str] = None


def companion_candidates(stem: str, variable: str, path: Optional[str] = None) -> List[str]:
    """Where a library that drives libhalvo4_COM3's links (the motion engine,
    the port diagnostics) is looked for: path, else the path in the
    environment variable (each the only one tried), else the folder
    libhalvo4_COM3 was loaded from, the package's own folders, the loader."""
    if path:
        return [os.fspath(path)]
    env = os.environ.get(variable)
    if env:
        return [env]
    names = file_names(stem)
    dirs: List[str] = []
    beside = loaded_from()
    if beside and os.path.dirname(beside):
        dirs.append(os.path.dirname(os.path.abspath(beside)))
    dirs += [d for d in installed_dirs() if d not in dirs]
    return [os.path.join(d, n) for d in dirs for n in names] + names


def _declare(lib: ctypes.CDLL, where: str) -> None:
    """Gives every call its prototype; LibraryNotFound when the library
    lacks one (another library of that name, or an old one)."""
    for name, argtypes in PROTOTYPES.items():
        try:
            function = getattr(lib, name)
        except AttributeError:
            raise LibraryNotFound(
                f"halvo4: {where} is not libhalvo4_COM3 1.x: it has no {name}\n"
                "Give its path as library=..., or set HALVO4_LIBRARY.") from None
        function.argtypes = argtypes
        function.restype = c_int


def _try(candidates_: Sequence[str], what: str = "libhalvo4_COM3",
         hint: str = "Give its path as library=..., or set HALVO4_LIBRARY.",
         ) -> Tuple[ctypes.CDLL, str]:
    tried: List[str] = []
    for candidate in candidates_:
        # A path that names no file is not handed to the loader, so the
        # message says plainly that it is missing.
        if os.sep in candidate or (os.altsep and os.altsep in candidate):
            if not os.path.exists(candidate):
                tried.append(f"{candidate}: no such file")
                continue
        try:
            return ctypes.CDLL(candidate), candidate
        except OSError as error:
            reason = str(error)  # the loader's own text usually names the file
            tried.append(reason if reason.startswith(candidate) else f"{candidate}: {reason}")
    raise LibraryNotFound(
        f"halvo4: cannot load {what}; tried:\n  "
        + "\n  ".join(tried)
        + "\n" + hint
    )


def load_library(path: Optional[str] = None) -> ctypes.CDLL:
    """Loads libhalvo4_COM3 once per process and returns it.

    Later calls return the same library; asking for a different path once
    one is loaded is an error (two copies would drive one port twice).
    """
    global _loaded, _loaded_from
    with _lock:
        if _loaded is not None:
            if path and os.path.abspath(path) != os.path.abspath(_loaded_from or ""):
                raise ValueError(
                    f"halvo4: libhalvo4_COM3 is already loaded from {_loaded_from}, not {path}"
                )
            return _loaded
        lib, where = _try(candidates(path))
        _declare(lib, where)
        _loaded, _loaded_from = lib, where
    _hear_the_board()
    return lib


def _hear_the_board() -> None:
    """Routes the board library's notes to Python's logging (_board_note)
    as soon as the library is loaded, before any call can make one. A board
    library that is not ours keeps writing them to stderr."""
    from . import _board_line
    try:
        _board_line.board()
    except LibraryNotFound:
        pass


def loaded_from() -> Optional[str]:
    """The path or name the library was loaded by, or None before loading."""
    return _loaded_from
