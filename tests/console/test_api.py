"""The JSON API through a real HTTP client, as a script or an attacker
would use it: every request of the table gets its status, and the line spy
shows that a refused request sent no byte to the robot."""
import http.client
import json
import os
import re
import socket
import subprocess
import time

import pytest

from console_process import COMMAND, HUMANOID, Console, program_path

BIG = b'{"value": 60, "pad": "' + b"x" * 5000 + b'"}'
BIG_POSE = b'{"name": "big.pose", "text": "' + b"x" * (256 * 1024) + b'"}'

# (name, method, path, JSON body or raw bytes, extra headers, with token,
#  status, a word of the message). "{port}" in a header is the console's.
CASES = [
    ("state", "GET", "/api/state", None, {}, True, 200, None),
    ("token in the query", "GET", "/api/state?token={token}", None, {}, False, 200, None),
    ("no token", "GET", "/api/state", None, {}, False, 401, "missing"),
    ("wrong token", "POST", "/api/servos/6/hold", {}, {"X-Halvo-Token": "0" * 32}, False, 401,
     "wrong"),
    ("short token", "POST", "/api/servos/6/hold", {}, {"X-Halvo-Token": "ab"}, False, 401, "wrong"),
    ("token with its last digit alone", "POST", "/api/servos/6/hold", {},
     {"X-Halvo-Token": "x{token_tail}"}, False, 401, "wrong"),
    ("token and more", "POST", "/api/servos/6/hold", {}, {"X-Halvo-Token": "{token}0"}, False, 401,
     "wrong"),
    ("POST with the token in the query", "POST", "/api/servos/6/hold?token={token}", {}, {}, False,
     401, "header"),
    ("empty Origin", "POST", "/api/servos/6/hold", {}, {"Origin": ""}, True, 403, "refused"),
    ("foreign Origin", "POST", "/api/servos/6/hold", {}, {"Origin": "http://evil.example"}, True,
     403, "evil.example"),
    ("Origin of another port", "POST", "/api/servos/6/hold", {},
     {"Origin": "http://127.0.0.1:1"}, True, 403, "refused"),
    ("own Origin", "POST", "/api/servos/6/stretch", {"value": 60},
     {"Origin": "http://127.0.0.1:{port}"}, True, 200, None),
    ("rebinding Host", "POST", "/api/servos/6/hold", {}, {"Host": "attacker.test:{port}"}, True,
     403, "Host"),
    ("Host of another port", "GET", "/api/state", None, {"Host": "127.0.0.1:1"}, True, 403, "Host"),
    ("page with a foreign Host", "GET", "/", None, {"Host": "evil.example"}, False, 403, "Host"),
    ("page without token", "GET", "/", None, {}, False, 200, None),
    ("position below the range", "POST", "/api/servos/6/goto", {"position": 3499}, {}, True, 400,
     "3500-11500"),
    ("position above the range", "POST", "/api/servos/6/goto", {"position": 11501}, {}, True, 400,
     "3500-11500"),
    ("position 0 (free)", "POST", "/api/servos/6/goto", {"position": 0}, {}, True, 400, "3500"),
    ("position as text", "POST", "/api/servos/6/goto", {"position": "9000"}, {}, True, 400,
     "whole number"),
    ("position with a fraction", "POST", "/api/servos/6/goto", {"position": 9000.5}, {}, True, 400,
     "whole number"),
    ("position as a boolean", "POST", "/api/servos/6/goto", {"position": True}, {}, True, 400,
     "whole number"),
    ("position missing", "POST", "/api/servos/6/goto", {}, {}, True, 400, "missing"),
    ("duration too long", "POST", "/api/servos/6/goto", {"position": 9000, "duration_ms": 10001},
     {}, True, 400, "0-10000"),
    ("unknown field", "POST", "/api/servos/6/goto", {"position": 9000, "speed": 3}, {}, True, 400,
     "unknown field"),
    ("servo ID 32", "POST", "/api/servos/32/hold", {}, {}, True, 400, "0-31"),
    ("servo ID not a number", "POST", "/api/servos/six/hold", {}, {}, True, 400, "0-31"),
    ("stretch 0", "POST", "/api/servos/6/stretch", {"value": 0}, {}, True, 400, "1-127"),
    ("stretch 128", "POST", "/api/servos/6/stretch", {"value": 128}, {}, True, 400, "1-127"),
    ("stretch 127", "POST", "/api/servos/6/stretch", {"value": 127}, {}, True, 200, None),
    ("speed 128", "POST", "/api/servos/6/speed", {"value": 128}, {}, True, 400, "1-127"),
    ("speed -1", "POST", "/api/servos/6/speed", {"value": -1}, {}, True, 400, "1-127"),
    ("current limit 64", "POST", "/api/servos/6/current_limit", {"value": 64}, {}, True, 400,
     "1-63"),
    ("current limit 63", "POST", "/api/servos/6/current_limit", {"value": 63}, {}, True, 200, None),
    ("motion past the address space", "POST", "/api/motion/play", {"motion": 3449}, {}, True, 400,
     "0-3448"),
    ("motion -1", "POST", "/api/motion/play", {"motion": -1}, {}, True, 400, "0-3448"),
    ("button word of 17 bits", "POST", "/api/keys", {"buttons": 65536}, {}, True, 400, "0-65535"),
    ("key data byte 256", "POST", "/api/keys", {"buttons": 1, "data": [256, 0, 0, 0]}, {}, True,
     400, "0-255"),
    ("three key data bytes", "POST", "/api/keys", {"buttons": 1, "data": [1, 2, 3]}, {}, True, 400,
     "4 bytes"),
    ("remote key", "POST", "/api/keys", {"buttons": 0x1234, "data": [1, 2, 3, 4]}, {}, True, 200,
     None),
    ("body not JSON", "POST", "/api/servos/6/hold", b"{hold", {}, True, 400, "not JSON"),
    ("body a list", "POST", "/api/servos/6/hold", b"[1]", {}, True, 400, "object"),
    ("oversized body", "POST", "/api/servos/6/stretch", BIG, {}, True, 413, "4096"),
    ("oversized body without token", "POST", "/api/servos/6/stretch", BIG, {}, False, 413, "4096"),
    ("unknown call", "POST", "/api/servos/6/spin", {}, {}, True, 404, "spin"),
    ("unknown path", "GET", "/api/nothing", None, {}, True, 405, "POST"),
    ("GET of a call", "GET", "/api/servos/6/hold", None, {}, True, 405, "POST"),
    ("DELETE", "DELETE", "/api/state", None, {}, True, 405, "DELETE"),
    ("POST without a length", "POST", "/api/servos/6/hold", None, {"Content-Length": None}, True,
     411, "Content-Length"),
    ("goto of no servo", "POST", "/api/goto", {"targets": {}}, {}, True, 400, "ID: position"),
    ("goto of servo 32", "POST", "/api/goto", {"targets": {"32": 9000}}, {}, True, 400, "0-31"),
    ("goto below the range", "POST", "/api/goto", {"targets": {"6": 3499}}, {}, True, 400,
     "3500-11500"),
    ("goto as text", "POST", "/api/goto", {"targets": {"6": "9000"}}, {}, True, 400,
     "whole number"),
    ("goto without targets", "POST", "/api/goto", {"duration_ms": 300}, {}, True, 400, "missing"),
    ("stop with a field", "POST", "/api/stop", {"now": True}, {}, True, 400, "unknown field"),
    ("free-all by GET", "GET", "/api/free-all", None, {}, True, 405, "POST"),
    ("keyframe that is not there", "POST", "/api/studio/keyframes/5", {"t_ms": 3}, {}, True, 404,
     "no keyframe 5"),
    ("keyframe not a number", "POST", "/api/studio/keyframes/x", {}, {}, True, 400,
     "not a number"),
    ("pose that is not one", "POST", "/api/studio/pose", {"name": "x.pose", "text": "hello"}, {},
     True, 400, "x.pose:1:"),
    ("pose named with a folder", "POST", "/api/studio/pose",
     {"name": "/etc/passwd.pose", "text": "halvo-pose 1\nms profile 1\n"}, {}, True, 400,
     "passwd.pose:"),
    ("pose without text", "POST", "/api/studio/pose", {"name": "x.pose"}, {}, True, 400, "text"),
    ("pose over its limit", "POST", "/api/studio/pose", BIG_POSE, {}, True, 413, "262144"),
    ("play with no keyframes", "POST", "/api/studio/play", {}, {}, True, 409, "no keyframes"),
    ("play 0 times", "POST", "/api/studio/play", {"repeat": 0}, {}, True, 400, "1-1000"),
    ("loop as text", "POST", "/api/studio/play", {"loop": "yes"}, {}, True, 400, "true or false"),
    ("save with no keyframes", "GET", "/api/studio/pose", None, {}, True, 404, "no keyframes"),
    ("capture at two places", "POST", "/api/studio/capture", {"t_ms": 0, "index": 0}, {}, True,
     400, "not both"),
    ("capture past an hour", "POST", "/api/studio/capture", {"t_ms": 3600001}, {}, True, 400,
     "0-3600000"),
    ("studio by POST", "POST", "/api/studio", {}, {}, True, 405, "GET"),
]


