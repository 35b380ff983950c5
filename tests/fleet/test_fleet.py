"""The fleet end to end: halvo-bridge and halvo fleet against a Mosquitto
broker of the tests' own, with its password file and ACL; the simulated
robots' line records show what each command put on the line."""

import json
import os
import signal
import subprocess
import time

import pytest

from fleet_rig import (OPERATOR, VIEWER, Bridge, Broker, Client, now_ms, robot_password,
                       run_halvo, wait_online)

HOLD_6 = "86 7F 7F"  # the hold request for servo 6, on the line


@pytest.fixture
def robot_a(broker, operator):
    bridge = Bridge(broker, "a")
    wait_online(operator, ["a"])
    time.sleep(0.2)  # the scan's last exchange is recorded
    yield bridge
    assert bridge.stop() == 0, bridge.errors()


def fence(operator, bridge):
    """A command that does reach the line, after which nothing else may have."""
    request = operator.command("a", "hold", {"servo": 6})
    assert operator.reply("a", request)["ok"]
    return bridge.exchanges()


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


# ---- every command, answered ---------------------------------------------

POSE = "halvo-pose 1\nms profile 6\n0 step 7500\n100 linear 8000\n"


@pytest.mark.parametrize("name,body,result,line", [
    ("goto", {"targets": {"6": 9000}, "duration_ms": 100},
     lambda r: 8900 <= r["positions"]["6"] <= 9000 and r["frames"] >= 5, "86"),
    ("move", {"pose": POSE}, lambda r: r["positions"]["6"] > 7500, "86"),
    ("play", {"motion": 2}, lambda r: r == {"playing": 2}, None),
    ("stop", {}, lambda r: r == {"playing": False}, None),
    ("free-all", {}, lambda r: r["freed"] == [1, 6] and r["no_answer"] == [], "81 00 00"),
    ("key", {"buttons": 0x0104, "data": [1, 2, 3, 4]}, lambda r: r == {"buttons": 0x0104}, None),
    ("hold", {"servo": 6}, lambda r: r == {"servo": 6, "position": 7500}, HOLD_6),
    ("free", {"servo": 1}, lambda r: r["servo"] == 1, "81 00 00"),
])
def test_every_command_is_done_and_answered(operator, robot_a, name, body, result, line):
    before = len(robot_a.exchanges())
    sent = now_ms()
    request = operator.command("a", name, body)
    reply = operator.reply("a", request)
    assert reply["ok"] is True and reply["request"] == request and reply["contract"] == 1, reply
    started = reply["result"].pop("started_ms")
    assert sent - 50 <= started <= now_ms()
    assert result(reply["result"]), reply
    after = robot_a.exchanges()[before:]
    assert after, "nothing went on the line"
    if line:
        assert any(req.startswith(line) for _, req, _ in after), after


# ---- refused commands send nothing ---------------------------------------

REFUSED = [
    # name, body (None: raw payload below), raw, type
    ("goto", {"targets": {"6": 11501}}, None, "range"),
    ("goto", {"targets": {"6": 3499}}, None, "range"),
    ("goto", {"targets": {"32": 7500}}, None, "range"),
    ("goto", {"targets": {"6": 7500}, "duration_ms": 60001}, None, "range"),
    ("goto", {"targets": {"6": 7500}, "profile": "wobbly"}, None, "range"),
    ("goto", {"targets": {"6": "7500"}}, None, "invalid"),
    ("goto", {"targets": {}}, None, "invalid"),
    ("move", {"pose": "halvo-pose 1\nms profile 6\n0 step 99999\n"}, None, "range"),
    ("move", {"pose": 7}, None, "invalid"),
    ("play", {"motion": -1}, None, "range"),
    ("play", {"motion": 3449}, None, "range"),
    ("key", {"buttons": 0x10000}, None, "range"),
    ("key", {"buttons": 1, "data": [1, 2, 3, 256]}, None, "range"),
    ("hold", {"servo": 32}, None, "range"),
    ("free", {}, None, "invalid"),
    ("stop", {"now": True}, None, "invalid"),
    ("dance", {}, None, "unknown"),
    ("goto", None, '{"request": "r-raw", "targets": {"6": 7500}}', "invalid"),  # no expiry
    ("hold", {"servo": 6, "expires": 1000}, None, "expired"),
    ("hold", {"servo": 6, "expires": "soon"}, None, "invalid"),
    ("hold", {"servo": 6, "expires": now_ms() + 3600e3}, None, "range"),
]


