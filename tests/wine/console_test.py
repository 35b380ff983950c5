#!/usr/bin/env python3
"""The Windows programs on a console, under wine.

An unbuffered stdout reaches a console one character at a time, and each
write costs a round trip to wine's console (conhost): adc_watch took 15 to
40 s on a terminal against 3 s to a file. The programs buffer stdout and
flush it once a line, so each line is one write and still shows at once.

The console here is wine's on a pseudo-terminal, as in a terminal window.
Wine's console hides the cursor for each write it shows (ESC [?25l), which
is what the cases count; a wine that shows none fails the case, since it
could then tell nothing. On Windows the same writes go to the console
window.

usage: console_test.py PREFIX_LINK BIN_DIR [unittest options]
"""
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
PREFIX_LINK = BIN_DIR = None
GUARD_S = 60
WRITE_SHOWN = b"\x1b[?25l"


def on_console(program, args, env):
    """The program under wine with stdin and stdout on a pseudo-terminal:
    its status, what the terminal received and its stderr."""
    master, slave = os.openpty()
    full_env = {k: v for k, v in os.environ.items() if k not in ("OSTRELIO_COM3", "OSTRELIO_TRACE")}
    full_env.update(env)
    process = subprocess.Popen(
        [os.path.join(HERE, "run"), PREFIX_LINK, os.path.join(BIN_DIR, program)] + args,
        stdin=slave, stdout=slave, stderr=subprocess.PIPE, env=full_env)
    os.close(slave)
    shown = b""
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:  # EIO: the last writer closed the terminal
            break
        if not chunk:
            break
        shown += chunk
    os.close(master)
    err = process.stderr.read()
    process.stderr.close()
    return process.wait(timeout=GUARD_S), shown, err.decode()


class OneWriteALine(unittest.TestCase):
    def check(self, program, args, env, lines):
        status, shown, err = on_console(program, args, env)
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(shown.count(b"\n"), lines, shown[:100])
        writes = shown.count(WRITE_SHOWN)
        self.assertGreater(writes, 0, "wine's console showed no writes to count")
        self.assertLessEqual(writes, lines + 1, "%d writes for %d lines" % (writes, lines))

    def test_a_demo_writes_each_reading_at_once_in_one_write(self):
        self.check("adc_watch.exe", [], {"OSTRELIO_COM3": "sim"}, 1000)

    def test_halvo_writes_its_lines_and_the_trace_a_line_at_a_time(self):
        self.check("halvo.exe", ["--trace", "ack"], {"OSTRELIO_COM3": "sim"}, 3)

    def test_halvo_help_comes_in_a_few_writes(self):
        status, shown, err = on_console("halvo.exe", ["--help"], {})
        self.assertEqual((status, err), (0, ""))
        writes, lines = shown.count(WRITE_SHOWN), shown.count(b"\n")
        self.assertGreater(lines, 40)
        self.assertLessEqual(writes, lines, "%d writes for %d lines" % (writes, lines))


def main():
    global PREFIX_LINK, BIN_DIR
    if len(sys.argv) < 3 or sys.argv[1] in ("-h", "--help"):
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    PREFIX_LINK, BIN_DIR = sys.argv[1:3]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)


if __name__ == "__main__":
    sys.exit(main())
