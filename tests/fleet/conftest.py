import os

import pytest

from fleet_rig import BRIDGE, HALVO, MOSQUITTO, Bridge, Broker, Client, wait_online


def pytest_configure(config):
    for path, what in [(BRIDGE, "HALVO_BRIDGE (halvo-bridge)"), (HALVO, "HALVO_CLI (halvo)"),
                       (MOSQUITTO, "mosquitto (Debian's mosquitto)")]:
        if not path or not os.access(path, os.X_OK):
            raise pytest.UsageError("the fleet's tests need %s, not found at '%s'" % (what, path))


@pytest.fixture
def broker():
    made = Broker(["a", "b", "c"])
    yield made
    made.close()


@pytest.fixture
def operator(broker):
    client = Client(broker)
    yield client
    client.close()


@pytest.fixture
def robot_a(broker, operator):
    """Robot a online, its telemetry off: its line carries only what commands send."""
    bridge = Bridge(broker, "a")
    wait_online(operator, ["a"])
    bridge.settle()
    yield bridge
    assert bridge.stop() == 0, bridge.errors()
