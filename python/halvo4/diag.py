"""Finding the robot's port and telling why it does not answer, over
libhalvo4_diag (halvo4_diag.h): the same listing, probe and checks as
`halvo ports` and `halvo doctor`.

    for port in halvo4.list_ports():
        print(port.device, port.kind, port.vid, port.pid, port.product)
    report = halvo4.doctor("/dev/ttyUSB0")
    for check in report.checks:
        print(check.name, check.verdict, check.detail, check.fix)

Where libhalvo4_diag is looked for, in order: the path in the
HALVO4_DIAG_LIBRARY environment variable (the only one tried when set),
the folder libhalvo4_COM3 was loaded from, the lib (and bin) folder of the
tree `cmake --install` put this package in, then the system's loader. The
probe and the doctor open the port through libhalvo4_COM3, and refuse
(PortError) while a link of this process is open.
"""
import ctypes
import os
import sys
import threading
from ctypes import POINTER, c_char, c_char_p, c_int, c_int32, c_size_t
from dataclasses import dataclass, field
from typing import List, Optional, Sequence

from . import _library
from . import _port as _com3
from ._line_lock import LINE_LOCK

PATH_SIZE, NAME_SIZE, DETAIL_SIZE, FIX_SIZE = 256, 128, 256, 512
MAX_CHECKS, MAX_SERVOS = 12, 32


class _Port(ctypes.Structure):
    _fields_ = [("device", c_char * PATH_SIZE), ("stable_name", c_char * PATH_SIZE),
                ("kind", c_int32), ("usb_vendor", c_int32), ("usb_product", c_int32),
                ("manufacturer", c_char * NAME_SIZE), ("product", c_char * NAME_SIZE),
                ("serial", c_char * NAME_SIZE), ("driver", c_char * NAME_SIZE),
                ("description", c_char * NAME_SIZE), ("latency_timer_ms", c_int32)]


class _Probe(ctypes.Structure):
    _fields_ = [("port", _Port), ("status", c_int32), ("options", c_int32),
                ("detail", c_char * DETAIL_SIZE)]


class _Check(ctypes.Structure):
    _fields_ = [("name", c_char * 32), ("verdict", c_int32), ("detail", c_char * DETAIL_SIZE),
                ("fix", c_char * FIX_SIZE)]


class _Report(ctypes.Structure):
    _fields_ = [("port", _Port), ("usable", c_int32), ("check_count", c_int32),
                ("checks", _Check * MAX_CHECKS), ("options", c_int32), ("servo_count", c_int32),
                ("servo_ids", c_int32 * MAX_SERVOS)]


KINDS = {0: "other", 1: "usb", 2: "uart", 3: "bluetooth", 4: "pty", 5: "sim", 6: "network"}
STATUSES = {0: "answered", 1: "silent", 2: "in use", 3: "failed"}
VERDICTS = {0: "ok", 1: "warn", 2: "fail", 3: "skip"}


@dataclass(frozen=True)
class PortInfo:
    """One serial port. vid and pid are the USB IDs as numbers, None where
    not USB; texts the system does not give are ""."""
    device: str
    kind: str  # usb, uart, bluetooth, pty, sim, network, other
    stable_name: str
    vid: Optional[int]
    pid: Optional[int]
    manufacturer: str
    product: str
    serial: str
    driver: str
    description: str
    latency_timer_ms: Optional[int]


@dataclass(frozen=True)
class ProbeResult:
    port: PortInfo
    status: str  # answered, silent, in use, failed
    options: Optional[int]  # the controller's options word
    detail: str


@dataclass(frozen=True)
class Check:
    # exists, access, holder, settings, latency, echo, roundtrip, controller,
    # servos; a network port: exists, connect, mode, echo, controller, servos
    name: str
    verdict: str  # ok, warn, fail, skip
    detail: str
    fix: str


@dataclass(frozen=True)
class DoctorReport:
    port: PortInfo
    usable: bool  # the controller and the ICS servos answer
    checks: List[Check] = field(default_factory=list)
    options: Optional[int] = None
    servos: Optional[List[int]] = None  # None when the scan did not run

    def check(self, name: str) -> Check:
        """The check called name (KeyError when there is none)."""
        for c in self.checks:
            if c.name == name:
                return c
        raise KeyError(name)


_lock = threading.Lock()
_lib: Optional[ctypes.CDLL] = None


def library_names(platform: str = sys.platform) -> List[str]:
    """The file names libhalvo4_diag has on this platform, most specific first."""
    return _library.file_names("halvo4_diag", platform)


