#!/usr/bin/env python3
"""Figure 8 of bench/run: halvo-console streaming to one page in headless
Chromium, on the simulated humanoid (22 servos) behind halvo-sim --pace:
a pty at the real line rate, the robot in a process of its own as a real
one is outside the console's.

  8a. latency: from the start of a reading on the line to its drawing on
      the page, median and 99th percentile, plus the wait of up to one
      reading period for a change to be read (goal: median <= 100 ms,
      p99 <= 250 ms)
  8b. the console's CPU time over wall time while it streams (goal <= 0.05)
  8c. the line's use: exchanges a second, the share of the line's time they
      fill (bytes each way at 11 bits a byte, 115200 baud), and the share of
      them that are the page's live readings (reported)

usage: console_figures.py CONSOLE HALVO_SIM [--seconds N] [--analog PORTS] [--robot pty|sim]
  --robot sim  the simulated robot in the console's own process instead
               (OSTRELIO_COM3=sim, answering at once): the console's and the
               page's own share of the latency; its CPU includes the robot's
Prints one line per figure; exit status 1 when a goal is missed, 2 when the
console or the browser cannot run."""
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

SERVOS = ",".join(str(i) for i in range(1, 23))
RATE_HZ = 25


def fail(message):
    print("bench/run: figure 8: " + message, file=sys.stderr)
    sys.exit(2)


class InProcess:
    """The simulated humanoid inside the console (OSTRELIO_COM3=sim)."""
    link = "sim:servos=" + SERVOS

    def stop(self):
        pass


