"""The console on the lines users have, in the simulator: the scan lists
exactly the servos on the line, a page's readings never carry a wrong
value (the simulated servos stand at 7500, where the scan holds them),
and the line's health says what the line did: damaged replies where
the line damages them, a missing servo where one stops answering, none
on a clean line."""
import pytest

from console_process import Console, Sim, robot_port

SERVOS = [1, 3, 5]

# (name, sim: options before the servos, what the console shows: "reads"
# (the servos listed and read) or "no_answer" (the controller's own calls,
# which have no retry, fail too often for the line to open), whether
# replies come damaged or late on it). Each reading takes AD1 alone, so
# that the servos' exchanges are many of the line's.
KINDS = [
    ("plain", "", "reads", False),
    ("late_replies", "delay=16", "reads", True),
    ("usb_1ms", "usb=1", "reads", False),
    ("usb_16ms", "usb=16", "reads", False),
    ("network_20ms", "rtt=20:jitter=2", "reads", False),
    ("noise", "noise=7", "reads", True),
    ("outage", "outage=300:outage-after=20", "reads", True),
    ("every_reply_short", "cut=1", "no_answer", True),
    ("heavy_noise", "noise=3", "no_answer", True),
]


def health(console):
    return console.state()["health"]


def check_readings(console, seconds=2):
    """Every position a page gets is a servo's own: 7500, for a servo on
    the line."""
    with console.watch() as page:
        readings = page.readings(seconds)
    assert readings, "no reading came"
    for reading in readings:
        for servo, position in reading["servos"].items():
            assert int(servo) in SERVOS and position == 7500, reading
    return readings


def run_kind(console, shows, damages):
    if shows == "no_answer":
        state = console.wait_for(lambda s: s["state"] == "no answer", "no answer", timeout=10)
        assert state["last_error"] and state["servos"] == [], state
        return
    state = console.wait_for(lambda s: s["state"] == "connected" and s["servos"], "the scan",
                             timeout=20)
    assert [servo["id"] for servo in state["servos"]] == SERVOS, state
    readings = check_readings(console)
    assert any(reading["servos"] for reading in readings)
    shown = health(console)
    assert shown["never_whole"] == [], shown
    if damages:
        # What the line did shows: a reading's damaged or late reply, or
        # the scan's.
        assert shown["damaged_replies"] + shown["late_replies"] > 0, shown
    else:
        assert shown["damaged_replies"] == 0 and shown["late_replies"] == 0, shown
        assert shown["missing"] == [], shown
        servos = console.state()["servos"]
        assert all(s["replies"]["whole"] > 0 and s["replies"]["damaged"] == 0 for s in servos)


@pytest.mark.parametrize("name,options,shows,damages", KINDS, ids=[k[0] for k in KINDS])
def test_in_process(name, options, shows, damages):
    port = "sim:" + (options + ":" if options else "") + "servos=1,3,5"
    console = Console(port, "--analog", "1")
    try:
        run_kind(console, shows, damages)
    finally:
        assert console.stop() == 0


def test_behind_halvo_sim_on_a_pty(tmp_path):
    link, port = robot_port(tmp_path)
    sim = Sim(link, "--servos=1,3,5")
    console = Console(port, "--analog", "1")
    try:
        run_kind(console, "reads", False)
    finally:
        assert console.stop() == 0
        sim.stop()


def test_a_servo_not_on_the_line_is_named_missing():
    # Held from the API, servo 30 does not answer: the answer says so by
    # kind and servo, and the line's health lists it until it answers.
    console = Console("sim:servos=1,3,5")
    try:
        console.wait_for(lambda s: [x["id"] for x in s["servos"]] == SERVOS, "the scan")
        status, answer = console.request("POST", "/api/servos/30/hold")
        assert status == 502, answer
        assert answer["failure"] == "no_response" and answer["id"] == 30, answer
        assert health(console)["missing"] == [30]
        status, answer = console.request("POST", "/api/servos/3/free")
        assert status == 200 and answer == {"id": 3, "position": 7500}, answer
        assert health(console)["missing"] == [30]
        status, answer = console.request("POST", "/api/goto", {"targets": {"30": 8000}})
        assert status == 502 and answer["failure"] == "missing_servo", answer
        assert answer["missing"] == [30], answer
    finally:
        assert console.stop() == 0
