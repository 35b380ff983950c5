"""halvo-console --broker: the robots on a Mosquitto broker the test starts
with the fleet's password file and ACL (the console with a login of its
own), each a halvo-bridge on a simulated robot whose line is recorded. The
API as the page and an attacker use it, every refused call publishing
nothing (a client logged in as each robot sees its commands), and the page
in headless Chromium choosing a robot and commanding it."""
import json
import os
import statistics
import subprocess
import sys
import time

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fleet"))

from console_process import CONSOLE as CONSOLE_PROGRAM, Console  # noqa: E402
from fleet_rig import (BRIDGE, CONSOLE, MOSQUITTO, Bridge, Broker, Client,  # noqa: E402
                       robot_password, wait_online)
from page_driver import page_errors, start_browser, text_of, wait_until  # noqa: E402

ROBOTS = ["r1", "r2", "r3"]
OUTSIDER = "r4"  # a login of the ACL's with no bridge: it publishes what it likes
SHOTS = os.environ.get("HALVO_CONSOLE_SHOTS", "")


def position_bytes(position):
    """A position as an ICS position command carries it, after 0x86 (ID 6)."""
    return "86 %02X %02X" % (position >> 7, position & 0x7F)


class Fleet:
    def __init__(self):
        for path, what in [(BRIDGE, "HALVO_BRIDGE (halvo-bridge)"),
                           (MOSQUITTO, "mosquitto (Debian's mosquitto)")]:
            if not path or not os.access(path, os.X_OK):
                pytest.fail("the console's fleet test needs %s, not found at '%s'" % (what, path))
        self.broker = Broker(ROBOTS + [OUTSIDER])
        self.bridges = {name: Bridge(self.broker, name, telemetry=10) for name in ROBOTS}
        self.operator = Client(self.broker)
        wait_online(self.operator, ROBOTS)
        # Each robot's own login reads its commands: what was published.
        self.spies = {name: Client(self.broker, login=(name, robot_password(name)),
                                   subscribe=("halvo/%s/cmd/#" % name,)) for name in ROBOTS}
        password = os.path.join(self.broker.folder, "console-password")
        with open(password, "w") as out:
            out.write(CONSOLE[1] + "\n")
        os.chmod(password, 0o600)
        self.console = Console("sim", "--broker", self.broker.url(), "--user", CONSOLE[0],
                               "--password-file", password)
        self.wait_listed(lambda robots: all(r["online"] for r in robots) and len(robots) == 3,
                         "three robots online")

    def listed(self):
        status, body = self.console.request("GET", "/api/fleet")
        assert status == 200, body
        return body

    def wait_listed(self, test, what, timeout=15):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            body = self.listed()
            if test(body["robots"]):
                return body
            time.sleep(0.05)
        raise AssertionError("the console never listed %s: %r" % (what, body))

    def published(self):
        """Every command published so far, (robot, command, payload), in the
        order they came."""
        out = []
        for name, spy in self.spies.items():
            with spy.lock:
                for topic, messages in spy.messages.items():
                    out += [(t, name, topic.split("/", 3)[3], json.loads(p))
                            for t, p, _ in messages]
        return [message[1:] for message in sorted(out, key=lambda m: m[0])]

    def revive(self, name):
        bridge = self.bridges[name]
        if bridge.process.poll() is not None:
            bridge.start()
        self.wait_listed(lambda robots: any(r["name"] == name and r["online"] for r in robots),
                         name + " online again")

    def close(self):
        code = self.console.stop()
        for client in list(self.spies.values()) + [self.operator]:
            client.close()
        # Each bridge ends cleanly (under ThreadSanitizer a race would be 66).
        codes = {name: bridge.stop() for name, bridge in self.bridges.items()
                 if bridge.process.poll() is None}
        self.broker.stop()
        assert code == 0
        assert codes == {name: 0 for name in codes}, [b.errors() for b in self.bridges.values()]


@pytest.fixture(scope="module")
def fleet():
    made = Fleet()
    yield made
    made.close()


