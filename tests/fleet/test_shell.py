"""halvo fleet from the shell, the bridge's command line, and fifty bridges on one broker."""

import os
import subprocess

import pytest

from fleet_rig import Bridge, Broker, Client, OPERATOR, run_halvo, wait_online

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


def test_a_password_file_the_bridge_cannot_read_is_named(tmp_path):
    """As an unprivileged user (root reads any file): the file named, and nothing sent."""
    secret = tmp_path / "secret"
    secret.write_text("pw\n")
    os.chmod(secret, 0o600)
    os.chmod(tmp_path, 0o755)
    from fleet_rig import BRIDGE
    done = subprocess.run(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                           BRIDGE, "--broker", "mqtt://127.0.0.1:1", "--robot", "a", "--user", "a",
                           "--password-file", str(secret)],
                          capture_output=True, text=True, timeout=10)
    assert done.returncode == 2, done.stderr
    assert done.stderr == "halvo-bridge: cannot read the password file %s\n" % secret
