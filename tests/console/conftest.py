import pytest

from console_process import HUMANOID, Console


@pytest.fixture
def humanoid():
    console = Console(HUMANOID)
    console.wait_for(lambda s: s["state"] == "connected" and s["servos"], "the scanned servos")
    yield console
    assert console.stop() == 0