def _load() -> ctypes.CDLL:
    global _lib
    with _lock:
        if _lib is not None:
            return _lib
        _library.load_library()  # the diagnostics drive its port: one copy in the process
        lib, _ = _library._try(
            _library.companion_candidates("halvo4_diag", "HALVO4_DIAG_LIBRARY"),
            "libhalvo4_diag", "Set HALVO4_DIAG_LIBRARY to its path.")
        lib.hdiag_list_ports.argtypes = (c_char_p, POINTER(_Port), c_int, c_char_p, c_size_t)
        lib.hdiag_list_ports.restype = c_int
        lib.hdiag_probe_ports.argtypes = (c_char_p, POINTER(c_char_p), c_int, c_int,
                                          POINTER(_Probe), c_int, c_char_p, c_size_t)
        lib.hdiag_probe_ports.restype = c_int
        lib.hdiag_doctor.argtypes = (c_char_p, c_char_p, POINTER(_Report))
        lib.hdiag_doctor.restype = c_int
        _lib = lib
        return lib


def _refused(message: str) -> Exception:
    """The diagnostics' refusal: PortError while a link holds COM3 (the
    doctor and the probe would close it under the link), else a bad
    argument (ValueError)."""
    from ._errors import ArgumentError, PortError
    if _com3.open_links():
        return PortError(f"halvo4: {message}", 0, _com3.current_device() or "")
    return ArgumentError(message, 0)


def _text(raw: bytes) -> str:
    return raw.decode("utf-8", "replace")


def _root(root: Optional[str]) -> bytes:
    return os.fsencode(root) if root else b""


def _port(p: _Port) -> PortInfo:
    return PortInfo(
        device=_text(p.device), kind=KINDS.get(p.kind, "other"),
        stable_name=_text(p.stable_name),
        vid=p.usb_vendor if p.usb_vendor >= 0 else None,
        pid=p.usb_product if p.usb_product >= 0 else None,
        manufacturer=_text(p.manufacturer), product=_text(p.product), serial=_text(p.serial),
        driver=_text(p.driver), description=_text(p.description),
        latency_timer_ms=p.latency_timer_ms if p.latency_timer_ms >= 0 else None)


def list_ports(root: Optional[str] = None) -> List[PortInfo]:
    """Every serial port of the machine, sorted by device name. root: a tree
    that stands for "/" when sysfs and /dev are read (tests). OSError when
    the system's list cannot be read."""
    lib = _load()
    error = ctypes.create_string_buffer(DETAIL_SIZE)
    capacity = 16
    while True:
        ports = (_Port * capacity)()
        n = lib.hdiag_list_ports(_root(root), ports, capacity, error, DETAIL_SIZE)
        if n < 0:
            raise OSError(_text(error.value))
        if n <= capacity:
            return [_port(ports[i]) for i in range(n)]
        capacity = n


def probe_ports(ports: Sequence[str] = (), timeout_ms: int = 50,
                root: Optional[str] = None) -> List[ProbeResult]:
    """The acknowledge exchange on each of ports (a device, a halvo-sim
    --link path, "sim", a network port), or with none named on every listed
    USB adapter; a port in use or the system's console is never opened, and
    every probed port gets its settings back."""
    lib = _load()
    names = (c_char_p * max(len(ports), 1))(*[os.fsencode(p) for p in ports])
    error = ctypes.create_string_buffer(DETAIL_SIZE)
    with LINE_LOCK:  # the probe opens ports through the library's one line
        n = lib.hdiag_probe_ports(_root(root), names, len(ports), timeout_ms, None, 0, error,
                                  DETAIL_SIZE)
        if n < 0:
            raise _refused(_text(error.value))
        results = (_Probe * max(n, 1))()
        m = lib.hdiag_probe_ports(_root(root), names, len(ports), timeout_ms, results, n,
                                  error, DETAIL_SIZE)
    if m < 0:
        raise _refused(_text(error.value))
    return [ProbeResult(port=_port(r.port), status=STATUSES.get(r.status, "failed"),
                        options=r.options if r.options >= 0 else None, detail=_text(r.detail))
            for r in results[:min(n, m)]]


def doctor(port: Optional[str] = None, root: Optional[str] = None) -> DoctorReport:
    """Every check on port (None: the port the library would open), in the
    order `halvo doctor` prints them. Holds the line lock while it runs."""
    lib = _load()
    report = _Report()
    with LINE_LOCK:  # the doctor opens the port through the library's one line
        result = lib.hdiag_doctor(_root(root), os.fsencode(port) if port else None,
                                  ctypes.byref(report))
    if result < 0:
        raise _refused(_text(report.checks[0].detail) if report.check_count else "refused")
    checks = [Check(name=_text(c.name), verdict=VERDICTS.get(c.verdict, "skip"),
                    detail=_text(c.detail), fix=_text(c.fix))
              for c in report.checks[:report.check_count]]
    servos = (list(report.servo_ids[:report.servo_count]) if report.servo_count >= 0 else None)
    return DoctorReport(port=_port(report.port), usable=bool(report.usable), checks=checks,
                        options=report.options if report.options >= 0 else None, servos=servos)
