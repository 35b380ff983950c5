"""What the fleet's tests run: a Mosquitto broker of their own on a free
loopback port (its configuration, password file and ACL written for it),
halvo-bridge processes on simulated robots whose line records show every
exchange, and a paho-mqtt client logged in as the operator."""

import json
import os
import queue
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

import paho.mqtt.client as mqtt
from paho.mqtt.packettypes import PacketTypes
from paho.mqtt.properties import Properties

BRIDGE = os.environ.get("HALVO_BRIDGE", "")
HALVO = os.environ.get("HALVO_CLI", "")
MOSQUITTO = shutil.which("mosquitto") or "/usr/sbin/mosquitto"
MOSQUITTO_PASSWD = shutil.which("mosquitto_passwd") or "/usr/bin/mosquitto_passwd"

HOLD_6 = "86 7F 7F"  # the hold request for servo 6, on the line

OPERATOR = ("operator", "operator-secret")
VIEWER = ("viewer", "viewer-secret")
CONSOLE = ("console", "console-secret")

# The ACL docs/fleet.md shows: each robot's user is the robot's name; it may
# publish only under halvo/<its name>/ and read only its own commands.
ACL = """\
# The people and tools that see and command the fleet.
user operator
topic read halvo/+/status
topic read halvo/+/servos
topic read halvo/+/telemetry
topic read halvo/+/reply/#
topic write halvo/+/cmd/#

# halvo-console --broker: it shows every robot and commands the one chosen.
user console
topic read halvo/+/status
topic read halvo/+/servos
topic read halvo/+/telemetry
topic read halvo/+/reply/#
topic write halvo/+/cmd/#

# Those that only look.
user viewer
topic read halvo/+/status
topic read halvo/+/servos
topic read halvo/+/telemetry

# Every robot, under its own name alone (its user name is the robot's name).
pattern write halvo/%u/status
pattern write halvo/%u/servos
pattern write halvo/%u/telemetry
pattern write halvo/%u/reply/#
pattern read halvo/%u/cmd/#
"""


def robot_password(name):
    return "pw-" + name


def now_ms():
    return time.time() * 1000.0


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Broker:
    """Mosquitto on 127.0.0.1, with the fleet's password file and ACL."""

    def __init__(self, robots, folder=None, port=None, extra=""):
        # A folder made here is this broker's own, removed by close().
        self.own_folder = folder is None
        self.folder = folder or tempfile.mkdtemp(prefix="halvo-fleet-")
        self.robots = list(robots)
        self.port = port or free_port()
        self.extra = extra
        self.process = None
        self.log_path = os.path.join(self.folder, "mosquitto.log")
        self._write_files()
        self.start()

    def _write_files(self):
        passwords = os.path.join(self.folder, "passwords")
        with open(passwords, "w") as out:
            for user, password in [OPERATOR, VIEWER, CONSOLE] + [(r, robot_password(r)) for r in self.robots]:
                out.write("%s:%s\n" % (user, password))
        # -U turns the plain passwords into salted hashes in place.
        done = subprocess.run([MOSQUITTO_PASSWD, "-U", passwords], capture_output=True, text=True)
        if done.returncode != 0:
            raise RuntimeError("mosquitto_passwd -U failed: " + done.stderr)
        with open(os.path.join(self.folder, "acl"), "w") as out:
            out.write(ACL)
        self.config = os.path.join(self.folder, "mosquitto.conf")
        with open(self.config, "w") as out:
            out.write("listener %d 127.0.0.1\n" % self.port)
            out.write("allow_anonymous false\n")
            out.write("password_file %s\n" % passwords)
            out.write("acl_file %s\n" % os.path.join(self.folder, "acl"))
            out.write("persistence false\n")
            # Small messages someone waits for go out at once (docs/fleet.md).
            out.write("set_tcp_nodelay true\n")
            out.write("log_dest file %s\n" % self.log_path)
            out.write("log_type error\nlog_type warning\nlog_type notice\n")
            # Run as root, Mosquitto would change to its own user, who cannot
            # read these files: it stays the user that runs the tests.
            if os.geteuid() == 0:
                out.write("user root\n")
            out.write(self.extra)

    def start(self):
        self.process = subprocess.Popen([MOSQUITTO, "-c", self.config],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.time() + 10
        while time.time() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError("mosquitto did not start (exit %s): %s %s" % (
                    self.process.returncode, self.process.stderr.read().decode(errors="replace"),
                    self.log()))
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=0.2):
                    return
            except OSError:
                time.sleep(0.02)
        raise RuntimeError("mosquitto did not listen on 127.0.0.1:%d within 10 s: %s" % (
            self.port, self.log()))

    def kill(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGKILL)
            self.process.wait(10)

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            self.process.wait(10)

    def close(self):
        """Stops the broker for good and removes the folder it made."""
        self.stop()
        if self.own_folder:
            shutil.rmtree(self.folder, ignore_errors=True)

    def log(self):
        try:
            with open(self.log_path) as log:
                return log.read()[-2000:]
        except OSError:
            return ""

    def url(self, user=None, scheme="mqtt"):
        return "%s://%s127.0.0.1:%d" % (scheme, (user + "@") if user else "", self.port)


