"""The console as another user of this machine would attack it, on loopback
only: floods of hostile connections, a listener beside it, a planted
recordings folder, more moves than it queues, a recording that never ends.
Each attack is bounded in count and time and stops by itself. Where access
rights matter the attacker runs as nobody (as the test's own user when the
test is not root)."""
import collections
import http.client
import os
import selectors
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time

import pytest

from console_process import HUMANOID, Console

# The goal is an answer within a second; the bound leaves a loaded CI
# machine room, and the figures are printed (pytest -s) for the record.
TOKEN_ANSWER_BOUND = 3.0


def as_nobody(code):
    """Runs Python code as nobody (as this user when not root)."""
    command = [sys.executable, "-c", code]
    if os.geteuid() == 0:
        command = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", *command]
    return subprocess.run(command, capture_output=True, text=True, timeout=20, cwd="/")


def timed_state(console, address=None):
    """Seconds a token request on a new connection took to be answered."""
    connection = http.client.HTTPConnection(address or console.host, console.port, timeout=10)
    # A browser opens its connection before it has a request to send.
    connection.connect()
    time.sleep(0.1)
    start = time.monotonic()
    connection.request("GET", "/api/state", headers={
        "Host": console.netloc, "X-Halvo-Token": console.token})
    response = connection.getresponse()
    response.read()
    connection.close()
    assert response.status == 200, response.status
    return time.monotonic() - start


def page_head(console, size):
    start = b"GET / HTTP/1.1\r\nHost: %s:%d\r\nX-Pad: " % (console.host.encode(), console.port)
    return start + b"x" * (size - len(start) - 4) + b"\r\n\r\n"


def slow_body(path):
    return lambda c: (b"POST %s HTTP/1.1\r\nHost: %s:%d\r\nContent-Length: 4096\r\n\r\n" % (
        path, c.host.encode(), c.port), b"x", 1.0, 4096)


# (name, what a connection sends: (first bytes, then this piece, every so
# many seconds, until so many bytes went after the first)).
HOSTILE = [
    ("silent", lambda c: (b"", b"", None, 0)),
    ("slow page body", slow_body(b"/")),
    ("slow API body without the token", slow_body(b"/api/servos/6/goto")),
    ("slow 8 KB heads", lambda c: (page_head(c, 8000)[:40], b"x" * 200, 0.25, 7900)),
    ("8 KB heads one after another", lambda c: (page_head(c, 8000), page_head(c, 8000), 0.2,
                                                 1 << 30)),
]


class Flood:
    """count connections of one kind, each opened again as soon as the
    console closes it, until the with block ends: at most for lasting
    seconds, and at most most_opened connections in all."""

    def __init__(self, console, sends, count=200, lasting=30, most_opened=1000000):
        self.address = (console.host, console.port)
        self.first, self.piece, self.every, self.most = sends(console)
        self.count = count
        self.end = time.monotonic() + lasting
        self.most_opened = most_opened
        self.opened = 0
        self.selector = selectors.DefaultSelector()
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)

    def open(self):
        if self.opened >= self.most_opened:
            return
        sock = socket.socket()
        sock.setblocking(False)
        sock.connect_ex(self.address)
        self.opened += 1
        self.selector.register(sock, selectors.EVENT_READ | selectors.EVENT_WRITE,
                               {"connected": False, "sent": 0, "next": 0.0})

    def close(self, sock):
        self.selector.unregister(sock)
        sock.close()

    def send(self, sock, data):
        try:
            sock.send(data)
            return True
        except OSError:
            return False

    def run(self):
        for _ in range(self.count):
            self.open()
        while not self.stopping.is_set() and time.monotonic() < self.end:
            now = time.monotonic()
            for key, mask in self.selector.select(0.02):
                sock, state = key.fileobj, key.data
                gone = False
                if not state["connected"] and mask & selectors.EVENT_WRITE:
                    state["connected"] = True
                    self.selector.modify(sock, selectors.EVENT_READ, state)
                    state["next"] = now + (self.every or 0)
                    gone = sock.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) != 0 or (
                        self.first and not self.send(sock, self.first))
                elif mask & selectors.EVENT_READ:
                    try:
                        gone = not sock.recv(65536)
                    except BlockingIOError:
                        pass
                    except OSError:
                        gone = True
                if gone:
                    self.close(sock)
                    self.open()
            if self.every is None:
                continue
            for key in list(self.selector.get_map().values()):
                state = key.data
                if state["connected"] and now >= state["next"] and state["sent"] < self.most:
                    state["next"] = now + self.every
                    state["sent"] += len(self.piece)
                    if not self.send(key.fileobj, self.piece):
                        self.close(key.fileobj)
                        self.open()
        for key in list(self.selector.get_map().values()):
            key.fileobj.close()

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *_):
        self.stopping.set()
        self.thread.join(timeout=10)