@pytest.mark.parametrize("name,body,raw,failure", REFUSED)
def test_refused_commands_send_nothing_on_the_line(operator, robot_a, name, body, raw, failure):
    before = robot_a.exchanges()
    request = operator.command("a", name, body or {}, raw=raw, request="r-raw" if raw else None)
    reply = operator.reply("a", request)
    assert reply["ok"] is False and reply["error"]["type"] == failure, reply
    assert reply["error"]["message"]
    assert "started_ms" not in reply
    # The next command that does go out is all that went out.
    after = fence(operator, robot_a)
    assert [req for _, req, _ in after[len(before):]] == [HOLD_6]


def test_a_duplicate_request_id_runs_once(operator, robot_a):
    before = robot_a.exchanges()
    request = operator.command("a", "hold", {"servo": 6}, request="once-1")
    assert operator.reply("a", request)["ok"]
    operator.command("a", "hold", {"servo": 6}, request="once-1")
    replies = []
    deadline = time.time() + 5
    while len(replies) < 2 and time.time() < deadline:
        replies = operator.payloads("halvo/a/reply/once-1")
        time.sleep(0.02)
    assert [r["ok"] for r in replies] == [True, False]
    assert replies[1]["error"]["type"] == "duplicate"
    after = fence(operator, robot_a)
    assert [req for _, req, _ in after[len(before):]] == [HOLD_6, HOLD_6]  # its own and the fence


def test_an_mqtt_expiry_counts_as_the_payloads(broker, operator):
    """A command whose MQTT 5 expiry has passed by the time the line is free is refused."""
    bridge = Bridge(broker, "a")
    try:
        wait_online(operator, ["a"])
        busy = operator.command("a", "goto", {"targets": {"6": 9000}, "duration_ms": 1500})
        late = operator.command("a", "hold", {"servo": 6}, expires_in_ms=60000, mqtt_expiry_s=1)
        reply = operator.reply("a", late)
        assert reply["error"]["type"] == "expired", reply
        assert operator.reply("a", busy)["ok"]
    finally:
        bridge.stop()


def test_a_command_that_waited_past_its_expiry_is_not_run(operator, robot_a):
    busy = operator.command("a", "goto", {"targets": {"6": 9000}, "duration_ms": 800})
    late = operator.command("a", "goto", {"targets": {"6": 4000}}, expires_in_ms=300)
    reply = operator.reply("a", late)
    assert reply["error"]["type"] == "expired" and "started_ms" not in reply
    assert operator.reply("a", busy)["ok"]
    # Nothing ever sent servo 6 toward 4000 (its position requests stay above 8000).
    positions = [int(req.split()[1], 16) << 7 | int(req.split()[2], 16)
                 for _, req, _ in robot_a.exchanges() if req.startswith("86")]
    assert min(positions[-10:]) > 8000


@pytest.mark.parametrize("login,topic", [
    (("b", robot_password("b")), "halvo/a/cmd/hold"),  # another robot
    (VIEWER, "halvo/a/cmd/hold"),                        # one who only looks
])
def test_the_acl_keeps_others_from_commanding_a_robot(broker, operator, robot_a, login, topic):
    before = robot_a.exchanges()
    intruder = Client(broker, login=login, subscribe=())
    intruder.client.publish(topic, json.dumps({"request": "intruder", "expires": now_ms() + 5000,
                                               "servo": 6}), qos=1).wait_for_publish(5)
    intruder.close()
    time.sleep(0.3)
    assert not operator.payloads("halvo/a/reply/intruder")
    after = fence(operator, robot_a)
    assert [req for _, req, _ in after[len(before):]] == [HOLD_6]


def test_the_acl_keeps_a_robot_to_its_own_name(broker, operator):
    """A bridge with a's login that calls itself b publishes nothing under b."""
    bridge = Bridge(broker, "b", user="a")
    try:
        time.sleep(1.5)
        assert not operator.payloads("halvo/b/status")
        assert bridge.process.poll() is None
    finally:
        bridge.stop()


# ---- stop and free-all first ---------------------------------------------