def sends(trace):
    with open(trace) as lines:
        return [line.split("send  ", 1)[1].strip() for line in lines if "  send  " in line]


@pytest.fixture(scope="module")
def traced(tmp_path_factory):
    """A console without live readings, the line spy on: only the requests
    of the test reach the line."""
    trace = str(tmp_path_factory.mktemp("spy") / "line.trace")
    console = Console("sim", "--rate", "0", env={"OSTRELIO_TRACE": program_path(trace)})
    console.wait_for(lambda s: s["state"] == "connected" and s["servos"], "the scanned servo")
    yield console, trace
    assert console.stop() == 0


@pytest.mark.parametrize("name,method,path,body,headers,token,status,word", CASES,
                         ids=[case[0] for case in CASES])
def test_request(traced, name, method, path, body, headers, token, status, word):
    console, trace = traced
    fill = {"port": console.port, "token": console.token, "token_tail": console.token[1:]}
    headers = {key: value and value.format(**fill) for key, value in headers.items()}
    raw = body if isinstance(body, bytes) else None
    before = sends(trace)
    got, answer = console.request(method, path.format(**fill), body=None if raw else body,
                                  raw=raw, headers=headers, token=token)
    assert got == status, answer
    if word is not None:
        assert word in answer["error"], answer
    if status >= 400:
        assert sends(trace) == before, "a refused request reached the line"


