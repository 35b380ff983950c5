"""COM3 is one port for both families: it is closed when the last open link
goes away, never while another still uses it."""
import pytest

import halvo4
from halvo4 import _port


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
    with halvo4.Controller() as fresh:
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


def test_a_forgotten_link_is_closed_when_collected():
    halvo4.Controller(port="sim")
    import gc
    gc.collect()
    assert _port.open_links() == 0