def test_the_console_lists_every_robot_with_its_state(fleet):
    body = fleet.listed()
    assert body["connected"] is True and body["error"] == ""
    assert body["broker"] == "mqtt://console:***@127.0.0.1:%d" % fleet.broker.port
    assert [(r["name"], r["online"], r["link"], r["last_error"]) for r in body["robots"]] == [
        (name, True, "connected", "") for name in ROBOTS]
    status, state = fleet.console.request("GET", "/api/fleet/r2/state")
    assert status == 200
    assert state["robot"] == "r2" and state["state"] == "connected" and state["options"] == "4d 80"
    assert [s["id"] for s in state["servos"]] == [1, 6]
    assert "line-r2.record" in state["port"]
    # The console's own line is there as before.
    assert fleet.console.state()["port"] == "sim"


def test_telemetry_comes_as_the_consoles_own_readings(fleet):
    end = time.monotonic() + 5
    first = {"readings": []}
    while not first["readings"] and time.monotonic() < end:
        status, first = fleet.console.request("GET", "/api/fleet/r1/readings/0")
        assert status == 200, first
        time.sleep(0.05)
    assert first["readings"], first
    time.sleep(1.0)
    status, later = fleet.console.request("GET", "/api/fleet/r1/readings/%d" % first["last"])
    assert status == 200
    assert 7 <= len(later["readings"]) <= 13, later["readings"]  # 10 a second
    assert later["last"] == first["last"] + len(later["readings"])
    for reading in later["readings"]:
        assert set(reading) == {"t", "w", "ad", "pio", "servos"}
        assert set(reading["servos"]) == {"1", "6"} and set(reading["ad"]) == {"1"}
    assert later["status"]["robot"] == "r1"


def wait_published(fleet, before, count, timeout=5):
    """The commands published after the first before, once count have come
    (then a moment more, for one too many)."""
    end = time.monotonic() + timeout
    while len(fleet.published()) - before < count and time.monotonic() < end:
        time.sleep(0.01)
    time.sleep(0.1)
    return fleet.published()[before:]


# ---- every call the page makes, through the broker -------------------------

CALLS = [
    # path, body, command published, its fields, the reply's result
    ("goto", {"targets": {"6": 9000}, "duration_ms": 200}, "goto",
     {"targets": {"6": 9000}, "duration_ms": 200}, lambda r: 8900 <= r["positions"]["6"] <= 9000),
    ("servos/6/goto", {"position": 8000}, "goto", {"targets": {"6": 8000}},
     lambda r: 7900 <= r["positions"]["6"] <= 8000),
    ("servos/6/hold", {}, "hold", {"servo": 6}, lambda r: r["servo"] == 6),
    ("servos/1/free", {}, "free", {"servo": 1}, lambda r: r["servo"] == 1),
    ("free-all", {}, "free-all", {}, lambda r: r["freed"] == [1, 6]),
    ("motion/play", {"motion": 2}, "play", {"motion": 2}, lambda r: r["playing"] == 2),
    ("motion/stop", {}, "stop", {}, lambda r: r["playing"] is False),
    ("stop", {}, "stop", {}, lambda r: r["playing"] is False),
    ("keys", {"buttons": 260, "data": [1, 2, 3, 4]}, "key",
     {"buttons": 260, "data": [1, 2, 3, 4]}, lambda r: r["buttons"] == 260),
]


@pytest.mark.parametrize("path,body,command,fields,result", CALLS, ids=[c[0] for c in CALLS])
def test_each_call_goes_to_the_chosen_robot_alone(fleet, path, body, command, fields, result):
    before = len(fleet.published())
    sent = time.time() * 1000
    status, answer = fleet.console.request("POST", "/api/fleet/r2/" + path, body)
    assert status == 200, answer
    assert result(answer), answer
    assert sent <= answer["started_ms"] <= time.time() * 1000
    # The robot's own login gets its copy beside the bridge's, maybe later.
    published = wait_published(fleet, before, 1)
    assert len(published) == 1, published
    robot, name, payload = published[0]
    assert (robot, name) == ("r2", command)
    request = payload.pop("request")
    expires = payload.pop("expires")
    assert payload == fields
    assert request == answer["request"] and request.startswith("console-")
    assert sent + 4000 <= expires <= sent + 6000  # five seconds to start in
    reply = fleet.operator.reply("r2", request)
    assert reply["ok"] is True


