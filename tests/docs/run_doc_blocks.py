#!/usr/bin/env python3
"""Runs the shell blocks of one Markdown page verbatim, as a new user would.

The page's blocks run in order, in a folder of their own that looks like
the source tree (each top-level entry linked, build/default the build under
test), with HOME there too, so that what they write stays there. Exported
variables carry from one block to the next, as in one terminal. The rules,
also in docs/testing.md:

  ```sh            run; the block must end with status 0
  ``` with "$ "    a terminal session: each "$ " line is run on a terminal
                   (a pseudo-terminal) and what it prints must be the lines
                   after it; "..." stands for any further lines (and stops
                   the program once the lines before it are seen)
  other blocks     not run (output samples, C, CMake, Windows commands)

and, on the line just before a block's opening fence:

  <!-- doc-test: skip REASON -->         not run (hardware, whole builds)
  <!-- doc-test: any output REASON -->   run, what it prints is not compared
  <!-- doc-test: file PATH -->           the block is written to PATH

usage: run_doc_blocks.py SOURCE_DIR BUILD_DIR PAGE.md
"""
import os
import pty
import re
import select
import shlex
import signal
import subprocess
import sys
import tempfile
import time

COMMAND_S = 40  # a block or command that runs longer hangs
MARK = re.compile(r"^<!-- doc-test: (skip|any output|file)\s*(.*?)\s*-->$")
FENCE = re.compile(r"^```(\S*)\s*$")
# Commands that configure, build or test the tree under test: run from a
# page they would rebuild it while its tests run, so such a block must be
# marked skip (the suite itself does what they do).
REBUILDS = re.compile(r"(^|[\s;&|(])(\./check|\.ci/run|cmake --(preset|workflow|build --preset)|"
                      r"ctest --preset)\b")


class Block:
    def __init__(self, line, lang, mark, argument, text):
        self.line, self.lang, self.mark, self.argument, self.text = line, lang, mark, argument, text


def blocks_of(page):
    lines = open(page, encoding="utf-8").read().split("\n")
    found, i = [], 0
    while i < len(lines):
        fence = FENCE.match(lines[i])
        if not fence:
            i += 1
            continue
        mark = MARK.match(lines[i - 1]) if i > 0 else None
        start, i = i, i + 1
        body = []
        while i < len(lines) and not lines[i].startswith("```"):
            body.append(lines[i])
            i += 1
        found.append(Block(start + 1, fence.group(1), mark.group(1) if mark else None,
                           mark.group(2) if mark else "", "\n".join(body) + "\n"))
        i += 1
    return found


def sandbox(source_dir, build_dir):
    """A folder that looks like the source tree, with the build under test
    as build/default; HOME is a folder inside it."""
    root = tempfile.mkdtemp(prefix="halvo-docs.")
    for name in os.listdir(source_dir):
        if name not in ("build", ".git"):
            os.symlink(os.path.join(source_dir, name), os.path.join(root, name))
    os.makedirs(os.path.join(root, "build"))
    os.symlink(os.path.abspath(build_dir), os.path.join(root, "build", "default"))
    os.makedirs(os.path.join(root, "home"))
    return root


