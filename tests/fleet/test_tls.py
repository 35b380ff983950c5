"""The bridge over mqtts://: the broker's certificate checked against the CA
it is given, and a client certificate as the robot's login (its common name
is the robot's user, under the same ACL)."""

import os
import subprocess
import time

import pytest

from fleet_rig import BRIDGE, Broker, Client, free_port, robot_password

CURVE = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]


def openssl(*args, cwd):
    done = subprocess.run(["openssl"] + list(args), cwd=cwd, capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError("openssl %s failed: %s" % (args[0], done.stderr))


def make_certificates(folder):
    """A CA of the test's own, the broker's certificate for 127.0.0.1, and
    one for robot a; a second CA that signed none of them."""
    for ca in ("ca", "other-ca"):
        openssl("req", "-x509", *CURVE, "-keyout", ca + ".key", "-out", ca + ".crt", "-days", "2",
                "-subj", "/CN=" + ca, cwd=folder)
    for name, extension in (("broker", "subjectAltName=IP:127.0.0.1"),
                            ("a", "extendedKeyUsage=clientAuth")):
        openssl("req", *CURVE, "-keyout", name + ".key", "-out", name + ".csr", "-subj",
                "/CN=" + ("127.0.0.1" if name == "broker" else name), cwd=folder)
        with open(os.path.join(folder, name + ".ext"), "w") as out:
            out.write(extension + "\n")
        openssl("x509", "-req", "-in", name + ".csr", "-CA", "ca.crt", "-CAkey", "ca.key",
                "-CAcreateserial", "-out", name + ".crt", "-days", "2", "-extfile", name + ".ext",
                cwd=folder)


def start_tls_broker(folder, client_certificates):
    """The broker with a TLS listener beside its plain one: robots log in
    with their certificates, or with their passwords (the password file
    and ACL of the plain one)."""
    make_certificates(folder)
    port = free_port()
    extra = ("listener %d 127.0.0.1\ncafile %s/ca.crt\ncertfile %s/broker.crt\nkeyfile %s/broker.key\n"
             % (port, folder, folder, folder))
    if client_certificates:
        extra += "require_certificate true\nuse_identity_as_username true\n"
    broker = Broker(["a"], folder=folder, extra=extra)
    broker.tls_port = port
    return broker


@pytest.fixture
def tls_broker(tmp_path):
    broker = start_tls_broker(str(tmp_path), client_certificates=True)
    yield broker
    broker.stop()


@pytest.fixture
def tls_password_broker(tmp_path):
    broker = start_tls_broker(str(tmp_path), client_certificates=False)
    yield broker
    broker.stop()


def start_bridge(broker, *options):
    err = open(os.path.join(broker.folder, "tls-bridge.err"), "wb")
    process = subprocess.Popen([BRIDGE, "--broker", "mqtts://127.0.0.1:%d" % broker.tls_port,
                                "--robot", "a", "--port", "sim", "--telemetry", "0"] + list(options),
                               stdout=subprocess.DEVNULL, stderr=err)
    return process, err


@pytest.mark.parametrize("ca,online", [("ca", True), ("other-ca", False)])
def test_a_robot_logs_in_with_its_certificate(tls_broker, ca, online):
    operator = Client(tls_broker, subscribe=("halvo/a/status",))
    folder = tls_broker.folder
    process, err = start_bridge(tls_broker, "--cafile", os.path.join(folder, ca + ".crt"),
                                "--cert", os.path.join(folder, "a.crt"),
                                "--key", os.path.join(folder, "a.key"))
    try:
        if online:
            status = operator.wait_for("halvo/a/status", lambda s: s["online"])
            assert status["robot"] == "a"
        else:
            # A broker whose certificate this CA did not sign is not talked
            # to, and that is a setting to fix: said, and the bridge ends.
            assert process.wait(10) == 1
            time.sleep(0.3)
            assert not operator.payloads("halvo/a/status")
    finally:
        if process.poll() is None:
            process.terminate()
            assert process.wait(10) == 0
        err.close()
        operator.close()
    with open(err.name) as said:
        text = said.read()
    if not online:
        assert ("the TLS handshake with mqtts://127.0.0.1:%d failed: is the broker's certificate "
                "signed by the CA given (%s/other-ca.crt) and made out to 127.0.0.1?"
                % (tls_broker.tls_port, tls_broker.folder)) in text, text


@pytest.mark.parametrize("password,online", [(robot_password("a"), True), ("not-a-secret", False)])
def test_a_robot_logs_in_with_its_password_over_tls(tls_password_broker, password, online):
    broker = tls_password_broker
    operator = Client(broker, subscribe=("halvo/a/status",))
    password_file = os.path.join(broker.folder, "tls-password-a")
    with open(password_file, "w") as out:
        out.write(password + "\n")
    os.chmod(password_file, 0o600)
    process, err = start_bridge(broker, "--cafile", os.path.join(broker.folder, "ca.crt"),
                                "--user", "a", "--password-file", password_file)
    try:
        if online:
            status = operator.wait_for("halvo/a/status", lambda s: s["online"])
            assert status["robot"] == "a"
        else:
            # Refused at every try (the broker's file may be mended and
            # reloaded): the bridge goes on trying, and never shows online.
            time.sleep(2.5)
            assert process.poll() is None
            assert not operator.payloads("halvo/a/status")
    finally:
        process.terminate()
        assert process.wait(10) == 0
        err.close()
        operator.close()
    with open(err.name) as said:
        text = said.read()
    assert password not in text
    if not online:
        # Each try says why, and none claims a broker that was never had.
        refused = "halvo-bridge: a: the broker refused the connection: Not authorized\n"
        assert text.count(refused) >= 2 and text.replace(refused, "") == "", text


def test_a_certificate_needs_mqtts():
    done = subprocess.run([BRIDGE, "--broker", "mqtt://127.0.0.1:1", "--robot", "a",
                           "--cert", "a.crt", "--key", "a.key"], capture_output=True, text=True)
    assert done.returncode == 2 and "certificates need an mqtts:// broker" in done.stderr