def test_accepted_values_reach_the_line_as_sent(traced):
    console, trace = traced
    before = len(sends(trace))
    assert console.request("POST", "/api/servos/6/stretch", {"value": 60})[0] == 200
    # C0|6, the stretch parameter, 60: one exchange and nothing else.
    assert sends(trace)[before:] == ["c6 01 3c"]


def test_help_and_bad_options():
    out = subprocess.run([*COMMAND, "--help"], capture_output=True, text=True, timeout=10)
    assert out.returncode == 0 and "--port N" in out.stdout and "--host ADDR" in out.stdout
    for args, word in ((["--port", "70000"], "--port 70000"), (["--rate", "99"], "--rate 99"),
                       (["--bogus"], "--bogus"), (["--host"], "--host needs"),
                       (["--robot", "/nonexistent/robot.yaml"], "/nonexistent/robot.yaml")):
        out = subprocess.run([*COMMAND, *args], capture_output=True, text=True, timeout=10)
        assert out.returncode == 2 and word in out.stderr, (args, out.stderr)


def test_another_host_warns():
    console = Console("sim", "--host", "0.0.0.0", "--rate", "0")
    try:
        assert console.url.startswith("http://127.0.0.1:")
        status, _ = console.request("GET", "/api/state")
        assert status == 200
    finally:
        assert console.stop() == 0
    warning = console.process.stderr.read()
    assert "warning: listening on 0.0.0.0" in warning


def test_loopback_does_not_warn():
    console = Console("sim", "--rate", "0")
    assert console.stop() == 0
    assert "warning" not in console.process.stderr.read()


