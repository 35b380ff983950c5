"""The topics a bridge publishes and their payloads, against a Mosquitto broker
the tests start with the ACL of docs/fleet.md."""

import time

import pytest

from fleet_rig import Bridge, Client

# ---- topics and payloads -------------------------------------------------

STATUS_FIELDS = {"contract": int, "robot": str, "online": bool, "port": str, "link": str,
                 "last_error": str, "options": str, "playing": bool, "library": str,
                 "on_broker_loss": str, "telemetry_hz": int}


@pytest.mark.parametrize("topic,retained,check", [
    ("status", True, lambda s: all(isinstance(s[k], t) for k, t in STATUS_FIELDS.items())
     and s["online"] and s["link"] == "connected" and s["robot"] == "a" and s["contract"] == 1
     and s["options"] == "4d 80" and s["on_broker_loss"] == "hold" and s["telemetry_hz"] == 25),
    ("servos", True, lambda s: [x["id"] for x in s["servos"]] == [1, 6]
     and all(set(x) == {"id", "position", "stretch", "speed", "current"} for x in s["servos"])),
    ("telemetry", False, lambda t: set(t) == {"contract", "seq", "wall_ms", "analog", "pio", "servos"}
     and set(t["analog"]) == {"1"} and set(t["servos"]) == {"1", "6"} and t["pio"] >= 0),
])
def test_topics_and_payloads(broker, operator, topic, retained, check):
    bridge = Bridge(broker, "a", telemetry=25)
    try:
        body = operator.wait_for("halvo/a/" + topic, check)
        assert body
        # A client that comes later gets the retained ones at once.
        late = Client(broker, subscribe=("halvo/a/" + topic,))
        time.sleep(0.3)
        got = late.payloads("halvo/a/" + topic)
        late.close()
        if retained:
            assert got and check(got[0])
        with operator.lock:
            flags = {r for _, _, r in operator.messages["halvo/a/" + topic]}
        assert flags == ({False} if not retained else flags)
    finally:
        assert bridge.stop() == 0


def test_telemetry_comes_at_its_rate_without_gaps(broker, operator):
    bridge = Bridge(broker, "a", telemetry=25)
    try:
        operator.wait_for("halvo/a/telemetry")
        time.sleep(2.0)
        seqs = [t["seq"] for t in operator.payloads("halvo/a/telemetry")]
        assert seqs == list(range(seqs[0], seqs[0] + len(seqs)))
        assert 40 <= len(seqs) <= 60, len(seqs)
    finally:
        bridge.stop()