def test_a_goto_puts_its_bytes_on_that_robots_line_only(fleet):
    before = {name: len(bridge.exchanges()) for name, bridge in fleet.bridges.items()}
    status, answer = fleet.console.request("POST", "/api/fleet/r3/servos/6/goto",
                                           {"position": 10250, "duration_ms": 100})
    assert status == 200, answer
    seen = {name: [req for _, req, _ in bridge.exchanges()[before[name]:]]
            for name, bridge in fleet.bridges.items()}
    assert any(req.startswith(position_bytes(10250)) for req in seen["r3"]), seen["r3"]
    for name in ("r1", "r2"):
        assert not any(req.startswith(position_bytes(10250)) for req in seen[name])


def test_a_failure_comes_back_typed(fleet):
    # A long goto, then a stop: the goto's own answer is that a stop ended it.
    from concurrent.futures import ThreadPoolExecutor
    with ThreadPoolExecutor(1) as pool:
        moving = pool.submit(fleet.console.request, "POST", "/api/fleet/r1/goto",
                             {"targets": {"6": 11000}, "duration_ms": 3000})
        time.sleep(0.5)
        status, stopped = fleet.console.request("POST", "/api/fleet/r1/stop")
        assert status == 200, stopped
        status, answer = moving.result(10)
    assert status == 409, answer
    assert answer["type"] == "stopped" and answer["error"].startswith(
        "stopped: a stop ended the motion after "), answer


# ---- as an attacker: nothing is published ----------------------------------

LONG = "r" * 65
ATTACKS = [
    # what, method, path, body, headers, token, status
    ("no_token", "POST", "/api/fleet/r2/stop", {}, {}, False, 401),
    ("wrong_token", "POST", "/api/fleet/r2/stop", {}, {"X-Halvo-Token": "0" * 32}, False, 401),
    ("foreign_origin", "POST", "/api/fleet/r2/stop", {}, {"Origin": "http://evil.example"}, True,
     403),
    ("foreign_host", "POST", "/api/fleet/r2/stop", {}, {"Host": "evil.example"}, True, 403),
    ("list_without_token", "GET", "/api/fleet", None, {}, False, 401),
    ("readings_without_token", "GET", "/api/fleet/r2/readings/0", None, {}, False, 401),
    ("readings_from_a_foreign_origin", "GET", "/api/fleet/r2/readings/0", None,
     {"Origin": "http://evil.example"}, True, 403),
    ("readings_not_a_number", "GET", "/api/fleet/r2/readings/-1", None, {}, True, 400),
    ("readings_number_huge", "GET", "/api/fleet/r2/readings/" + "9" * 30, None, {}, True, 400),
    ("readings_of_an_unknown_robot", "GET", "/api/fleet/r9/readings/0", None, {}, True, 404),
    ("name_with_slash", "POST", "/api/fleet/r2/x/stop", {}, {}, True, 404),
    ("name_with_plus", "POST", "/api/fleet/+/stop", {}, {}, True, 400),
    ("name_with_hash", "POST", "/api/fleet/%23/stop", {}, {}, True, 400),
    ("name_with_raw_hash", "POST", "/api/fleet/r#/stop", {}, {}, True, 400),
    ("name_with_wildcard_level", "POST", "/api/fleet/r2%2F%2B/stop", {}, {}, True, 400),
    ("name_too_long", "POST", "/api/fleet/%s/stop" % LONG, {}, {}, True, 400),
    ("name_huge", "POST", "/api/fleet/%s/stop" % ("r" * 6000), {}, {}, True, 400),
    ("unknown_robot", "POST", "/api/fleet/r9/stop", {}, {}, True, 404),
    ("position_high", "POST", "/api/fleet/r2/goto", {"targets": {"6": 11501}}, {}, True, 400),
    ("position_low", "POST", "/api/fleet/r2/servos/6/goto", {"position": 3499}, {}, True, 400),
    ("servo_32", "POST", "/api/fleet/r2/goto", {"targets": {"32": 7500}}, {}, True, 400),
    ("servo_id_32", "POST", "/api/fleet/r2/servos/32/hold", {}, {}, True, 400),
    ("duration_long", "POST", "/api/fleet/r2/goto",
     {"targets": {"6": 7500}, "duration_ms": 60001}, {}, True, 400),
    ("position_text", "POST", "/api/fleet/r2/goto", {"targets": {"6": "7500"}}, {}, True, 400),
    ("no_targets", "POST", "/api/fleet/r2/goto", {}, {}, True, 400),
    ("motion_high", "POST", "/api/fleet/r2/motion/play", {"motion": 3449}, {}, True, 400),
    ("buttons_high", "POST", "/api/fleet/r2/keys", {"buttons": 65536}, {}, True, 400),
    ("data_byte_high", "POST", "/api/fleet/r2/keys", {"buttons": 1, "data": [0, 0, 0, 256]}, {},
     True, 400),
    ("unknown_field", "POST", "/api/fleet/r2/stop", {"now": True}, {}, True, 400),
    ("request_of_its_own", "POST", "/api/fleet/r2/goto",
     {"targets": {"6": 7500}, "request": "mine"}, {}, True, 400),
    ("not_json", "POST", "/api/fleet/r2/stop", None, {}, True, 400),
    ("not_a_fleet_call", "POST", "/api/fleet/r2/scan", {}, {}, True, 404),
    ("studio_of_a_robot", "POST", "/api/fleet/r2/studio/play", {}, {}, True, 404),
    ("get_a_command", "GET", "/api/fleet/r2/stop", None, {}, True, 405),
]


