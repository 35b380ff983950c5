"""The broker killed and back mid-motion, and a bridge killed: its last will."""

import json
import time

from fleet_rig import Bridge, Client, wait_online

# ---- the broker lost and back --------------------------------------------

def test_the_broker_killed_mid_motion_and_restarted(broker, operator):
    hold = Bridge(broker, "a")
    keep = Bridge(broker, "b", extra=["--on-broker-loss", "continue"])
    try:
        wait_online(operator, ["a", "b"])
        requests = {}
        for name in ("a", "b"):
            requests[name] = operator.command(name, "goto", {"targets": {"6": 9000},
                                                             "duration_ms": 2500},
                                              request="mid-" + name)
        time.sleep(0.5)
        operator.close()
        broker.kill()
        killed = time.time()
        time.sleep(2.5)
        broker.start()
        back = Client(broker)
        wait_online(back, ["a", "b"], timeout=15)
        # The robot that holds stopped where it was; the other went on to 9000.
        def last_position(bridge):
            return [int(r.split()[1], 16) << 7 | int(r.split()[2], 16)
                    for _, r, _ in bridge.exchanges() if r.startswith("86 ")][-1]
        assert 7500 < last_position(hold) < 8900, last_position(hold)
        assert last_position(keep) == 9000
        # Delivered again, neither runs twice.
        before = {"a": len(hold.exchanges()), "b": len(keep.exchanges())}
        for name in ("a", "b"):
            back.command(name, "goto", {"targets": {"6": 9000}, "duration_ms": 2500},
                         request=requests[name])
            back.wait_for("halvo/%s/reply/%s" % (name, requests[name]),
                          lambda r: not r["ok"] and r["error"]["type"] == "duplicate")
        # The answers sent while the broker was away come when the bridge is
        # back (unless it was back before this client): one each at most.
        done = {name: [r for r in back.payloads("halvo/%s/reply/%s" % (name, requests[name]))
                       if r["ok"] or r["error"]["type"] != "duplicate"] for name in ("a", "b")}
        assert all(len(first) <= 1 for first in done.values()), done
        assert all(r["error"]["type"] == "stopped" for r in done["a"]), done
        assert all(r["ok"] for r in done["b"]), done
        # Sent before the outage to expire during it: refused, not run late.
        stale = back.command("a", "hold", {"servo": 6}, raw=json.dumps(
            {"request": "stale", "expires": killed * 1000 + 1000, "servo": 6}), request="stale")
        assert back.reply("a", stale)["error"]["type"] == "expired"
        time.sleep(0.2)
        assert len(hold.exchanges()) == before["a"] and len(keep.exchanges()) == before["b"]
        back.close()
    finally:
        hold.stop()
        keep.stop()


def test_a_killed_bridge_shows_offline(broker, operator):
    bridge = Bridge(broker, "a")
    wait_online(operator, ["a"])
    bridge.kill()
    status = operator.wait_for("halvo/a/status", lambda s: not s["online"], timeout=10)
    assert status["link"] == "offline" and "without a word" in status["last_error"]
    later = Client(broker, subscribe=("halvo/a/status",))
    time.sleep(0.3)
    assert later.payloads("halvo/a/status")[-1]["online"] is False  # retained
    later.close()


def test_a_stopped_bridge_says_so(broker, operator):
    bridge = Bridge(broker, "a")
    wait_online(operator, ["a"])
    assert bridge.stop() == 0
    status = operator.wait_for("halvo/a/status", lambda s: not s["online"])
    assert status["last_error"] == "the bridge was stopped"