class Shell:
    """Commands run one after another with the variables the last one left."""

    def __init__(self, root):
        self.root = root
        self.env_file = os.path.join(root, ".doc-env")
        self.status = 0  # of the last command, for the next one's $?
        env = {k: v for k, v in os.environ.items() if not k.startswith("OSTRELIO_")
               and k not in ("PYTHONPATH", "HALVO4_LIBRARY")}
        env.update(HOME=os.path.join(root, "home"), TERM="dumb")
        self.env = env
        open(self.env_file, "w").close()

    def script(self, commands):
        return ". %s\n(exit %d)\n%s\nstatus=$?\nexport -p > %s\nexit $status\n" % (
            shlex.quote(self.env_file), self.status, commands, shlex.quote(self.env_file))

    def run(self, commands):
        """Runs on a pipe: (status, output); a block that hangs is killed
        with all it started."""
        process = subprocess.Popen(["bash", "-c", self.script(commands)], cwd=self.root,
                                   env=self.env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                   start_new_session=True)
        try:
            output, _ = process.communicate(timeout=COMMAND_S)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            output, _ = process.communicate()
            return -1, output.decode(errors="replace") + "\n(killed after %d s)" % COMMAND_S
        self.status = process.returncode
        return process.returncode, output.decode(errors="replace")

    def on_terminal(self, command, enough=None):
        """Runs on a pseudo-terminal, as typed: (status, lines shown). With
        enough, stops the command once that many lines were shown."""
        master, slave = os.openpty()
        process = subprocess.Popen(["bash", "-c", self.script(command)], cwd=self.root,
                                   env=self.env, stdin=slave, stdout=slave, stderr=slave,
                                   start_new_session=True)
        os.close(slave)
        shown, deadline = b"", time.monotonic() + COMMAND_S
        while time.monotonic() < deadline:
            if enough is not None and shown.count(b"\n") >= enough:
                os.killpg(process.pid, signal.SIGTERM)
                break
            ready, _, _ = select.select([master], [], [], 0.2)
            if not ready:
                if process.poll() is not None:
                    break
                continue
            try:
                chunk = os.read(master, 65536)
            except OSError:
                break
            if not chunk:
                break
            shown += chunk
        else:
            os.killpg(process.pid, signal.SIGKILL)
        os.close(master)
        status = process.wait(timeout=COMMAND_S)
        self.status = status if status >= 0 else 128 - status
        text = shown.decode(errors="replace").replace("\r\n", "\n")
        lines = text.split("\n")
        if lines and lines[-1] == "":
            lines.pop()
        return status, [line.rstrip() for line in lines]


def sessions_of(text):
    """A terminal session's commands, each with the lines it must print."""
    steps = []
    for line in text.rstrip("\n").split("\n"):
        if line.startswith("$ "):
            steps.append((line[2:], []))
        elif steps:
            steps[-1][1].append(line.rstrip())
    return steps


def check_session(shell, block, compare, failures, where):
    for command, expected in sessions_of(block.text):
        cut = expected.index("...") if "..." in expected else None
        status, shown = shell.on_terminal(command, enough=cut)
        if not compare:
            continue
        if cut is not None:
            ok = shown[:cut] == expected[:cut]
        else:
            ok = shown == expected
        if not ok:
            failures.append("%s: $ %s\n  the page shows:\n%s\n  a run prints:\n%s" % (
                where, command, "\n".join("    " + l for l in expected),
                "\n".join("    " + l for l in shown[:40])))


def main():
    if len(sys.argv) != 4 or sys.argv[1] in ("-h", "--help"):
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    source_dir, build_dir, page = sys.argv[1:4]
    name = os.path.relpath(page, source_dir)
    root = sandbox(source_dir, build_dir)
    shell = Shell(root)
    failures, ran = [], 0
    try:
        for block in blocks_of(page):
            where = "%s:%d" % (name, block.line)
            if block.mark == "skip":
                continue
            if block.mark == "file":
                path = os.path.join(root, block.argument)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w", encoding="utf-8") as out:
                    out.write(block.text)
                continue
            session = block.lang == "" and block.text.startswith("$ ")
            runnable = session or block.lang in ("sh", "bash", "console")
            if runnable and REBUILDS.search(block.text):
                failures.append("%s: the block would configure or build the tree under test; "
                                "mark it <!-- doc-test: skip REASON -->" % where)
                continue
            if session:
                ran += 1
                check_session(shell, block, block.mark != "any output", failures, where)
            elif block.lang in ("sh", "bash", "console"):
                ran += 1
                status, output = shell.run(block.text)
                if status != 0:
                    failures.append("%s: the block ended with status %d:\n%s" % (
                        where, status, output[-3000:]))
    finally:
        subprocess.run(["chmod", "-R", "u+w", root], check=False)
        subprocess.run(["rm", "-rf", root], check=False)
    for failure in failures:
        print(failure + "\n", file=sys.stderr)
    print("%s: %d blocks run, %d failed" % (name, ran, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
