#!/usr/bin/env python3
"""The network line of the Windows build, under wine: Winsock through
Debian's ser2net on the host's loopback, in front of a native halvo-sim.

The Windows programs (halvo.exe, adc_watch.exe) reach the robot through
OSTRELIO_COM3=tcp://HOST:PORT and rfc2217://HOST:PORT: getaddrinfo, a
non-blocking connect bounded by select(), TCP_NODELAY, recv and send.
Each case starts its own halvo-sim and ser2net (its own configuration, a
free port, in the foreground) and stops both; without ser2net the cases
fail with that reason.

usage: network_test.py PREFIX_LINK BIN_DIR HALVO_SIM [unittest options]
"""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

import serial_test as st

SER2NET = shutil.which("ser2net") or "/usr/sbin/ser2net"


def free_port(family=socket.AF_INET, host="127.0.0.1"):
    with socket.socket(family) as s:
        s.bind((host, 0))
        return s.getsockname()[1]


def listening(port):
    """Without connecting: a connection would make ser2net open the pty."""
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                if fields[1].endswith(":%04X" % port) and fields[3] == "0A":
                    return True
    return False


class Robot(st.Robot):
    """halvo-sim on a pty linked in a directory of its own, not as a COM
    port of the prefix: ser2net opens it, and serial_test.py, which may run
    at the same time, keeps its COM ports to itself."""

    def __init__(self, *options):
        super().__init__(3, *options)
        self.dir = tempfile.mkdtemp(prefix="halvo-wine-sim-")
        self.link = os.path.join(self.dir, "com3")

    def __exit__(self, *exc):
        super().__exit__(*exc)
        shutil.rmtree(self.dir, ignore_errors=True)


class Ser2net:
    """ser2net in front of device while the with-block runs."""

    def __init__(self, device, telnet=False, host="127.0.0.1"):
        self.device, self.telnet, self.host = device, telnet, host
        self.port = free_port(socket.AF_INET6 if ":" in host else socket.AF_INET, host)

    def url(self):
        host = "[%s]" % self.host if ":" in self.host else self.host
        return "%s://%s:%d" % ("rfc2217" if self.telnet else "tcp", host, self.port)

    def __enter__(self):
        if not os.access(SER2NET, os.X_OK):
            raise RuntimeError("ser2net not found (Debian's package ser2net; .ci/run installs it)")
        self.dir = tempfile.mkdtemp(prefix="halvo-wine-ser2net-")
        config = os.path.join(self.dir, "ser2net.yaml")
        accepter = ("telnet(rfc2217),tcp" if self.telnet else "tcp")
        with open(config, "w") as f:
            f.write("%%YAML 1.1\n---\nconnection: &robot\n"
                    "    accepter: %s,%s,%d\n    enable: on\n    options:\n"
                    "      kickolduser: true\n      chardelay: false\n"
                    "    connector: serialdev,%s,115200e81,local\n"
                    % (accepter, self.host, self.port, self.device))
        self.process = subprocess.Popen(
            [SER2NET, "-n", "-u", "-c", config, "-P", config + ".pid"],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 10
        while not listening(self.port):
            if self.process.poll() is not None:
                raise RuntimeError("ser2net ended: " + self.process.stderr.read().decode())
            if time.monotonic() > deadline:
                raise RuntimeError("ser2net did not listen on %d in time" % self.port)
            time.sleep(0.01)
        return self

    def __exit__(self, *exc):
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(timeout=st.GUARD_S)
        self.process.stderr.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class NetworkLine(unittest.TestCase):
    """Both modes, IPv4 and IPv6: the calls whose bytes hold 0xFF (the ICS
    ID read, a counter set to 255), and adc_watch's thousand readings."""

    CASES = [
        (["ack"], "ok\n"),
        (["counter-set", "3", "255"], ""),
        (["counter", "3"], "255\n"),
        (["ics-id"], "6\n"),
        (["ics-stretch", "6"], "60\n"),
    ]

    def each_mode(self):
        for telnet in (False, True):
            for host in ("127.0.0.1", "::1"):
                yield telnet, host

    def test_each_call_through_each_mode(self):
        for telnet, host in self.each_mode():
            with Robot() as robot, Ser2net(robot.link, telnet, host) as server:
                for args, out in self.CASES:
                    with self.subTest(url=server.url(), args=args):
                        status, got, err = st.halvo(args, {"OSTRELIO_COM3": server.url()})
                        self.assertEqual((status, err), (0, ""))
                        if out:
                            self.assertEqual(got, out)

    def test_adc_watch_through_raw_tcp(self):
        with Robot() as robot, Ser2net(robot.link) as server:
            status, out, err = st.run("adc_watch.exe", [], {"OSTRELIO_COM3": server.url()})
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(len(out.splitlines()), 1000)


class NetworkFaults(unittest.TestCase):
    def test_refused_and_unknown_host_name_the_server_and_the_reason(self):
        port = free_port()
        cases = [
            ("tcp://127.0.0.1:%d" % port,
             "ostrelio: 127\\.0\\.0\\.1:%d: cannot connect: connection refused" % port),
            # Where no name service is reachable, the lookup's bound ends it.
            ("rfc2217://no-such-host.invalid:2000",
             "ostrelio: no-such-host.invalid:2000: cannot connect: (unknown host|"
             "no answer from the name service within 3000 ms)"),
        ]
        for url, note in cases:
            with self.subTest(url=url):
                status, out, err = st.halvo(["ack"], {"OSTRELIO_COM3": url})
                self.assertEqual((status, out), (1, ""))
                self.assertRegex(err, "(?m)^" + note + "$")

    def test_the_next_call_reconnects_after_ser2net_came_back(self):
        with Robot() as robot:
            server = Ser2net(robot.link)
            with server:
                self.assertEqual(st.halvo(["ack"], {"OSTRELIO_COM3": server.url()}), (0, "ok\n", ""))
            status, _, err = st.halvo(["ack"], {"OSTRELIO_COM3": server.url()})
            self.assertEqual(status, 1)
            self.assertIn("connection refused", err)
            with server:
                self.assertEqual(st.halvo(["ack"], {"OSTRELIO_COM3": server.url()}), (0, "ok\n", ""))


def main():
    if len(sys.argv) < 4 or sys.argv[1] in ("-h", "--help"):
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    st.PREFIX_LINK, st.BIN_DIR, st.HALVO_SIM = sys.argv[1:4]
    if not os.access(st.HALVO_SIM, os.X_OK):
        print("network_test: no halvo-sim at %s; build the default preset first" % st.HALVO_SIM,
              file=sys.stderr)
        return 2
    unittest.main(argv=[sys.argv[0]] + sys.argv[4:], verbosity=2)


if __name__ == "__main__":
    sys.exit(main())
