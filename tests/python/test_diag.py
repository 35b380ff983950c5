"""halvo4.list_ports(), probe_ports() and doctor(): the diagnostics' C
results as Python values, on the fixture sysfs tree and over halvo-sim."""
import json
import os
import pathlib
import subprocess
import time

import pytest

import halvo4

from conftest import run_python

FIXTURES = pathlib.Path(__file__).resolve().parents[1] / "diag" / "fixtures"


@pytest.fixture
def sim_link(tmp_path):
    """halvo-sim with servos 1 and 6 on a link of the test's own."""
    link = tmp_path / "com3"
    process = subprocess.Popen([os.environ["HALVO_SIM_PROGRAM"], "--servos=1,6", "--link",
                                str(link)], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    deadline = time.monotonic() + 10
    while not link.exists():
        assert process.poll() is None, process.stderr.read().decode()
        assert time.monotonic() < deadline, "halvo-sim made no link in time"
        time.sleep(0.005)
    yield str(link)
    process.terminate()
    process.wait(timeout=10)
    process.stderr.close()


def test_the_listing_of_the_fixture_machine():
    ports = {p.device: p for p in halvo4.list_ports(root=str(FIXTURES / "machine"))}
    assert list(ports) == ["/dev/rfcomm0", "/dev/ttyACM0", "/dev/ttyAMA0", "/dev/ttyS0",
                           "/dev/ttyUSB0", "/dev/ttyUSB1"]
    ftdi = ports["/dev/ttyUSB0"]
    assert (ftdi.kind, ftdi.vid, ftdi.pid) == ("usb", 0x0403, 0x6001)
    assert (ftdi.manufacturer, ftdi.product, ftdi.serial) == ("FTDI", "FT232R USB UART", "A50285BI")
    assert ftdi.latency_timer_ms == 16
    assert ftdi.stable_name == "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"
    assert (ports["/dev/ttyUSB1"].serial, ports["/dev/ttyUSB1"].latency_timer_ms) == ("", None)
    assert (ports["/dev/ttyS0"].kind, ports["/dev/ttyS0"].vid) == ("uart", None)
    assert ports["/dev/rfcomm0"].kind == "bluetooth"


def test_a_machine_with_exactly_as_many_ports_as_the_first_call_has_room_for():
    # Sixteen UARTs: the count the first call makes room for, the edge where
    # a listing that always asks again would never end.
    result = run_python(
        "import halvo4\n"
        f"print(len(halvo4.list_ports(root={str(FIXTURES / 'crowded')!r})))\n", timeout=10)
    assert (result.returncode, result.stdout) == (0, "16\n"), result.stderr


def test_a_tree_without_sysfs_is_an_os_error():
    with pytest.raises(OSError, match="/nowhere/sys/class/tty"):
        halvo4.list_ports(root="/nowhere")


def test_the_probe_and_the_doctor_over_halvo_sim(sim_link):
    bare = str(FIXTURES / "bare")
    [probed] = halvo4.probe_ports([sim_link], root=bare)
    assert (probed.status, probed.options, probed.port.kind) == ("answered", 0x4D80, "pty")
    report = halvo4.doctor(sim_link)
    assert report.usable
    assert [(c.name, c.verdict) for c in report.checks] == [
        ("exists", "ok"), ("access", "ok"), ("holder", "ok"), ("settings", "ok"),
        ("latency", "skip"), ("echo", "ok"), ("controller", "ok"), ("servos", "ok")]
    assert (report.options, report.servos) == (0x4D80, [1, 6])
    assert report.check("controller").detail == "acknowledged; options word 0x4d80"


def test_the_doctor_of_a_missing_port_says_what_to_do():
    report = halvo4.doctor("/dev/ttyHALVO9", root=str(FIXTURES / "bare"))
    assert not report.usable
    exists = report.check("exists")
    assert (exists.verdict, exists.detail) == ("fail", "/dev/ttyHALVO9 does not exist")
    assert exists.fix == "this machine shows no serial port: is the adapter plugged in?"
    assert report.servos is None


# The fields of `halvo ports --json`, version 1, as docs/serial-port.md
# names them: (name, the JSON types it may have).
PORT_FIELDS = {
    "device": (str,), "kind": (str,), "stable_name": (str, type(None)),
    "vid": (int, type(None)), "pid": (int, type(None)), "usb_id": (str, type(None)),
    "manufacturer": (str, type(None)), "product": (str, type(None)),
    "serial": (str, type(None)), "driver": (str, type(None)),
    "description": (str, type(None)), "latency_timer_ms": (int, type(None)),
}
PROBE_FIELDS = {"probe": (str,), "options": (int, type(None)), "detail": (str, type(None))}


def halvo_json(*args):
    """halvo's standard output, decoded strictly (UTF-8) and parsed as JSON."""
    result = subprocess.run([os.environ["HALVO_PROGRAM"], *args], capture_output=True,
                            timeout=30)
    return result.returncode, json.loads(result.stdout.decode("utf-8", "strict"))


def check_schema(listing, fields):
    assert set(listing) == {"version", "ports"}
    assert listing["version"] == 1
    for port in listing["ports"]:
        assert set(port) == set(fields), port
        for name, types in fields.items():
            assert isinstance(port[name], types), (name, port[name])


@pytest.mark.parametrize("tree, device, expected", [
    ("machine", "/dev/ttyUSB0", {"vid": 0x0403, "pid": 0x6001, "usb_id": "0403:6001",
                                 "manufacturer": "FTDI", "latency_timer_ms": 16}),
    ("machine", "/dev/ttyS0", {"vid": None, "pid": None, "usb_id": None, "kind": "uart"}),
    # Terminal escapes, bytes that are not UTF-8, a tab, quotes, a backslash.
    ("hostile", "/dev/ttyUSB0", {"manufacturer": "\\x1b]0;PWN\\x07\\x1b[2J",
                                 "product": 'Adapter \\xff\\xfe "quoted" back\\slash',
                                 "serial": "A\\x09B", "vid": 0x0403}),
])
def test_the_ports_json_is_valid_and_has_the_documented_fields(tree, device, expected):
    status, listing = halvo_json("ports", "--json", "--root", str(FIXTURES / tree))
    assert status == 0
    check_schema(listing, PORT_FIELDS)
    [port] = [p for p in listing["ports"] if p["device"] == device]
    assert {name: port[name] for name in expected} == expected


def test_the_probes_json_adds_its_fields():
    status, listing = halvo_json("ports", "--json", "--probe", "sim", "--root",
                                 str(FIXTURES / "bare"))
    assert status == 0
    check_schema(listing, {**PORT_FIELDS, **PROBE_FIELDS})
    [port] = listing["ports"]
    assert (port["probe"], port["options"], port["kind"]) == ("answered", 0x4D80, "sim")


def test_the_documented_fields_are_those_of_the_json():
    # The table of docs/serial-port.md names each field once, in backquotes,
    # in its first column.
    page = (pathlib.Path(__file__).resolve().parents[2] / "docs" / "serial-port.md").read_text()
    section = page.split("<!-- ports json fields -->")[1].split("<!-- end -->")[0]
    documented = {line.split("|")[1].strip().strip("`") for line in section.splitlines()
                  if line.startswith("| `")}
    assert documented == set(PORT_FIELDS) | set(PROBE_FIELDS) | {"version", "ports"}


@pytest.mark.parametrize("call", [lambda: halvo4.doctor("sim"), lambda: halvo4.probe_ports(["sim"])])
def test_the_diagnostics_refuse_while_a_link_is_open_and_leave_it_working(call):
    with halvo4.Controller(port="sim") as robot:
        robot.set_counter(5, 42)
        with pytest.raises(halvo4.PortError, match="COM3 is open in this program"):
            call()
        assert robot.get_counter(5) == 42, "the link's port is still open"


def test_outside_text_reaches_python_escaped():
    [port] = halvo4.list_ports(root=str(FIXTURES / "hostile"))
    assert port.manufacturer == "\\x1b]0;PWN\\x07\\x1b[2J"
    assert port.product == 'Adapter \\xff\\xfe "quoted" back\\slash'
    assert (port.vid, port.pid) == (0x0403, 0x6001)
