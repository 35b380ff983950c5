"""halvo4: the robot's controller and ICS servos over COM3, from Python.

A ctypes layer over libhalvo4_COM3 with the shape of its C++ API:

    with halvo4.Controller(port="sim") as robot:
        print(robot.read_analog(1))

Controller and IcsLink own a link record each and share COM3: the port is
closed when the last open link is closed, never while another still uses
it. Values come back as results; a failed call raises HalvoError with the
library's message (.message) and result (.code).

halvo4.motion (import it as `from halvo4 import motion`) moves many servos
together along timed trajectories and scans the line, over the motion
engine libhalvo4_motion.
"""
from ._errors import HalvoError
from ._library import LibraryNotFound, load_library, loaded_from
from ._records import HALVO_ERROR_SIZE, HALVO_SWAP_SIZE, ICS_SWAP_SIZE, HalvoInstance, ICSData
from .controller import Controller
from .ics import IcsLink, Servo

__version__ = "1.0.0"

__all__ = [
    "Controller",
    "HALVO_ERROR_SIZE",
    "HALVO_SWAP_SIZE",
    "HalvoError",
    "HalvoInstance",
    "ICSData",
    "ICS_SWAP_SIZE",
    "IcsLink",
    "LibraryNotFound",
    "Servo",
    "load_library",
    "loaded_from",
]
