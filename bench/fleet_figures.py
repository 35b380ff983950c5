#!/usr/bin/env python3
"""Figure 13 of bench/run: robots on a Mosquitto broker, each a halvo-bridge
on an in-process simulated robot, the broker with the fleet's password file
and ACL (the tests' own rig, tests/fleet/fleet_rig.py), all on loopback.

  13a. a command's latency, from its publication by an MQTT client (paho,
       one connection, as mosquitto_pub would send it) to the first byte on
       the robot's line (the reply's started_ms, taken on the line thread
       just before the command's first call), median and 99th percentile,
       for 1, 10 and 50 robots on one broker (goal: p99 <= 20 ms, and the
       p99 for 50 within 1.5x the p99 for 1)
  13b. `halvo fleet play 1 --all` on 50 robots: the spread between the
       first and the last robot's first byte, median of 5 runs (goal <= 50 ms)
  13c. telemetry at 25 Hz from 50 robots for 10 s: the broker's CPU per
       robot and each bridge's (mean and most), in cores, and the readings
       lost (seq gaps) (goals: a bridge <= 0.02 core, none lost)

usage: fleet_figures.py HALVO_BRIDGE HALVO [--samples N]
Prints one line per figure; exit status 1 when a goal is missed, 2 when the
broker or a bridge cannot run."""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fleet"))
import fleet_rig  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")


def fail(message):
    print("bench/run: figure 13: " + message, file=sys.stderr)
    sys.exit(2)


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(share * (len(ordered) - 1))))]


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime, stime


class Fleet:
    def __init__(self, count, telemetry=0):
        self.names = ["r%02d" % i for i in range(count)]
        self.folder = tempfile.mkdtemp(prefix="halvo-bench-fleet-")
        try:
            self.broker = fleet_rig.Broker(self.names, folder=self.folder)
        except RuntimeError as error:
            fail(str(error))
        self.operator = fleet_rig.Client(self.broker)
        self.bridges = [fleet_rig.Bridge(self.broker, name, telemetry=telemetry)
                        for name in self.names]
        try:
            fleet_rig.wait_online(self.operator, self.names, timeout=60)
        except AssertionError as error:
            self.stop()
            fail("the bridges did not come up: %s" % error)

    def stop(self):
        for bridge in self.bridges:
            bridge.stop()
        self.operator.close()
        self.broker.stop()
        subprocess.run(["rm", "-rf", self.folder], check=False)


def latency(count, samples):
    fleet = Fleet(count)
    try:
        waits = []
        for i in range(samples):
            name = fleet.names[i % count]
            sent = fleet_rig.now_ms()
            request = fleet.operator.command(name, "hold", {"servo": 6}, request="lat%05d" % i)
            reply = fleet.operator.reply(name, request)
            if not reply.get("ok"):
                fail("a hold was refused: %s" % reply)
            waits.append(reply["result"]["started_ms"] - sent)
            time.sleep(0.005)
        return statistics.median(waits), percentile(waits, 0.99)
    finally:
        fleet.stop()


def spread(fleet, halvo, runs=5):
    login = os.path.join(fleet.folder, "operator-password")
    with open(login, "w") as out:
        out.write(fleet_rig.OPERATOR[1] + "\n")
    spreads = []
    for _ in range(runs):
        before = {topic for topic in fleet.operator.messages if "/reply/" in topic}
        done = subprocess.run([halvo, "fleet", "play", "1", "--all", "--wait", "10000",
                               "--broker", fleet.broker.url(), "--user", fleet_rig.OPERATOR[0],
                               "--password-file", login], capture_output=True, text=True)
        if done.returncode != 0:
            fail("halvo fleet play --all failed: " + done.stdout + done.stderr)
        time.sleep(0.3)
        with fleet.operator.lock:
            started = [payload for topic, got in fleet.operator.messages.items()
                       if "/reply/fleet-" in topic and topic not in before
                       for _, payload, _ in got]
        times = [json.loads(p)["result"]["started_ms"] for p in started]
        if len(times) != len(fleet.names):
            fail("%d of %d robots answered the play" % (len(times), len(fleet.names)))
        spreads.append(max(times) - min(times))
        time.sleep(0.6)  # the stored motion's end
    return statistics.median(spreads)


def telemetry(seconds=10.0):
    fleet = Fleet(50, telemetry=25)
    try:
        time.sleep(1.0)
        with fleet.operator.lock:
            fleet.operator.messages.clear()
        pids = [bridge.process.pid for bridge in fleet.bridges]
        start = time.monotonic()
        broker0 = cpu_seconds(fleet.broker.process.pid)
        bridges0 = [cpu_seconds(pid) for pid in pids]
        time.sleep(seconds)
        wall = time.monotonic() - start
        broker_cores = (cpu_seconds(fleet.broker.process.pid) - broker0) / wall
        bridge_cores = [(cpu_seconds(pid) - before) / wall for pid, before in zip(pids, bridges0)]
        time.sleep(0.5)  # the last readings in flight
        lost = received = 0
        for name in fleet.names:
            seqs = [t["seq"] for t in fleet.operator.payloads("halvo/%s/telemetry" % name)]
            if not seqs:
                lost += int(25 * seconds)
                continue
            received += len(seqs)
            lost += (max(seqs) - min(seqs) + 1) - len(set(seqs))
        return broker_cores / 50, statistics.mean(bridge_cores), max(bridge_cores), lost, received
    finally:
        fleet.stop()


def main():
    args = sys.argv[1:]
    if len(args) < 2 or args[0] in ("-h", "--help"):
        print(__doc__)
        sys.exit(0 if args and args[0] in ("-h", "--help") else 2)
    fleet_rig.BRIDGE, halvo = args[0], args[1]
    samples = int(args[3]) if len(args) > 3 and args[2] == "--samples" else 300
    missed = False

    found = {}
    for count in (1, 10, 50):
        found[count] = latency(count, samples)
    flat = found[max(found)][1] / found[min(found)][1]
    ok = all(p99 <= 20 for _, p99 in found.values()) and flat <= 1.5
    missed |= not ok
    print("13a. command latency, publish to the line's first byte: " +
          ", ".join("%d robots median %.2f ms p99 %.2f ms" % (n, m, p) for n, (m, p) in found.items()) +
          "; p99 50/1 = %.2f (goal p99 <= 20 ms, flat within 1.5x) %s" % (flat, "PASS" if ok else "MISS"))

    fleet = Fleet(50)
    try:
        value = spread(fleet, halvo)
    finally:
        fleet.stop()
    ok = value <= 50
    missed |= not ok
    print("13b. halvo fleet play --all on 50 robots: first to last robot's first byte %.1f ms "
          "(median of 5; goal <= 50 ms) %s" % (value, "PASS" if ok else "MISS"))

    broker_each, mean, most, lost, received = telemetry()
    ok = most <= 0.02 and lost == 0
    missed |= not ok
    print("13c. telemetry 25 Hz from 50 robots, 10 s: broker %.4f core a robot, a bridge %.4f core "
          "(most %.4f), %d of %d readings lost (goal: a bridge <= 0.02, none lost) %s" % (
              broker_each, mean, most, lost, received + lost, "PASS" if ok else "MISS"))
    sys.exit(1 if missed else 0)


if __name__ == "__main__":
    main()