@pytest.mark.parametrize("first", ["stop", "free-all"])
def test_stop_and_free_all_go_ahead_of_queued_motions(operator, robot_a, first):
    running = operator.command("a", "goto", {"targets": {"6": 9000}, "duration_ms": 3000})
    time.sleep(0.3)
    queued = [operator.command("a", "goto", {"targets": {"6": 4000 + i}}) for i in range(3)]
    key = operator.command("a", "key", {"buttons": 1})
    t0 = time.time()
    stop = operator.command("a", first, {})
    assert operator.reply("a", stop)["ok"]
    assert time.time() - t0 < 1.0
    ended = operator.reply("a", running)
    assert ended["error"]["type"] == "stopped", ended
    for request in queued:
        assert operator.reply("a", request)["error"]["type"] == "cancelled"
    assert operator.reply("a", key)["ok"]  # not a motion: it still runs, after the stop
    positions = [int(req.split()[1], 16) << 7 | int(req.split()[2], 16)
                 for _, req, _ in robot_a.exchanges() if req.startswith("86")]
    assert all(p >= 7500 for p in positions if p not in (0, 16383)), "a cancelled goto moved"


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


# ---- the shell -------------------------------------------------------------

def test_fleet_list_play_and_stop(broker, operator):
    bridges = [Bridge(broker, name) for name in ("a", "b", "c")]
    try:
        wait_online(operator, ["a", "b", "c"])
        login = ["--broker", broker.url(), "--user", OPERATOR[0], "--password-file",
                 os.path.join(broker.folder, "operator-password")]
        with open(login[-1], "w") as out:
            out.write(OPERATOR[1] + "\n")
        listed = run_halvo("fleet", "list", *login)
        assert listed.returncode == 0, listed.stderr
        lines = listed.stdout.splitlines()
        assert lines[0].split() == ["ROBOT", "STATE", "LINK", "LAST", "ERROR"]
        assert [l.split()[:3] for l in lines[1:]] == [[n, "online", "connected"] for n in "abc"]
        played = run_halvo("fleet", "play", "3", "--all", *login)
        assert played.returncode == 0, played.stderr
        assert sorted(played.stdout.splitlines()) == ["%s: playing motion 3" % n for n in "abc"]
        stopped = run_halvo("fleet", "stop", "--robots", "a,b", *login)
        assert sorted(stopped.stdout.splitlines()) == ["a: stopped", "b: stopped"]
        refused = run_halvo("fleet", "play", "3449", "--robots", "a", *login)
        assert refused.returncode == 2 and refused.stdout == ""
        bridges[2].kill()
        operator.wait_for("halvo/c/status", lambda s: not s["online"])
        partly = run_halvo("fleet", "stop", "--all", *login)
        assert partly.returncode == 1
        assert sorted(partly.stdout.splitlines()) == ["a: stopped", "b: stopped",
                                                      "c: offline, not sent"]
    finally:
        for bridge in bridges:
            if bridge.process.poll() is None:
                bridge.stop()


@pytest.mark.parametrize("args,message", [
    (["--broker", "mqtt://192.0.2.7:1883", "--robot", "a"], "is not on this machine"),
    (["--broker", "http://127.0.0.1", "--robot", "a"], "is not an mqtt:// or mqtts:// URL"),
    (["--broker", "mqtt://127.0.0.1", "--robot", "a/b"], "is not 1-64 of"),
    (["--broker", "mqtt://127.0.0.1", "--robot", "a", "--telemetry", "51"], "--telemetry 51"),
    (["--broker", "mqtt://127.0.0.1:0", "--robot", "a"], "is not a port 1-65535"),
    (["--robot", "a"], "--broker URL is missing"),
    (["--broker", "mqtt://127.0.0.1", "--robot", "a", "--cert", "c.pem"], "--cert and --key"),
])
def test_the_bridge_refuses_a_wrong_command_line(args, message):
    from fleet_rig import BRIDGE
    done = subprocess.run([BRIDGE] + args, capture_output=True, text=True, timeout=10)
    assert done.returncode == 2 and message in done.stderr, done.stderr


# ---- many robots -----------------------------------------------------------

def test_fifty_bridges_on_one_broker(tmp_path):
    names = ["r%02d" % i for i in range(50)]
    broker = Broker(names, folder=str(tmp_path))
    operator = Client(broker)
    bridges = []
    try:
        bridges = [Bridge(broker, name, telemetry=5) for name in names]
        wait_online(operator, names, timeout=60)
        login = ["--broker", broker.url(), "--user", OPERATOR[0], "--password-file",
                 str(tmp_path / "operator-password")]
        (tmp_path / "operator-password").write_text(OPERATOR[1] + "\n")
        played = run_halvo("fleet", "play", "1", "--all", "--wait", "10000", *login)
        assert played.returncode == 0, played.stdout + played.stderr
        assert sorted(played.stdout.splitlines()) == ["%s: playing motion 1" % n for n in names]
        for name in names:
            operator.wait_for("halvo/%s/telemetry" % name)
    finally:
        for bridge in bridges:
            bridge.stop()
        operator.close()
        broker.stop()
