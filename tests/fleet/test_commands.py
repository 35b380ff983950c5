"""Every command through the broker to a simulated robot, and every refusal,
each sending nothing on the line (the robot's record shows it)."""

import json
import time

import pytest

from fleet_rig import Bridge, Client, HOLD_6, VIEWER, fence, now_ms, robot_password, wait_online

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