@pytest.mark.parametrize("name,sends", HOSTILE, ids=[h[0] for h in HOSTILE])
def test_hostile_connections_do_not_lock_out_the_token(name, sends):
    console = Console("sim", "--rate", "0")
    try:
        console.wait_for(lambda s: s["state"] == "connected", "the line open")
        with Flood(console, sends) as flood:
            time.sleep(1.5)  # all 200 open, the slow ones part way
            taken, failed = [], []
            for _ in range(12):
                try:
                    taken.append(timed_state(console))
                except (OSError, AssertionError, http.client.HTTPException) as error:
                    failed.append(repr(error))
                time.sleep(0.2)
            opened = flood.opened
        print("\n%s: %d token requests, slowest %.3f s, median %.3f s; %d hostile connections "
              "opened; load %s" % (name, len(taken), max(taken, default=-1),
                                   sorted(taken)[len(taken) // 2] if taken else -1, opened,
                                   os.getloadavg()))
        assert not failed, "%d of 12 token requests failed: %s" % (len(failed), failed[:3])
        assert max(taken) < TOKEN_ANSWER_BOUND, taken
    finally:
        assert console.stop() == 0


def test_authenticated_connection_stays_through_a_flood():
    # A page's own connection, the token sent on it once, is not the one
    # that makes way when the hostile ones fill the table.
    console = Console("sim", "--rate", "0")
    try:
        console.wait_for(lambda s: s["state"] == "connected", "the line open")
        kept = http.client.HTTPConnection(console.host, console.port, timeout=10)
        headers = {"X-Halvo-Token": console.token}
        kept.request("GET", "/api/state", headers=headers)
        assert kept.getresponse().read()
        with Flood(console, HOSTILE[0][1]):
            time.sleep(1.5)
            kept.request("GET", "/api/state", headers=headers)
            response = kept.getresponse()
            response.read()
            assert response.status == 200
        kept.close()
    finally:
        assert console.stop() == 0


def loopback_addresses(url_host):
    """Every address a browser may take the URL's host to: localhost is
    both loopback addresses to Chromium, whatever /etc/hosts says."""
    if url_host == "localhost":
        return [("127.0.0.1", socket.AF_INET), ("::1", socket.AF_INET6)]
    family = socket.AF_INET6 if ":" in url_host else socket.AF_INET
    return [(url_host.strip("[]"), family)]


@pytest.mark.parametrize("listen", ["localhost", "127.0.0.1", "::1", "::", "0.0.0.0"])
def test_nobody_can_listen_where_the_printed_url_goes(listen):
    console = Console("sim", "--host", listen, "--rate", "0")
    try:
        url_host = console.url.split("//", 1)[1].rsplit(":", 1)[0]
        for address, family in loopback_addresses(url_host):
            taken = as_nobody(
                "import socket\ns = socket.socket(%d)\ns.bind((%r, %d))\ns.listen()\n"
                "print('listening')" % (family, address, console.port))
            assert taken.returncode != 0 and "listening" not in taken.stdout, (
                "another user listens on [%s]:%d, where %s leads" % (address, console.port,
                                                                     console.url))
            assert "Address already in use" in taken.stderr, taken.stderr
            assert timed_state(console, address) < 10
    finally:
        assert console.stop() == 0


@pytest.fixture
def shared_tmp():
    """A folder every user may write, sticky, as /tmp is."""
    folder = tempfile.mkdtemp(prefix="halvo-shared-", dir="/tmp")
    os.chmod(folder, 0o1777)
    yield folder
    shutil.rmtree(folder, ignore_errors=True)


def record(console):
    console.wait_for(lambda s: s["state"] == "connected", "the line open")
    assert console.request("POST", "/api/trace/start")[0] == 200
    assert console.request("POST", "/api/trace/stop")[0] == 200
    status, trace = console.request("GET", "/api/trace")
    assert status == 200 and trace.startswith("ostrelio-trace 1"), (status, trace)


def snapshot(folder):
    """Each entry under folder: (mode, owner, content) by path."""
    seen = {}
    for root, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(root, name)
            info = os.lstat(path)
            content = open(path, "rb").read() if stat.S_ISREG(info.st_mode) else None
            seen[path] = (info.st_mode, info.st_uid, content)
    info = os.lstat(folder)
    seen[folder] = (info.st_mode, info.st_uid, None)
    return seen


# (name, what nobody plants at the folder's old name in the shared folder,
#  the runtime folder: None, "own" or "nobody's").
PLANTED = [
    ("a folder of nobody's", "folder", None),
    ("a link to a folder of the console's user", "link", None),
    ("a runtime folder of nobody's", None, "nobody's"),
]


@pytest.mark.parametrize("name,planted,runtime", PLANTED, ids=[p[0] for p in PLANTED])
def test_recordings_folder_is_the_consoles_own(shared_tmp, tmp_path, name, planted, runtime):
    victim = tmp_path / "victim"
    victim.mkdir(mode=0o755)
    (victim / "line-1.trace").write_text("precious\n")
    runtime_folder = os.path.join(shared_tmp, "runtime")
    if runtime:
        os.mkdir(runtime_folder, 0o700)
        if os.geteuid() == 0:
            os.chown(runtime_folder, 65534, 65534)
    env = {"TMPDIR": shared_tmp, "XDG_RUNTIME_DIR": runtime_folder if runtime else None}
    console = Console("sim", "--rate", "0", env=env)
    try:
        old_name = os.path.join(shared_tmp, "halvo-console-%d" % console.process.pid)
        if planted:
            made = as_nobody("import os\nos.mkdir(%r)" % old_name if planted == "folder" else
                             "import os\nos.symlink(%r, %r)" % (str(victim), old_name))
            assert made.returncode == 0, made.stderr
        before = {"victim": snapshot(str(victim)), "planted": snapshot(old_name)
                  if planted == "folder" else None, "runtime": snapshot(runtime_folder)
                  if runtime else None}
        record(console)
        after = {"victim": snapshot(str(victim)), "planted": snapshot(old_name)
                 if planted == "folder" else None, "runtime": snapshot(runtime_folder)
                 if runtime else None}
        assert after == before, "the console wrote where another user led it"
        made = [entry for entry in os.listdir(shared_tmp)
                if entry.startswith("halvo-console-") and entry != os.path.basename(old_name)]
        assert len(made) == 1, os.listdir(shared_tmp)
        info = os.lstat(os.path.join(shared_tmp, made[0]))
        assert stat.S_ISDIR(info.st_mode) and stat.S_IMODE(info.st_mode) == 0o700
        assert info.st_uid == os.geteuid()
    finally:
        assert console.stop() == 0
    assert not [entry for entry in os.listdir(shared_tmp) if entry in made], "left behind"


def test_recordings_go_to_the_users_own_runtime_folder(shared_tmp):
    runtime = os.path.join(shared_tmp, "runtime")
    os.mkdir(runtime, 0o700)
    console = Console("sim", "--rate", "0", env={"TMPDIR": shared_tmp, "XDG_RUNTIME_DIR": runtime})
    try:
        record(console)
        made = os.listdir(runtime)
        assert len(made) == 1 and made[0].startswith("halvo-console-"), made
        assert stat.S_IMODE(os.lstat(os.path.join(runtime, made[0])).st_mode) == 0o700
        assert [e for e in os.listdir(shared_tmp) if e != "runtime"] == []
    finally:
        assert console.stop() == 0
    assert os.listdir(runtime) == []


def test_moves_wait_in_a_bounded_queue_and_reads_do_not_wait():
    console = Console("sim:servos=6", "--rate", "0")
    try:
        console.wait_for(lambda s: s["servos"], "the scanned servo")
        answers = [None] * 60
        start = time.monotonic()

        def move(i):
            try:
                status, _ = console.request("POST", "/api/servos/6/goto",
                                            {"position": 8000 + i, "duration_ms": 2000})
            except OSError as error:
                status = repr(error)
            answers[i] = (status, time.monotonic() - start)

        movers = [threading.Thread(target=move, args=(i,), daemon=True) for i in range(60)]
        for mover in movers:
            mover.start()
        time.sleep(1)
        reads = [timed_state(console) for _ in range(5)]
        for mover in movers:
            mover.join(timeout=40)
        statuses = collections.Counter(status for status, _ in answers)
        print("\n60 moves: %s, the last answered after %.1f s; reads took at most %.3f s; "
              "load %s" % (dict(statuses), max(t for _, t in answers), max(reads),
                           os.getloadavg()))
        assert max(reads) < TOKEN_ANSWER_BOUND, reads
        assert set(statuses) <= {200, 503, 504}, statuses
        # At most 32 wait (the one on the line among them); the others are
        # told at once; a wait ends at 20 s.
        assert statuses[503] >= 60 - 32
        assert all(t < 3 for status, t in answers if status == 503), answers
        assert statuses[504] >= 1 and statuses[200] >= 5, statuses
        assert max(t for _, t in answers) < 24, answers
        # What gave up waiting left the queue: the line is free at once.
        time.sleep(2.5)
        began = time.monotonic()
        assert console.request("POST", "/api/servos/6/goto",
                               {"position": 9000, "duration_ms": 0})[0] == 200
        assert time.monotonic() - began < TOKEN_ANSWER_BOUND
    finally:
        assert console.stop() == 0


def test_recording_stops_at_its_size_limit():
    console = Console(HUMANOID, "--record-limit", "64")
    try:
        console.wait_for(lambda s: s["state"] == "connected" and s["servos"], "the scan")
        assert console.request("POST", "/api/trace/start")[0] == 200
        with console.watch():  # a page's readings fill the recording
            state = console.wait_for(lambda s: not s["recording"], "the recording's end",
                                     timeout=20)
        assert "64 KiB" in state["last_error"], state
        status, trace = console.request("GET", "/api/trace")
        assert status == 200 and trace.rstrip().endswith("close"), trace[-200:]
        # One reading past the limit at most.
        assert 64 * 1024 <= len(trace) < 96 * 1024, len(trace)
    finally:
        assert console.stop() == 0


def peak_memory(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no VmHWM for %d" % pid)


def test_download_is_streamed(shared_tmp):
    # Under AddressSanitizer freed memory waits in a quarantine (256 MB by
    # default) that a streamed download fills: without it the console's own
    # peak is measured, as in the other builds.
    asan = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "quarantine_size_mb=0"]))
    console = Console("sim", "--rate", "0",
                      env={"TMPDIR": shared_tmp, "XDG_RUNTIME_DIR": None, "ASAN_OPTIONS": asan})
    try:
        console.wait_for(lambda s: s["state"] == "connected", "the line open")
        record(console)
        folder = [e for e in os.listdir(shared_tmp) if e.startswith("halvo-console-")][0]
        trace = os.path.join(shared_tmp, folder, "line-1.trace")
        with open(trace, "ab") as out:  # a long recording, made quickly
            line = b"    12.000 ms  send  " + b"00 " * 20 + b"\n"
            out.write(line * (96 * 1024 * 1024 // len(line)))
        size = os.path.getsize(trace)
        before = peak_memory(console.process.pid)
        connection = http.client.HTTPConnection(console.host, console.port, timeout=30)
        connection.request("GET", "/api/trace", headers={"X-Halvo-Token": console.token})
        response = connection.getresponse()
        assert response.status == 200
        assert int(response.getheader("Content-Length")) == size
        got = 0
        while True:
            part = response.read(1 << 20)
            if not part:
                break
            got += len(part)
        connection.close()
        grown = peak_memory(console.process.pid) - before
        print("\ndownload of %d bytes: the console's peak memory grew %d bytes" % (size, grown))
        assert got == size
        assert grown < 16 * 1024 * 1024, grown
    finally:
        assert console.stop() == 0