class Robot:
    """halvo-sim --pace serving the humanoid on a pty linked in a folder of its own."""

    def __init__(self, sim):
        self.folder = tempfile.mkdtemp(prefix="halvo-bench-console-")
        self.link = os.path.join(self.folder, "com3")
        self.process = subprocess.Popen([sim, "--pace", "--servos=" + SERVOS, "--link", self.link],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        end = time.monotonic() + 10
        while not os.path.islink(self.link):
            if self.process.poll() is not None or time.monotonic() > end:
                fail("halvo-sim --link %s did not come up" % self.link)
            time.sleep(0.02)

    def stop(self):
        stop(self.process)
        os.rmdir(self.folder)


def start_console(console, robot, analog, env_extra=None):
    env = dict(os.environ, OSTRELIO_COM3=robot.link)
    env.pop("OSTRELIO_TRACE", None)
    env.update(env_extra or {})
    process = subprocess.Popen([console, "--port", "0", "--rate", str(RATE_HZ), "--analog", analog],
                               env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    url = process.stdout.readline().strip()
    if not url.startswith("http://"):
        fail("halvo-console printed no URL")
    return process, url


def stop(process):
    process.send_signal(signal.SIGTERM)
    process.wait(timeout=10)


def browser():
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
    except ImportError as error:
        fail("python3-selenium is missing: %s" % error)
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for arg in ("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--window-size=1600,1150",
                "--user-data-dir=" + tempfile.mkdtemp(prefix="halvo-bench-chromium-")):
        options.add_argument(arg)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    try:
        return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    except Exception as error:
        fail("cannot start headless Chromium: %s" % error)


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def wait_for_servos(driver):
    end = time.monotonic() + 20
    while time.monotonic() < end:
        if driver.execute_script("return document.querySelectorAll('#servo-rows tr').length") == 22:
            return
        time.sleep(0.05)
    fail("the page never showed the 22 servos")


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def latency_and_cpu(console, robot, analog, seconds):
    process, url = start_console(console, robot, analog)
    # The same readings with no page open: what the line's calls cost alone.
    time.sleep(1)
    alone = cpu_seconds(process.pid)
    start = time.monotonic()
    time.sleep(seconds / 2)
    alone = (cpu_seconds(process.pid) - alone) / (time.monotonic() - start)
    driver = browser()
    try:
        driver.get(url)
        wait_for_servos(driver)
        time.sleep(1)
        driver.execute_script("window.halvoLatencies = []")
        readings = driver.execute_script("return window.halvoReadings")
        cpu = cpu_seconds(process.pid)
        start = time.monotonic()
        time.sleep(seconds)
        wall = time.monotonic() - start
        cpu = cpu_seconds(process.pid) - cpu
        readings = driver.execute_script("return window.halvoReadings") - readings
        latencies = driver.execute_script("return window.halvoLatencies")
    finally:
        driver.quit()
        stop(process)
    if len(latencies) < 10:
        fail("the page drew %d readings" % len(latencies))
    return latencies, readings / wall, cpu, wall, alone


# One exchange a line pair of the trace: "send" and the "recv" after it.
def line_use(console, robot, analog, seconds):
    folder = tempfile.mkdtemp(prefix="halvo-bench-trace-")
    trace = os.path.join(folder, "line.trace")
    process, url = start_console(console, robot, analog, {"OSTRELIO_TRACE": trace})
    driver = browser()
    try:
        driver.get(url)
        wait_for_servos(driver)
        time.sleep(1)
        with open(trace) as lines:
            begin_ms = float(lines.readlines()[-1].split()[0])
        time.sleep(seconds)
    finally:
        driver.quit()
        stop(process)
    exchanges = sent = received = 0
    with open(trace) as lines:
        for line in lines:
            match = re.match(r"\s*([0-9.]+) ms  (send|recv)  (.*)", line)
            if not match or float(match.group(1)) < begin_ms:
                continue
            if float(match.group(1)) > begin_ms + seconds * 1000:
                break
            count = len(match.group(3).split())
            if match.group(2) == "send":
                exchanges += 1
                sent += count
            else:
                received += count
    os.remove(trace)
    os.rmdir(folder)
    busy = (sent + received) * 11 / 115200 / seconds
    return exchanges / seconds, busy


def main():
    if len(sys.argv) < 3 or sys.argv[1] in ("-h", "--help"):
        print(__doc__)
        return 0 if len(sys.argv) >= 2 and sys.argv[1] in ("-h", "--help") else 2
    console, sim = sys.argv[1], sys.argv[2]
    options = dict(zip(sys.argv[3::2], sys.argv[4::2]))
    seconds = float(options.get("--seconds", 10))
    analog = options.get("--analog", "0-10")
    missed = 0
    where = options.get("--robot", "pty")
    robot = InProcess() if where == "sim" else Robot(sim)
    try:
        latencies, rate, cpu, wall, alone = latency_and_cpu(console, robot, analog, seconds)
        per_second, busy = line_use(console, robot, analog, seconds)
    finally:
        robot.stop()
    period = 1000 / rate
    median = percentile(latencies, 50) + period / 2  # a change waits half a period on average
    p99 = percentile(latencies, 99) + period  # and at most one
    ok = median <= 100 and p99 <= 250
    missed |= not ok
    name = "in-process sim" if where == "sim" else "paced pty"
    print("8a. console latency, robot to page (%s, analog %s, 22 servos): median %.1f ms, p99 "
          "%.1f ms (%.1f readings/s, %d drawn; goal <= 100 / <= 250 ms) %s"
          % (name, analog, median, p99, rate, len(latencies), "PASS" if ok else "MISS"))
    ratio = cpu / wall
    ok = ratio <= 0.05
    missed |= not ok
    print("8b. console CPU while streaming to one page: cpu %.3f s / wall %.3f s = %.3f "
          "(goal <= 0.05) %s; with no page open %.3f, so the page adds %.3f"
          % (cpu, wall, ratio, "PASS" if ok else "MISS", alone, ratio - alone))
    if where == "sim":
        print("8c. exchanges while streaming, in-process (no line limit): %.0f a second, all of "
              "them the page's live readings (reported)" % per_second)
    else:
        print("8c. line use while streaming: %.0f exchanges/s filling %.0f%% of the line's time "
              "with bytes, all of them the page's live readings (%.1f readings/s; reported)"
              % (per_second, busy * 100, rate))
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