@pytest.mark.parametrize("what,method,path,body,headers,token,status", ATTACKS,
                         ids=[a[0] for a in ATTACKS])
def test_a_refused_call_publishes_nothing(fleet, what, method, path, body, headers, token, status):
    before = len(fleet.published())
    raw = b"{not json" if what == "not_json" else None
    got, answer = fleet.console.request(method, path, body, headers=headers, token=token, raw=raw)
    assert got == status, answer
    if isinstance(answer, dict) and "name" in what:
        assert LONG not in answer["error"] and "#" not in answer["error"]
    time.sleep(0.3)
    assert fleet.published()[before:] == []


def test_a_killed_robot_shows_offline_and_takes_no_command(fleet):
    fleet.bridges["r3"].kill()
    body = fleet.wait_listed(lambda robots: not robots[2]["online"], "r3 offline")
    assert body["robots"][2] == {"name": "r3", "online": False, "link": "offline",
                                 "last_error": "the bridge went away without a word",
                                 "playing": False, "port": body["robots"][2]["port"]}
    before = len(fleet.published())
    status, answer = fleet.console.request("POST", "/api/fleet/r3/goto", {"targets": {"6": 8000}})
    assert (status, answer) == (503, {"error": "offline: robot r3 is offline", "type": "offline"})
    time.sleep(0.3)
    assert fleet.published()[before:] == []
    fleet.revive("r3")


def test_a_commands_latency_from_the_api_to_the_robots_line(fleet):
    """From the call sent to the console to the bridge's start on the line
    (started_ms, taken just before the command's first call on the line)."""
    latencies = []
    for i in range(30):
        sent = time.time() * 1000
        status, answer = fleet.console.request("POST", "/api/fleet/r2/servos/6/goto",
                                               {"position": 8000 + 10 * (i % 2), "duration_ms": 0})
        assert status == 200, answer
        latencies.append(answer["started_ms"] - sent)
    latencies.sort()
    figure = "API call to the robot's line: median %.1f ms, max %.1f ms (%d calls; load %s)" % (
        statistics.median(latencies), latencies[-1], len(latencies),
        open("/proc/loadavg").read().split()[0])
    print(figure)
    if SHOTS:
        with open(os.path.join(SHOTS, "fleet-latency.txt"), "a") as out:
            out.write(figure + "\n")
    assert statistics.median(latencies) < 200, latencies