def test_taken_port_is_named():
    console = Console("sim", "--rate", "0")
    try:
        env = dict(os.environ, OSTRELIO_COM3="sim")
        out = subprocess.run([*COMMAND, "--port", str(console.port)], capture_output=True,
                             text=True, timeout=10, env=env)
        assert out.returncode == 1
        assert "cannot listen on 127.0.0.1 port %d" % console.port in out.stderr
    finally:
        assert console.stop() == 0


def test_line_spy_recording_from_the_page(humanoid):
    assert humanoid.request("POST", "/api/trace/stop")[0] == 200  # nothing recording: no harm
    status, answer = humanoid.request("GET", "/api/trace")
    assert status == 404 and "nothing has been recorded" in answer["error"]
    assert humanoid.request("POST", "/api/trace/start")[0] == 200
    assert humanoid.state()["recording"] is True
    assert humanoid.request("POST", "/api/servos/6/stretch", {"value": 61})[0] == 200
    assert humanoid.request("POST", "/api/trace/stop")[0] == 200
    state = humanoid.wait_for(lambda s: s["state"] == "connected", "the line open again")
    assert state["recording"] is False
    status, trace = humanoid.request("GET", "/api/trace")
    assert status == 200
    lines = trace.splitlines()
    assert lines[0] == "ostrelio-trace 1"
    assert lines[1].endswith("open  " + HUMANOID)
    assert any(line.endswith("send  c6 01 3d") for line in lines)
    assert lines[-1].endswith("close")
    # Recording ended: the readings that go on are not in it.
    size = len(trace)
    time.sleep(0.2)
    assert len(humanoid.request("GET", "/api/trace")[1]) == size


def test_stored_motion_plays_until_the_controller_ends_it(humanoid):
    assert humanoid.request("POST", "/api/motion/play", {"motion": 3})[0] == 200
    assert humanoid.state()["playing"] is True
    # The simulated motion runs half a second; the live readings see its end.
    humanoid.wait_for(lambda s: not s["playing"], "the motion's end", timeout=5)
    assert humanoid.request("POST", "/api/motion/play", {"motion": 3})[0] == 200
    assert humanoid.request("POST", "/api/motion/stop")[0] == 200
    assert humanoid.state()["playing"] is False


def test_hold_free_and_parameters_show_in_the_servo_list(humanoid):
    status, answer = humanoid.request("POST", "/api/servos/4/free")
    assert status == 200 and answer["position"] == 7500
    servo = next(s for s in humanoid.state()["servos"] if s["id"] == 4)
    assert servo["mode"] == "free"
    assert humanoid.request("POST", "/api/servos/4/speed", {"value": 30}) == (
        200, {"id": 4, "speed": 30})
    servo = next(s for s in humanoid.state()["servos"] if s["id"] == 4)
    assert servo["speed"] == 30
    assert humanoid.request("POST", "/api/servos/4/hold")[0] == 200
    servo = next(s for s in humanoid.state()["servos"] if s["id"] == 4)
    assert servo["mode"] == "held" and servo["target"] == 7500


def test_servo_that_is_not_there_is_a_line_answer_not_a_crash(humanoid):
    status, answer = humanoid.request("POST", "/api/servos/30/goto", {"position": 8000})
    assert status == 502 and "answer" in answer["error"], answer
    assert humanoid.request("GET", "/api/state")[0] == 200


def test_silent_robot_is_no_answer_and_nothing_hangs():
    console = Console("sim:silent", "--rate", "0")
    try:
        state = console.wait_for(lambda s: s["state"] == "no answer", "no answer", timeout=5)
        assert state["last_error"] == "Invalid ACK byte from robot."
        status, answer = console.request("POST", "/api/servos/6/hold")
        assert status == 503 and "Invalid ACK byte from robot." in answer["error"], answer
    finally:
        assert console.stop() == 0


