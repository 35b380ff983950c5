"""COM3 is one port for both families: it is closed when the last open link
goes away, never while another still uses it."""
import gc
import warnings

import pytest

import halvo4
from halvo4 import _port

from conftest import run_python


def test_both_families_share_one_port_until_the_last_link_closes():
    link = halvo4.IcsLink(port="sim")
    with halvo4.Controller() as robot:
        assert link.set_stretch(6, 33) == 33
        robot.set_counter(5, 99)
    # Had the controller's close closed COM3, this would meet a closed port
    # or, reopened, a freshly powered robot.
    assert link.get_stretch(6) == 33
    with halvo4.Controller() as again:
        assert again.get_counter(5) == 99, "the same robot, still powered"
    link.close()
    assert _port.open_links() == 0
    with halvo4.Controller(port="sim") as fresh:
        assert fresh.get_counter(5) == 0, "the last link closed the port: a new robot"


def test_a_failed_open_leaves_the_port_to_the_links_using_it():
    with halvo4.IcsLink(port="sim:silent") as link:
        with pytest.raises(halvo4.HalvoError):
            halvo4.Controller()
        assert _port.open_links() == 1
        assert link.write(b"\xa6\x01") == 2, "the port is still open: the line echoes"
    assert _port.open_links() == 0


def test_a_second_link_cannot_ask_for_another_device():
    with halvo4.Controller(port="sim") as robot:
        with pytest.raises(ValueError) as raised:
            halvo4.IcsLink(port="/dev/ttyUSB0")
        assert str(raised.value) == ("halvo4: COM3 is open on 'sim' for another link; "
                                     "it cannot also be '/dev/ttyUSB0'")
        with halvo4.IcsLink(port="sim") as same, halvo4.IcsLink() as joined:
            assert same.get_id() == joined.get_id() == 6
        robot.ack()


def test_a_forgotten_link_is_closed_when_collected_with_a_resource_warning():
    link = halvo4.Controller(port="sim")
    described = repr(link)
    assert described == "<halvo4.Controller port='sim' open>"
    with pytest.warns(ResourceWarning) as warned:
        del link
        gc.collect()
    assert [str(w.message) for w in warned] == [f"unclosed {described}"]
    assert _port.open_links() == 0
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with halvo4.IcsLink(port="sim"):
            pass  # a link closed in time warns nothing
        gc.collect()


def test_a_link_collected_while_the_port_lock_is_held_does_not_hang():
    # Garbage collection can run a forgotten link's close on a thread that
    # is itself opening or closing a link, inside the port's lock.
    result = run_python(
        "import gc, halvo4\n"
        "from halvo4 import _port\n"
        "link = halvo4.IcsLink(port='sim')\n"
        "link.cycle = link\n"
        "del link\n"
        "with _port._lock:\n"
        "    gc.collect()\n"
        "print(_port.open_links())\n", timeout=10)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "0\n"


def test_a_link_closed_during_another_ones_open_leaves_the_port_open():
    # The port's rules alone, with stand-ins for the C calls: the first
    # link goes away (collected) while the second one is opening.
    closed = []

    def refused(result):
        return AssertionError(f"no open fails here ({result})")

    _port.open_link("sim", lambda: 0, lambda: closed.append("by the first"), refused)

    def open_second():
        _port.close_link(lambda: closed.append("by the first"))
        return 0

    _port.open_link(None, open_second, lambda: closed.append("by the second"), refused)
    assert closed == [], "the second link holds the port"
    _port.close_link(lambda: closed.append("by the second"))
    assert closed == ["by the second"]


@pytest.mark.parametrize("family", [halvo4.Controller, halvo4.IcsLink])
def test_an_empty_port_name_is_refused_as_halvo_refuses_it(family):
    # The board layer would open its default port for "": no device named.
    with pytest.raises(halvo4.ArgumentError) as raised:
        family(port="")
    assert str(raised.value) == "halvo4: port='' names no device (port=None opens the default)"
    assert _port.open_links() == 0


@pytest.mark.parametrize("name", ["TCP://127.0.0.1:{port}", "Rfc2217://127.0.0.1:{port}"])
def test_a_scheme_in_upper_case_is_a_network_port(name):
    # Nothing listens there: the open fails on the connection, not as a
    # device file of that name.
    import socket
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        free = probe.getsockname()[1]
    with pytest.raises(halvo4.PortError) as raised:
        halvo4.Controller(port=name.format(port=free))
    assert raised.value.reason == f"127.0.0.1:{free}: cannot connect: connection refused"