class Bridge:
    """One halvo-bridge on an in-process simulated robot, its line recorded."""

    def __init__(self, broker, name, telemetry=0, servos="1,6", extra=(), folder=None, user=None):
        self.broker = broker
        self.name = name
        self.folder = folder or broker.folder
        self.record = os.path.join(self.folder, "line-%s.record" % name)
        open(self.record, "w").close()
        password_file = os.path.join(self.folder, "password-%s" % name)
        with open(password_file, "w") as out:
            out.write(robot_password(user or name) + "\n")
        os.chmod(password_file, 0o600)
        self.args = [BRIDGE, "--broker", broker.url(), "--robot", name, "--user", user or name,
                     "--password-file", password_file,
                     "--port", "sim:servos=%s:record=%s" % (servos, self.record),
                     "--telemetry", str(telemetry)] + list(extra)
        self.stderr_path = os.path.join(self.folder, "bridge-%s.err" % name)
        self.start()

    def start(self):
        self.stderr = open(self.stderr_path, "ab")
        self.process = subprocess.Popen(self.args, stdout=subprocess.DEVNULL, stderr=self.stderr)

    def exchanges(self):
        """The line's exchanges so far: (seconds, request hex, reply hex)."""
        with open(self.record) as record:
            lines = [line.rstrip("\n") for line in record if " > " in line]
        out = []
        for line in lines:
            seconds, rest = line.split(" > ", 1)
            request, _, reply = rest.partition(" < ")
            out.append((float(seconds), request, reply))
        return out

    def settle(self, quiet=0.3, timeout=10):
        """Waits until the line has been quiet for quiet seconds."""
        deadline = time.time() + timeout
        count, since = len(self.exchanges()), time.time()
        while time.time() < deadline:
            time.sleep(0.05)
            now = len(self.exchanges())
            if now != count:
                count, since = now, time.time()
            elif time.time() - since >= quiet:
                return
        raise AssertionError("the line of %s never went quiet" % self.name)

    def errors(self):
        with open(self.stderr_path, "rb") as err:
            return err.read().decode(errors="replace")

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.stderr.close()
        return self.process.returncode

    def kill(self):
        self.process.send_signal(signal.SIGKILL)
        self.process.wait(10)
        self.stderr.close()


class Client:
    """A paho-mqtt client (MQTT 5): every message kept by topic."""

    def __init__(self, broker, login=OPERATOR, subscribe=("halvo/#",)):
        self.messages = {}
        self.arrived = queue.Queue()
        self.lock = threading.Condition()
        self.client = mqtt.Client(client_id="test-%d-%f" % (os.getpid(), time.time()),
                                  protocol=mqtt.MQTTv5)
        self.client.username_pw_set(*login)
        self.client.on_message = self._on_message
        connected = threading.Event()
        self.refused = None

        def on_connect(client, userdata, flags, rc, properties=None):
            # Each command out at once, as libmosquitto's clients here send them.
            client.socket().setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            if rc == 0:
                for topic in subscribe:
                    client.subscribe(topic, qos=1)
            else:
                self.refused = rc
            connected.set()

        self.client.on_connect = on_connect
        self.client.connect("127.0.0.1", broker.port, keepalive=10)
        self.client.loop_start()
        if not connected.wait(10):
            raise RuntimeError("paho could not connect to the broker on port %d" % broker.port)
        if self.refused is not None:
            raise RuntimeError("the broker refused paho's login: %s" % self.refused)
        time.sleep(0.1)  # the subscription's acknowledgement

    def _on_message(self, client, userdata, message):
        with self.lock:
            self.messages.setdefault(message.topic, []).append(
                (time.time(), message.payload.decode(errors="replace"), message.retain))
            self.lock.notify_all()

    def wait_for(self, topic, predicate=lambda body: True, timeout=10):
        """The first JSON payload on topic that predicate accepts."""
        deadline = time.time() + timeout
        with self.lock:
            while True:
                for _, payload, _ in self.messages.get(topic, []):
                    try:
                        body = json.loads(payload)
                    except ValueError:
                        continue
                    if predicate(body):
                        return body
                left = deadline - time.time()
                if left <= 0:
                    raise AssertionError("nothing on %s within %s s; seen: %s" % (
                        topic, timeout, sorted(self.messages)[:20]))
                self.lock.wait(left)

    def payloads(self, topic):
        with self.lock:
            return [json.loads(p) for _, p, _ in self.messages.get(topic, [])]

    def command(self, robot, name, body, request=None, expires_in_ms=5000, mqtt_expiry_s=None,
                raw=None):
        """Publishes a command; returns its request id."""
        request = request or "t%d" % (int(time.time() * 1e6) % 10**12)
        message = dict(body)
        message.setdefault("request", request)
        message.setdefault("expires", now_ms() + expires_in_ms)
        properties = None
        if mqtt_expiry_s is not None:
            properties = Properties(PacketTypes.PUBLISH)
            properties.MessageExpiryInterval = mqtt_expiry_s
        payload = raw if raw is not None else json.dumps(message)
        info = self.client.publish("halvo/%s/cmd/%s" % (robot, name), payload, qos=1,
                                   properties=properties)
        info.wait_for_publish(5)
        return request

    def reply(self, robot, request, timeout=10):
        return self.wait_for("halvo/%s/reply/%s" % (robot, request), timeout=timeout)

    def close(self):
        # Disconnecting first wakes the network thread, which then ends at once.
        self.client.disconnect()
        self.client.loop_stop()


def wait_online(client, names, timeout=20):
    """Until each robot is online with its scan done (the link is up before
    the scan ends; the scan's findings tell its end)."""
    for name in names:
        client.wait_for("halvo/%s/status" % name,
                        lambda s: s.get("online") and s.get("link") == "connected", timeout)
        client.wait_for("halvo/%s/servos" % name, lambda s: len(s.get("servos", [])) > 0,
                        timeout)


def run_halvo(*args, timeout=30):
    return subprocess.run([HALVO] + list(args), capture_output=True, text=True, timeout=timeout)


def fence(operator, bridge):
    """A command that does reach robot a's line, after which nothing else may
    have: the exchanges so far."""
    request = operator.command("a", "hold", {"servo": 6})
    assert operator.reply("a", request)["ok"]
    return bridge.exchanges()