def test_unreliable_line_keeps_serving():
    # Every 40th reply is left out: readings fail now and then (no answer),
    # the next one succeeds (connected), and requests go on being served.
    console = Console("sim:drop=40:servos=1,6")
    try:
        console.wait_for(lambda s: s["servos"], "a scan", timeout=10)
        watching = console.watch()  # the readings run while a page takes them
        seen = set()
        end = time.monotonic() + 4
        while time.monotonic() < end and seen != {"connected", "no answer"}:
            seen.add(console.state()["state"])
            time.sleep(0.01)
        assert seen == {"connected", "no answer"}
        for position in (8000, 9000, 10000):
            status, answer = console.request("POST", "/api/servos/6/goto", {"position": position})
            assert status in (200, 502), answer
        state = console.wait_for(lambda s: all(servo["position"] > 0 for servo in s["servos"]),
                                 "every servo's position")
        assert [servo["id"] for servo in state["servos"]] == [1, 6]
        watching.close()
    finally:
        assert console.stop() == 0


def exchanges_in(record):
    with open(record) as lines:
        return sum(1 for _ in lines)


def test_the_robot_is_read_only_while_a_page_takes_the_readings(tmp_path):
    # The simulated robot's record counts the exchanges: with no page open
    # only the keep-alive (one a second) goes out; a page that connects has
    # its first reading at once and then the full rate, 25 a second.
    record = tmp_path / "line.record"
    console = Console("sim:servos=1,6:record=" + program_path(str(record)))
    try:
        console.wait_for(lambda s: s["servos"], "a scan", timeout=10)
        before = exchanges_in(record)
        time.sleep(2)
        idle = exchanges_in(record) - before
        assert idle <= 3, "%d exchanges in 2 s with no page open" % idle
        connected = time.monotonic()
        with console.watch() as page:
            while page.event()[0] != "reading":
                pass
            waited = time.monotonic() - connected
            assert waited < 0.5, "the first reading came %.3f s after the page" % waited
            got = page.readings(2)
        assert len(got) >= 30, "%d readings in 2 s at 25 a second" % len(got)
        time.sleep(0.2)  # the stream's end reaches the console
        before = exchanges_in(record)
        time.sleep(2)
        idle = exchanges_in(record) - before
        assert idle <= 3, "%d exchanges in 2 s after the page left" % idle
    finally:
        assert console.stop() == 0


def exchange(console, data):
    """What the console answers to these raw bytes, read until it closes
    the connection (or until the answer stops coming)."""
    with socket.create_connection((console.host, console.port), timeout=5) as connection:
        connection.sendall(data)
        answer = b""
        try:
            while True:
                part = connection.recv(65536)
                if not part:
                    break
                answer += part
        except socket.timeout:
            pass
    return answer.decode(errors="replace")


def statuses(answer):
    # An answer follows the last one's body at once, on the same "line".
    return [int(status) for status in re.findall(r"HTTP/1\.1 (\d{3}) ", answer)]


def head(console, method, path, *lines, token=True):
    fields = ["Host: %s:%d" % (console.host, console.port)]
    if token:
        fields.append("X-Halvo-Token: " + console.token)
    return ("%s %s HTTP/1.1\r\n%s\r\n" % (method, path, "".join(
        field + "\r\n" for field in fields + list(lines)))).encode()


def chunked(body):
    return b"%x\r\n%s\r\n0\r\n\r\n" % (len(body), body)


# (name, raw request from the console's fill, statuses, a word of the last
# message). What only the bytes of a request can show: its framing.
FRAMING = [
    ("head over 8 KiB", lambda c: head(c, "GET", "/api/state", "X-Pad: " + "x" * 9000), [431],
     "8192"),
    ("not HTTP", lambda c: b"HELLO ROBOT\r\n\r\n", [400], "not an HTTP request"),
    ("length past every limit", lambda c: head(
        c, "POST", "/api/servos/6/hold", "Content-Length: 99999999999999999999999"), [400], None),
    ("chunked body over the limit", lambda c: head(
        c, "POST", "/api/servos/6/stretch", "Transfer-Encoding: chunked",
        "Connection: close") + chunked(BIG), [413], "4096"),
    ("chunked body", lambda c: head(
        c, "POST", "/api/servos/6/stretch", "Transfer-Encoding: chunked",
        "Connection: close") + chunked(b'{"value": 62}'), [200], None),
    ("two requests in one write", lambda c: head(c, "GET", "/api/state") + head(
        c, "GET", "/api/nothing", "Connection: close"), [200, 405], "POST"),
    ("refused, then more on the same connection", lambda c: head(
        c, "POST", "/api/servos/6/hold", "Content-Length: 2", token=False) + b"{}" + head(
        c, "POST", "/api/servos/6/hold", "Content-Length: 2") + b"{}", [401], "missing"),
    ("percent-encoded API path", lambda c: head(
        c, "GET", "/%61pi/state", "Connection: close", token=False), [404], "no page"),
    ("other methods outside the API", lambda c: head(
        c, "PUT", "/index.html", "Content-Length: 0", "Connection: close"), [405], "GET"),
    # Refused from the head: the body it announces is never waited for.
    ("POST to a page, its body not sent", lambda c: head(
        c, "POST", "/", "Content-Length: 4096", token=False), [405], "GET"),
    ("two Host headers", lambda c: head(
        c, "GET", "/api/state", "Host: attacker.test:%d" % c.port, "Connection: close"), [400],
     "Host"),
]


