#!/usr/bin/env python3
"""The Win32 COM port path end to end, under wine.

halvo-sim runs natively and serves the simulated robot on a pseudo-terminal
linked as the wine prefix's dosdevices/comN, which is all COMn is to wine.
The Windows programs of the cross build (halvo.exe, adc_watch.exe) then
reach it through libhalvo4_COM3.dll, OstrelIO.dll and its Win32 COM
backend: CreateFile, GetCommState/SetCommState, ClearCommError, ReadFile
and WriteFile under COMMTIMEOUTS, PurgeComm.

Where wine differs from Windows, the case says so.

usage: serial_test.py PREFIX_LINK BIN_DIR HALVO_SIM [unittest options]
"""
import json
import os
import re
import signal
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
PREFIX_LINK = BIN_DIR = HALVO_SIM = None
GUARD_S = 30  # a run that takes longer hangs: the case fails, it does not wait on


def dosdevice(port):
    return os.path.join(os.path.realpath(PREFIX_LINK), "dosdevices", port.lower())


class Robot:
    """halvo-sim with the given options, serving on COM<number> while the
    with-block runs."""

    def __init__(self, number, *options):
        self.link = dosdevice("COM%d" % number)
        self.options = list(options)

    def __enter__(self):
        if os.path.lexists(self.link):
            os.remove(self.link)  # left by a run that was cut short
        self.process = subprocess.Popen(
            [HALVO_SIM] + self.options + ["--link", self.link],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 10
        while not os.path.lexists(self.link):
            if self.process.poll() is not None:
                raise RuntimeError("halvo-sim ended: " + self.process.stderr.read().decode())
            if time.monotonic() > deadline:
                raise RuntimeError("halvo-sim made no link in time")
            time.sleep(0.005)
        return self

    def __exit__(self, *exc):
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(timeout=GUARD_S)
        self.process.stderr.close()


def run(program, args, env=None):
    """The Windows program under wine (tests/wine/run); its CRLF line ends
    (the C runtime's text mode) come back as "\\n"."""
    full_env = {k: v for k, v in os.environ.items() if k not in ("OSTRELIO_COM3", "OSTRELIO_TRACE")}
    full_env.update(env or {})
    done = subprocess.run(
        [os.path.join(HERE, "run"), PREFIX_LINK, os.path.join(BIN_DIR, program)] + args,
        env=full_env, capture_output=True, timeout=GUARD_S)
    text = lambda b: b.decode().replace("\r\n", "\n")
    return done.returncode, text(done.stdout), text(done.stderr)


def halvo(args, env=None):
    return run("halvo.exe", args, env)


STAMPED = re.compile(r"^ *([0-9]+\.[0-9]{3}) ms  (.*)$")


def trace_events(stderr, test):
    """The events of an OSTRELIO_TRACE=- trace and, apart, the other lines
    of stderr (notes, the library's message). The trace names its format
    first; the stamps are checked (nine columns, three decimals, never going
    back, "open" at 0.000), and the pieces of one echo or one reply, which
    the trace shows as they came, are joined."""
    lines = stderr.splitlines()
    test.assertIn("ostrelio-trace 1", lines)
    events, messages, last = [], [], 0.0
    for line in lines:
        m = STAMPED.match(line)
        if not m:
            if line != "ostrelio-trace 1":
                messages.append(line)
            continue
        test.assertEqual(line.index(" ms"), 9, line)
        stamp = float(m.group(1))
        test.assertGreaterEqual(stamp, last, line)
        last = stamp
        event = m.group(2)
        if event.startswith("open  "):
            test.assertEqual(m.group(1), "0.000", line)
        kind = event[:6]
        if kind in ("echo  ", "recv  ") and events and events[-1].startswith(kind):
            events[-1] += event[5:]
            continue
        events.append(event)
    return events, messages


QUIET = re.compile(r"quiet  for [0-9]+\.[0-9]{3} ms")


OPENED = ["open  COM3", "config  115200 8E1", "config  115200 8E1"]  # speed, then format
ACK_EXCHANGE = ["flush rx", "flush tx", "send  04 fe 06 08", "echo  04 fe 06 08"]
OPTIONS_EXCHANGE = ["flush rx", "flush tx", "send  0a 00 20 00 00 00 00 00 02 2c",
                    "echo  0a 00 20 00 00 00 00 00 02 2c", "recv  05 00 4d 80 d2"]


class Calls(unittest.TestCase):
    """Both families over COM3, the port taken when OSTRELIO_COM3 is unset:
    each subcommand's exact output. One robot serves them all, in order, so
    a servo that was moved stays moved."""

    CASES = [
        (["ack"], "ok\n"),
        (["options"], "77\n128\n"),
        (["analog", "2"], "34\n"),
        (["servo-pos", "34"], "7500\n"),
        (["--trace", "pio-dir"],
         "send 10 bytes: a 0 20 0 0 0 38 0 2 64 \nrecv 5 bytes: 5 0 0 0 5 \n0\n"),
        (["raw", "5", "0a00200000000000022c"], "05 00 4d 80 d2\n"),
        (["--trace", "ics-hold", "6"], "send 3 bytes: 86 7f 7f \nrecv 3 bytes: 6 3a 4c \n7500\n"),
        (["ics-pos", "6", "8000"], "7500\n"),  # where it was as it takes the command
        (["ics-stretch", "6"], "60\n"),
        (["ics-id"], "6\n"),
    ]

    def test_each_call_gives_the_robots_answer(self):
        with Robot(3):
            for args, out in self.CASES:
                with self.subTest(args=args):
                    self.assertEqual(halvo(args), (0, out, ""))

    def test_adc_watch_reads_a_thousand_values(self):
        with Robot(3):
            status, out, err = run("adc_watch.exe", [])
        self.assertEqual((status, err), (0, ""))
        lines = out.splitlines()
        self.assertEqual(len(lines), 1000)
        for line in lines:
            m = re.fullmatch(r"Analog value of AD1: ([0-9]+)", line)
            self.assertTrue(m, line)
            self.assertTrue(212 <= int(m.group(1)) <= 813, line)  # the model's swing
        self.assertTrue(out.endswith("\n"))


class PortNames(unittest.TestCase):
    """COM10 and above open only through \\\\.\\, which the backend adds."""

    def test_every_form_of_the_name_opens_the_port(self):
        forms = [({"OSTRELIO_COM3": "COM12"}, []), ({"OSTRELIO_COM3": "\\\\.\\COM12"}, []),
                 ({"OSTRELIO_COM3": "com12"}, []), ({}, ["--port", "COM12"])]
        with Robot(12):
            for env, port in forms:
                with self.subTest(env=env, port=port):
                    self.assertEqual(halvo(port + ["ack"], env), (0, "ok\n", ""))


class Trace(unittest.TestCase):
    def test_the_spy_shows_every_exchange_of_an_open_and_an_ack(self):
        with Robot(3):
            status, out, err = halvo(["ack"], {"OSTRELIO_TRACE": "-"})
        self.assertEqual((status, out), (0, "ok\n"))
        reply = ["recv  04 fe 06 08"]
        self.assertEqual(trace_events(err, self), (OPENED + ACK_EXCHANGE + reply +
                         OPTIONS_EXCHANGE + ACK_EXCHANGE + reply + ["close"], []))


class Ports(unittest.TestCase):
    """halvo ports and halvo doctor over libhalvo4_diag's Windows code: the
    COM names of QueryDosDevice, the probe and the doctor through the Win32
    port. Wine knows no Plug and Play serial ports, so no USB identity is
    listed (on Windows SetupAPI gives it), and it lets a second program open
    a COM port another one has open, so a port in use cannot be shown here
    (on Windows the exclusive open is refused and the port is reported in
    use)."""

    def test_the_listing_shows_the_ports_wine_reports(self):
        # Wine lists the COM links of its prefix as they were when it started:
        # com1, its link to /dev/ttyS0, as \\Device\\Serial0. A link made
        # later (the robots below) opens, but is not listed; on Windows every
        # port is.
        status, out, err = halvo(["ports", "--json"])
        self.assertEqual((status, err), (0, ""))
        listing = json.loads(out)
        self.assertEqual(listing["version"], 1)
        ports = {p["device"]: p for p in listing["ports"]}
        self.assertEqual(list(ports), ["COM1"])
        self.assertEqual(ports["COM1"]["kind"], "uart")
        self.assertEqual(ports["COM1"]["description"], "\\Device\\Serial0")
        self.assertIsNone(ports["COM1"]["vid"])

    def test_the_probe_marks_the_robot_that_answers_and_the_silent_one(self):
        with Robot(5), Robot(6, "--silent"):
            status, out, err = halvo(["ports", "--probe", "COM5", "COM6"])
        # A silent port gets the board layer's note naming it; nothing else
        # may come on stderr.
        notes = [line for line in err.splitlines() if not line.startswith("ostrelio: COM")]
        self.assertEqual((status, notes), (0, []), err)
        lines = {line.split()[0]: line for line in out.splitlines()}
        self.assertTrue(lines["COM5"].endswith("-> answered: controller, options word 0x4d80"), out)
        self.assertTrue(lines["COM6"].endswith("-> silent: no acknowledge within 50 ms"), out)

    def test_the_doctor_finds_the_controller_and_the_servos(self):
        # Wine reads the DCB back from the Unix port's termios, and a pty
        # carries no parity bit: the read-back shows no parity, so the
        # settings check fails here (on Windows a COM port keeps it).
        with Robot(5, "--servos=1,6"):
            status, out, err = halvo(["doctor", "COM5"])
        self.assertEqual((status, err), (1, ""), out)
        self.assertIn("  ok    holder      no other process holds it\n", out)
        self.assertIn("  FAIL  settings    the driver did not keep even parity, parity checking\n",
                      out)
        self.assertIn("  ok    echo        every byte sent came back\n", out)
        self.assertIn("  ok    controller  acknowledged; options word 0x4d80\n", out)
        self.assertIn("  ok    servos      ICS servos answering: 1 6\n", out)

    def test_the_doctor_names_the_ports_there_are_when_the_port_is_missing(self):
        status, out, err = halvo(["doctor", "COM77"])
        self.assertEqual((status, err), (1, ""))
        self.assertIn("  FAIL  exists      COM77 does not exist\n"
                      "                    fix: the serial ports here: COM1 ", out)


class Faults(unittest.TestCase):
    def test_a_silent_robot_fails_the_open_when_the_reply_wait_runs_out(self):
        with Robot(3, "--silent"):
            status, out, err = halvo(["ack"], {"OSTRELIO_TRACE": "-"})
        self.assertEqual((status, out), (1, ""))
        events, messages = trace_events(err, self)
        self.assertEqual(events[:7], OPENED + ACK_EXCHANGE)
        self.assertRegex(events[7], QUIET)
        self.assertEqual(events[8:], ["close"])
        self.assertEqual(messages, ["Invalid ACK byte from robot."])

    def test_a_hang_up_mid_exchange_fails_at_once_as_a_lost_line(self):
        # The robot echoes the open's acknowledge, then hangs up while the
        # library polls for the reply. Under wine the 1 ms reads then end
        # with no byte and no error, and the next look at the port
        # (ClearCommError) fails with ERROR_NOT_READY, whose text wine
        # gives as "Not ready." (Windows: "The device is not ready."); on
        # Windows a removed USB adapter fails the read itself.
        with Robot(3, "--silent", "--hangup=1"):
            status, out, err = halvo(["ack"], {"OSTRELIO_TRACE": "-"})
        self.assertEqual((status, out), (1, ""))
        events, messages = trace_events(err, self)
        self.assertEqual(events[:7], OPENED + ACK_EXCHANGE)
        self.assertRegex(events[7], QUIET)  # the polls until the line went
        self.assertEqual(events[8:], ["lost", "close"])
        self.assertEqual(messages, ["ostrelio: COM3: line gone: Not ready.",
                                    "ERROR: halvo_read_timeout: Read from COM3 failed."])

    def test_a_line_that_carries_nothing_back_is_noted_with_its_port(self):
        with Robot(3, "--silent", "--no-echo"):
            for attempt in range(2):
                with self.subTest(attempt=attempt):
                    self.assertEqual(halvo(["ack"]), (1, "", "ostrelio: COM3: no echo within 100 ms\n"
                                                      "ERROR: halvo_write: Clear loopback failed.\n"))

    def test_a_robot_killed_mid_run_leaves_a_note_naming_the_port(self):
        # Depending on where the kill falls, wine's port fails its next
        # look (the line gone) or its reads just end with nothing (the echo
        # missing); either way the note names COM3 and what happened.
        for attempt in range(3):
            with self.subTest(attempt=attempt), Robot(3, "--pace") as robot:
                program = subprocess.Popen(
                    [os.path.join(HERE, "run"), PREFIX_LINK, os.path.join(BIN_DIR, "adc_watch.exe")],
                    stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                first = program.stdout.readline()
                self.assertTrue(first.startswith(b"Analog value of AD1: "), first)
                time.sleep(0.2 * attempt)
                robot.process.kill()
                out, err = program.communicate(timeout=GUARD_S)
                lines = out.decode().replace("\r\n", "\n").splitlines()
                self.assertEqual(program.returncode, 255)
                self.assertRegex(lines[-1], r"^ERROR: halvo_[a-z_]+: ")
                self.assertRegex(err.decode().replace("\r\n", "\n"),
                                 r"^ostrelio: COM3: (line gone: .+|no echo within 100 ms|"
                                 r"nothing received within 100 ms)\n$")

    def test_a_missing_port_is_named_with_the_ports_there_are(self):
        # FormatMessage's text for ERROR_FILE_NOT_FOUND is wine's here;
        # Windows says "The system cannot find the file specified." Wine
        # lists only the ports its prefix had when it started (COM1 when
        # the machine has /dev/ttyS0), not dosdevices links made later.
        status, out, err = halvo(["ack"], {"OSTRELIO_COM3": "COM9"})
        self.assertEqual((status, out), (1, ""))
        lines = err.splitlines()
        self.assertEqual(len(lines), 3, err)
        self.assertEqual(lines[0], "ostrelio: COM9: no such port: File not found.")
        self.assertRegex(lines[1], r"^ostrelio: (COM ports here: COM[0-9]+( COM[0-9]+)* "
                                   r"\(choose one with OSTRELIO_COM3\)|this machine has no COM "
                                   r"ports)$")
        self.assertEqual(lines[2], "ERROR: halvo_init_custom: Initial COM3 failed.")

    def test_a_device_that_is_no_serial_port_is_refused(self):
        # GetCommState fails on it; the text is wine's ("Invalid handle.";
        # Windows: "Incorrect function.").
        status, out, err = halvo(["ack"], {"OSTRELIO_COM3": "NUL"})
        self.assertEqual((status, out), (1, ""))
        self.assertRegex(err, r"^ostrelio: NUL: not a serial port: [^\n]+\n"
                              r"ERROR: halvo_init_custom: Initial COM3 failed\.\n$")

    @unittest.skip("wine lets a second program open a COM port mapped to a pty; Windows refuses "
                   "it (CreateFile without sharing: ERROR_ACCESS_DENIED, noted as 'in use by "
                   "another process'). The exclusive open is tested on Linux, tests/ostrelio.")
    def test_a_port_held_by_another_program_is_refused(self):
        pass


def main():
    global PREFIX_LINK, BIN_DIR, HALVO_SIM
    if len(sys.argv) < 4 or sys.argv[1] in ("-h", "--help"):
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    PREFIX_LINK, BIN_DIR, HALVO_SIM = sys.argv[1:4]
    if not os.access(HALVO_SIM, os.X_OK):
        print("serial_test: no halvo-sim at %s; it is a POSIX program: build the default "
              "preset first (cmake --workflow --preset default)" % HALVO_SIM, file=sys.stderr)
        return 2
    unittest.main(argv=[sys.argv[0]] + sys.argv[4:], verbosity=2)


if __name__ == "__main__":
    sys.exit(main())
