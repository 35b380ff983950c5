"""halvo4: the robot's controller and ICS servos over COM3, from Python.

A ctypes layer over libhalvo4_COM3 with the shape of its C++ API:

    with halvo4.Controller(port="sim") as robot:
        print(robot.read_analog(1))

Controller and IcsLink own a link record each and share COM3: the port is
closed when the last open link is closed, never while another still uses
it. Values come back as results; a failed call raises a HalvoError by kind
(ArgumentError, PortError, NoResponse) with the library's message
(.message) and result (.code). Calls from several threads are safe: each
call holds the one line lock of the process for its length.

halvo4.motion (import it as `from halvo4 import motion`) moves many servos
together along timed trajectories and scans the line, over the motion
engine libhalvo4_motion.
"""
from ._errors import ArgumentError, HalvoError, NoResponse, PortError
from ._library import LibraryNotFound, load_library, loaded_from
from ._records import HALVO_ERROR_SIZE, HALVO_SWAP_SIZE, ICS_SWAP_SIZE, HalvoInstance, ICSData
from ._version import __version__
from .controller import LAST_MOTION, Controller
from .diag import doctor, list_ports, probe_ports
from .ics import IcsLink, Servo

__all__ = [
    "ArgumentError",
    "Controller",
    "HALVO_ERROR_SIZE",
    "HALVO_SWAP_SIZE",
    "HalvoError",
    "HalvoInstance",
    "ICSData",
    "ICS_SWAP_SIZE",
    "IcsLink",
    "LAST_MOTION",
    "LibraryNotFound",
    "NoResponse",
    "PortError",
    "Servo",
    "__version__",
    "doctor",
    "list_ports",
    "load_library",
    "loaded_from",
    "probe_ports",
]
