"""The two C records of halvo4.h as ctypes structures (natural C layout).

The tests check every size and offset here against a C program built with
the library's own header.
"""
import ctypes

HALVO_SWAP_SIZE = 256
ICS_SWAP_SIZE = 128
HALVO_ERROR_SIZE = 128


class HalvoInstance(ctypes.Structure):
    """One controller link."""

    _fields_ = [
        ("reserved", ctypes.c_uint32),
        ("swap", ctypes.c_ubyte * HALVO_SWAP_SIZE),
        ("error", ctypes.c_char * HALVO_ERROR_SIZE),
        ("options", ctypes.c_ubyte * 2),
        ("debug", ctypes.c_int32),
    ]


class ICSData(ctypes.Structure):
    """One direct ICS servo link."""

    _fields_ = [
        ("reserved", ctypes.c_uint32),
        ("swap", ctypes.c_ubyte * ICS_SWAP_SIZE),
        ("error", ctypes.c_char * HALVO_ERROR_SIZE),
        ("debug", ctypes.c_ubyte),
    ]
