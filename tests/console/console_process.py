"""Starts halvo-console (and halvo-sim) for the console's tests.

The programs come from the build (HALVO_CONSOLE, HALVO_SIM_PROGRAM); each
console listens on a port the system picks, on loopback.

With HALVO_CONSOLE_WINE_PREFIX set, HALVO_CONSOLE is the Windows build's
halvo-console.exe and runs under wine in that prefix (tests/wine/run); the
tests drive it from this machine as they drive the native one. halvo-sim
stays native: its pty is linked as the prefix's dosdevices/comN, which is
all COMn is to wine, and the console is stopped with Ctrl-C (SIGINT, which
wine gives the program as CTRL_C_EVENT), since Windows has no SIGTERM."""
import http.client
import json
import os
import signal
import subprocess
import time
import urllib.parse

CONSOLE = os.environ.get("HALVO_CONSOLE", "")
SIM = os.environ.get("HALVO_SIM_PROGRAM", "")
HUMANOID = "sim:servos=" + ",".join(str(i) for i in range(1, 23))
WINE_PREFIX = os.environ.get("HALVO_CONSOLE_WINE_PREFIX", "")
WINE_RUN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "wine", "run")
# The command line that starts the console, before its own arguments.
COMMAND = [WINE_RUN, WINE_PREFIX, CONSOLE] if WINE_PREFIX else [CONSOLE]


def program_path(path):
    """A path of this machine as the console names it: under wine, this
    machine's root is drive Z:."""
    return "Z:" + path.replace("/", "\\") if WINE_PREFIX else path


def robot_port(folder, number=7):
    """(where halvo-sim links its pty, the port name the console opens)."""
    if WINE_PREFIX:
        dosdevices = os.path.join(os.path.realpath(WINE_PREFIX), "dosdevices")
        link = os.path.join(dosdevices, "com%d" % number)
        if os.path.lexists(link):
            os.remove(link)  # left by a run that was cut short
        return link, "COM%d" % number
    link = os.path.join(str(folder), "com%d" % number)
    return link, link


class Console:
    """One running halvo-console; .url is what it printed first."""

    def __init__(self, port_name, *args, env=None, cwd=None):
        assert CONSOLE and os.path.exists(CONSOLE), "HALVO_CONSOLE names no program: " + CONSOLE
        environment = dict(os.environ, OSTRELIO_COM3=port_name)
        environment.pop("OSTRELIO_TRACE", None)
        for name, value in (env or {}).items():
            if value is None:
                environment.pop(name, None)  # left out
            else:
                environment[name] = value
        self.process = subprocess.Popen([*COMMAND, "--port", "0", *args],
                                        env=environment, cwd=cwd,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.url = self.process.stdout.readline().strip()
        assert self.url.startswith("http://"), "the console printed no URL: %r, %s" % (
            self.url, self.process.stderr.read() if self.process.poll() is not None else "")
        parts = urllib.parse.urlsplit(self.url)
        self.host, self.port = parts.hostname, parts.port
        self.netloc = parts.netloc  # as a Host header writes it: [::1]:8080
        self.token = urllib.parse.parse_qs(parts.query)["token"][0]

    def request(self, method, path, body=None, headers=None, token=True, raw=None):
        """(status, JSON or text) of one request; headers override the defaults."""
        connection = http.client.HTTPConnection(self.host, self.port, timeout=30)
        sent = {"Host": self.netloc}
        if token:
            sent["X-Halvo-Token"] = self.token
        if body is None and raw is None and method == "POST":
            body = {}
        if body is not None:
            raw = json.dumps(body).encode()
        if raw is not None:
            sent["Content-Type"] = "application/json"
            sent["Content-Length"] = str(len(raw))
        sent.update(headers or {})
        connection.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
        for name, value in sent.items():
            if value is not None:
                connection.putheader(name, value)
        connection.endheaders(raw)
        response = connection.getresponse()
        text = response.read().decode()
        connection.close()
        if response.getheader("Content-Type", "").startswith("application/json"):
            return response.status, json.loads(text)
        return response.status, text

    def state(self):
        status, body = self.request("GET", "/api/state")
        assert status == 200, body
        return body

    def wait_for(self, test, what, timeout=10):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            state = self.state()
            if test(state):
                return state
            time.sleep(0.05)
        raise AssertionError("the console never showed %s; last state %r" % (what, state))

    def watch(self):
        """The live stream a page holds, open until closed (a with block)."""
        return LiveStream(self)

    def stop(self):
        stop = signal.SIGINT if WINE_PREFIX else signal.SIGTERM
        if self.process.poll() is None:
            self.process.send_signal(stop)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
                raise AssertionError("halvo-console did not stop on %s" % stop.name)
        return self.process.returncode


class LiveStream:
    """The console's event stream (/api/live), as a page holds it."""

    def __init__(self, console):
        self.connection = http.client.HTTPConnection(console.host, console.port, timeout=10)
        self.connection.request("GET", "/api/live?token=" + console.token,
                                headers={"Host": console.netloc})
        self.response = self.connection.getresponse()
        assert self.response.status == 200, self.response.read()

    def event(self):
        """(name, JSON data) of the next event."""
        name, data = "", ""
        while True:
            line = self.response.readline().decode()
            assert line, "the live stream ended"
            line = line.rstrip("\n")
            if line.startswith("event: "):
                name = line[len("event: "):]
            elif line.startswith("data: "):
                data += line[len("data: "):]
            elif line == "" and name:
                return name, json.loads(data)

    def readings(self, seconds):
        """The readings that come within seconds."""
        got = []
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            name, data = self.event()
            if name == "reading":
                got.append(data)
        return got

    def close(self):
        self.connection.close()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()


class Sim:
    """halvo-sim serving the robot on a pty linked at path, until stopped."""

    def __init__(self, path, *options):
        assert SIM and os.path.exists(SIM), "HALVO_SIM_PROGRAM names no program: " + SIM
        self.path = path
        self.process = subprocess.Popen([SIM, *options, "--link", path],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        end = time.monotonic() + 10
        while not os.path.islink(path):
            assert self.process.poll() is None, "halvo-sim ended: %s" % self.process.stderr.read()
            assert time.monotonic() < end, "halvo-sim made no link at " + path
            time.sleep(0.02)

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            self.process.wait(timeout=10)