@pytest.mark.parametrize("name,request_of,expected,word", FRAMING, ids=[f[0] for f in FRAMING])
def test_framing(traced, name, request_of, expected, word):
    console, trace = traced
    before = sends(trace)
    answer = exchange(console, request_of(console))
    assert statuses(answer) == expected, answer[:500]
    if word is not None:
        assert word in json.loads(answer.rsplit("\r\n\r\n", 1)[1])["error"], answer[-500:]
    if expected[-1] >= 400:
        assert sends(trace) == before, "a refused request reached the line"


def test_body_after_100_continue(traced):
    console, trace = traced
    body = b'{"value": 63}'
    with socket.create_connection((console.host, console.port), timeout=5) as connection:
        connection.sendall(head(console, "POST", "/api/servos/6/stretch", "Expect: 100-continue",
                                "Content-Length: %d" % len(body), "Connection: close"))
        assert connection.recv(100).startswith(b"HTTP/1.1 100 Continue\r\n\r\n")
        connection.sendall(body)
        answer = b""
        while True:
            part = connection.recv(65536)
            if not part:
                break
            answer += part
    assert statuses(answer.decode()) == [200]
    assert sends(trace)[-1] == "c6 01 3f"


def test_client_still_sending_a_refused_body_is_not_reset(traced):
    # Refused from its head, a body is read and dropped: a connection
    # closed on unread bytes is reset, and a client still sending (curl
    # posting a file) would get the reset, not the answer (on Windows the
    # answer it had received is lost with it).
    console, trace = traced
    before = sends(trace)
    with socket.create_connection((console.host, console.port), timeout=5) as connection:
        connection.sendall(head(console, "POST", "/api/servos/6/stretch",
                                "Content-Length: 300000"))
        answer = b""
        while b"}" not in answer:
            part = connection.recv(65536)
            assert part, "the console closed without an answer"
            answer += part
        assert statuses(answer.decode()) == [413]
        for _ in range(10):
            connection.sendall(b"x" * 30000)
            time.sleep(0.01)
        connection.shutdown(socket.SHUT_WR)
        assert connection.recv(100) == b""
    assert sends(trace) == before


def test_flood_of_silent_connections_does_not_lock_the_page_out(traced):
    console, _ = traced
    # More than the 512 connections the console keeps at once.
    flood = [socket.create_connection((console.host, console.port), timeout=5)
             for _ in range(600)]
    try:
        # The newest connections made the oldest silent ones go.
        status, answer = console.request("GET", "/api/state")
        assert status == 200, answer
        flood[0].settimeout(5)
        assert flood[0].recv(10) == b""
    finally:
        for connection in flood:
            connection.close()


def test_every_answer_sends_no_referrer(traced):
    # The page's URL carries the token: no link may pass it on.
    console, _ = traced
    for method, path, token in (("GET", "/", False), ("GET", "/api/state", True),
                                ("GET", "/api/state", False), ("GET", "/nothing", False)):
        connection = http.client.HTTPConnection(console.host, console.port, timeout=10)
        headers = {"X-Halvo-Token": console.token} if token else {}
        connection.request(method, path, headers=headers)
        response = connection.getresponse()
        response.read()
        connection.close()
        assert response.getheader("Referrer-Policy") == "no-referrer", (path, response.status)