def test_what_a_robot_publishes_is_checked_before_it_is_kept(fleet):
    """r4's own login may publish under its name whatever it likes: the
    console keeps only the fields it knows, of their types and sizes, and
    a robot whose retained status is cleared leaves the list."""
    outsider = Client(fleet.broker, login=(OUTSIDER, robot_password(OUTSIDER)), subscribe=())
    try:
        def publish(leaf, payload):
            outsider.client.publish("halvo/r4/" + leaf, payload, qos=1, retain=True).wait_for_publish(5)

        publish("status", json.dumps({"online": True, "link": "connected", "playing": "yes",
                                      "last_error": "<img src=x onerror=alert(1)>" + "\u00e9" * 600,
                                      "options": 77, "port": ["sim"], "extra": 1}))
        publish("servos", json.dumps({"servos": [{"id": 6, "position": 7500}, {"id": 99},
                                                 {"id": "1"}, {"id": 2, "position": -5}, 7]}))
        outsider.client.publish("halvo/r4/telemetry", json.dumps(
            {"analog": {"1": 500, "11": 3, "x": 1, "2": "9"}, "servos": {"6": 7000, "32": 1},
             "pio": 99999, "wall_ms": "now"}), qos=1).wait_for_publish(5)
        fleet.wait_listed(lambda robots: any(r["name"] == OUTSIDER for r in robots), "r4")
        status, state = fleet.console.request("GET", "/api/fleet/r4/state")
        assert status == 200
        assert state["last_error"] == "<img src=x onerror=alert(1)>" + "\u00e9" * 242
        assert (state["playing"], state["options"], state["port"]) == (False, "", "")
        assert [(s["id"], s["position"]) for s in state["servos"]] == [(2, -1), (6, 7000)]
        end = time.monotonic() + 5
        while time.monotonic() < end:
            status, body = fleet.console.request("GET", "/api/fleet/r4/readings/0")
            if body["readings"]:
                break
            time.sleep(0.05)
        assert [(r["ad"], r["servos"], r["pio"], r["w"]) for r in body["readings"]] == [
            ({"1": 500}, {"6": 7000}, -1, 0)]
        # Too large to be a status: not taken.
        publish("status", json.dumps({"online": False, "last_error": "x" * 70000}))
        time.sleep(0.3)
        assert fleet.console.request("GET", "/api/fleet/r4/state")[1]["online"] is True
        publish("status", "")
        fleet.wait_listed(lambda robots: [r["name"] for r in robots] == ROBOTS, "r4 gone")
        publish("servos", "")
    finally:
        outsider.close()


# ---- without a broker, and broker options that cannot work ------------------

def test_without_a_broker_the_console_names_none():
    console = Console("sim")
    try:
        assert console.request("GET", "/api/fleet") == (
            200, {"broker": "", "connected": False, "robots": []})
        assert console.request("POST", "/api/fleet/r1/stop") == (
            404, {"error": "the console has no broker: start it with --broker URL"})
    finally:
        assert console.stop() == 0


@pytest.mark.parametrize("args,message", [
    (["--broker"], "--broker needs a value"),
    (["--broker", "ftp://x"], "broker 'ftp://x' is not an mqtt:// or mqtts:// URL"),
    (["--broker", "mqtt://10.1.2.3"], "the broker mqtt://10.1.2.3:1883 is not on this machine and"
     " plain mqtt:// is not encrypted (commands and passwords in the clear): use mqtts://, or"
     " --insecure to allow it"),
    (["--broker", "mqtt://127.0.0.1:1", "--cert", "a.crt"], "--cert and --key go together"),
    (["--broker", "mqtt://127.0.0.1:1", "--user", "u", "--password-file", "/nonexistent"],
     "cannot read the password file /nonexistent"),
    (["--user", "console"], "--broker URL is missing"),
], ids=["no_url", "not_mqtt", "plain_off_this_machine", "cert_without_key", "no_password_file",
        "login_without_broker"])
