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
    ("telemetry", False, lambda t: set(t) == {"contract", "seq", "wall_ms", "analog", "pio", "servos",
                                             "motion"}
     and set(t["analog"]) == {"1"} and set(t["servos"]) == {"1", "6"} and t["pio"] >= 0
     and t["motion"] is False),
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


@pytest.mark.parametrize("hz", [10, 25])
def test_telemetry_goes_on_while_a_motion_streams(broker, operator, hz):
    """A goto holds the line for a second: its frames' positions are the
    telemetry meanwhile, at the telemetry's rate, numbered on without a gap."""
    bridge = Bridge(broker, "a", telemetry=hz)
    try:
        operator.wait_for("halvo/a/telemetry")
        request = operator.command("a", "goto", {"targets": {"6": 9000}, "duration_ms": 1000})
        reply = operator.reply("a", request)
        assert reply["ok"], reply
        begun = reply["result"]["started_ms"]
        ended = begun + reply["result"]["took_ms"]
        time.sleep(0.3)
        telemetry = operator.payloads("halvo/a/telemetry")
        during = [t for t in telemetry if begun + 50 <= t["wall_ms"] <= ended - 50]
        # 0.9 s of the motion at hz, give or take a frame each.
        assert 0.9 * hz - 2 <= len(during) <= 0.9 * hz + 2, [t["wall_ms"] - begun for t in during]
        assert all(t["motion"] and set(t["servos"]) == {"6"} and t["analog"] == {}
                   and t["pio"] == -1 for t in during), during
        positions = [t["servos"]["6"] for t in during]
        assert positions == sorted(positions) and positions[0] < 7800 and positions[-1] > 8700, \
            positions
        seqs = [t["seq"] for t in telemetry]
        assert seqs == list(range(seqs[0], seqs[0] + len(seqs)))
    finally:
        assert bridge.stop() == 0