def test_broker_options_that_cannot_work_are_refused(args, message):
    done = subprocess.run([CONSOLE_PROGRAM, "--port", "0"] + args, capture_output=True, text=True,
                          timeout=10, env=dict(os.environ, OSTRELIO_COM3="sim"))
    assert (done.returncode, done.stdout, done.stderr) == (2, "", "halvo-console: %s\n" % message)


# ---- the page --------------------------------------------------------------

def fleet_rows(browser):
    return browser.execute_script(
        "return [...document.querySelectorAll('#fleet-rows tr')].map((r) => [r.dataset.robot,"
        " r.querySelector('td.online').textContent, r.querySelector('td.link').textContent])")


def choose(browser, name):
    browser.execute_script(
        "document.querySelector('#fleet-rows tr[data-robot=\"%s\"] button').click()" % name)


def last_command(fleet, robot, name, after):
    for spied, command, payload in fleet.published()[after:]:
        if (spied, command) == (robot, name):
            return payload
    return None


def wait_command(fleet, robot, name, after, timeout=5):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        payload = last_command(fleet, robot, name, after)
        if payload:
            return payload
        time.sleep(0.02)
    raise AssertionError("the page published no %s to %s" % (name, robot))


def test_the_page_chooses_a_robot_sees_it_and_commands_it(fleet, tmp_path):
    fleet.revive("r3")
    browser = start_browser(tmp_path / "profile", window=(1400, 1250))
    try:
        browser.get(fleet.console.url)
        wait_until(browser, "return document.querySelectorAll('#fleet-rows tr').length === 4 &&"
                   " [...document.querySelectorAll('#fleet-rows td.online')].filter("
                   "(c) => c.textContent === 'online').length === 3", "three robots online")
        assert fleet_rows(browser) == [["", "-", "-"]] + [[n, "online", "connected"]
                                                          for n in ROBOTS]
        # The console's own line first, as without a broker.
        wait_until(browser, "return document.getElementById('link-port').textContent === 'sim'",
                   "the console's own line")

        choose(browser, "r2")
        wait_until(browser, "return document.getElementById('link-state').textContent ==="
                   " 'connected' && document.getElementById('link-port').textContent.includes("
                   "'line-r2.record') && document.querySelectorAll('#joint-rows .joint').length"
                   " === 2", "r2's status and servos")
        assert text_of(browser, "robot-name") == "r2"
        assert text_of(browser, "fleet-chosen") == "showing r2"
        for hidden in ("studio", "tuning", "spy"):
            assert browser.execute_script(
                "return getComputedStyle(document.getElementById('%s')).display" % hidden) == "none"
        readings = browser.execute_script("return window.halvoReadings")
        wait_until(browser, "return window.halvoReadings >= %d" % (readings + 8),
                   "r2's telemetry in the plots", timeout=5)
        # The rate shown is r2's own, 10 a second, not the console's line's 25,
        # from the moment it is chosen.
        assert browser.execute_script("return readingsPerSecond()") <= 12
        wait_until(browser, "const n = parseInt(document.getElementById('rate').textContent);"
                   " return n >= 8 && n <= 12", "r2's rate of readings", timeout=5)

        # A goto from the joint's field: on r2's line, and on no other.
        before_lines = {name: len(bridge.exchanges()) for name, bridge in fleet.bridges.items()}
        before = len(fleet.published())
        clicked = browser.execute_script(
            "const field = document.querySelector('.joint[data-servo=\"6\"] input.target');"
            "field.value = '9000'; const t = Date.now();"
            "field.dispatchEvent(new Event('change')); return t;")
        payload = wait_command(fleet, "r2", "goto", before)
        assert payload["targets"] == {"6": 9000} and payload["duration_ms"] == 300
        reply = fleet.operator.reply("r2", payload["request"])
        assert reply["ok"], reply
        page_latency = reply["result"]["started_ms"] - clicked
        wait_until(browser, "const c = document.querySelector('.joint[data-servo=\"6\"]"
                   " .position'); return c && Math.abs(Number(c.textContent) - 9000) < 60",
                   "servo 6 reported at 9000")
        seen = {name: [req for _, req, _ in bridge.exchanges()[before_lines[name]:]]
                for name, bridge in fleet.bridges.items()}
        assert any(req.startswith(position_bytes(9000)) for req in seen["r2"])
        assert not any(req.startswith(position_bytes(9000)) for n in ("r1", "r3") for req in seen[n])

        # Stop: through the broker, on r2's line (the options word 19 80).
        before = len(fleet.published())
        before_r2 = len(fleet.bridges["r2"].exchanges())
        browser.execute_script("document.getElementById('stop-all').click()")
        payload = wait_command(fleet, "r2", "stop", before)
        assert fleet.operator.reply("r2", payload["request"])["ok"]
        assert any("19 80" in req for _, req, _ in fleet.bridges["r2"].exchanges()[before_r2:])
        assert [p for p in fleet.published()[before:] if p[0] != "r2"] == []

        if SHOTS:
            browser.save_screenshot(os.path.join(SHOTS, "console-fleet.png"))
        with open(os.path.join(SHOTS or str(tmp_path), "fleet-latency.txt"), "a") as out:
            out.write("page click to the robot's line: %.1f ms (load %s)\n" % (
                page_latency, open("/proc/loadavg").read().split()[0]))

        # r3 killed while chosen: offline in the list and in the header, and
        # a goto is refused with its type, published nowhere.
        choose(browser, "r3")
        wait_until(browser, "return document.getElementById('link-port').textContent.includes("
                   "'line-r3.record') && document.querySelectorAll('#joint-rows .joint').length"
                   " === 2", "r3's servos")
        fleet.bridges["r3"].kill()
        wait_until(browser, "return document.getElementById('link-state').textContent ==="
                   " 'offline' && document.querySelector('#fleet-rows tr[data-robot=\"r3\"]"
                   " td.online').textContent === 'offline'", "r3 offline", timeout=10)
        assert text_of(browser, "link-error") == "the bridge went away without a word"
        before = len(fleet.published())
        browser.execute_script(
            "const field = document.querySelector('.joint[data-servo=\"6\"] input.target');"
            "field.value = '8000'; field.dispatchEvent(new Event('change'));")
        wait_until(browser, "return document.getElementById('message').textContent ==="
                   " 'goto: offline: robot r3 is offline'", "the typed failure")
        time.sleep(0.3)
        assert fleet.published()[before:] == []

        # Back to the console's own line.
        choose(browser, "")
        wait_until(browser, "return document.getElementById('link-port').textContent === 'sim'"
                   " && document.getElementById('link-state').textContent === 'connected'",
                   "the console's own line again")
        assert browser.execute_script(
            "return getComputedStyle(document.getElementById('studio')).display") != "none"
        errors = [e for e in page_errors(browser) if "/api/fleet/r3/goto" not in e["message"]]
        assert errors == [], errors
    finally:
        browser.quit()
        fleet.revive("r3")


def test_a_broker_outage_is_said_and_the_console_comes_back(fleet):
    """Last: the broker killed under the console and started again."""
    fleet.broker.kill()
    end = time.monotonic() + 10
    while fleet.listed()["connected"] and time.monotonic() < end:
        time.sleep(0.05)
    body = fleet.listed()
    assert (body["connected"], body["error"]) == (False, "lost the broker")
    assert fleet.console.request("POST", "/api/fleet/r1/stop") == (
        503, {"error": "offline: the console has no connection to the broker: lost the broker",
              "type": "offline"})
    fleet.broker.start()
    fleet.wait_listed(lambda robots: all(r["online"] for r in robots), "the robots again")
    end = time.monotonic() + 10
    while not fleet.listed()["connected"] and time.monotonic() < end:
        time.sleep(0.05)
    status, answer = fleet.console.request("POST", "/api/fleet/r1/servos/6/goto",
                                           {"position": 7600, "duration_ms": 0})
    assert status == 200, answer
