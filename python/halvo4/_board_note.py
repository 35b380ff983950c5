"""What the board layer says on stderr while COM3 opens.

libOstrelIO explains a failed open only on the process's stderr ("ostrelio:
/dev/ttyUSB0: cannot open: No such file or directory"); the library's own
message says just "Initial COM3 failed.". While a link opens, stderr (file
descriptor 2) is caught in a file so that the reason can go into the
exception; everything caught is then written to stderr as it would have
been. Callers hold the line lock, so no other call of this package writes
meanwhile. Where descriptor 2 is not the C library's stderr (a Windows DLL
with its own C runtime), nothing is caught and the reason stays None.
"""
import os
import sys
import tempfile
from typing import Callable, Optional, Tuple


def run_catching_stderr(call: Callable[[], int]) -> Tuple[int, str]:
    """call()'s result and what it wrote on stderr meanwhile."""
    try:
        sys.stderr.flush()
        saved = os.dup(2)
    except (OSError, ValueError, AttributeError):
        return call(), ""
    try:
        with tempfile.TemporaryFile() as caught:
            os.dup2(caught.fileno(), 2)
            try:
                result = call()
            finally:
                os.dup2(saved, 2)
            caught.seek(0)
            text = caught.read()
    finally:
        os.close(saved)
    _write_all(2, text)
    return result, text.decode("utf-8", "replace")


def _write_all(fd: int, data: bytes) -> None:
    while data:
        try:
            data = data[os.write(fd, data):]
        except OSError:
            return


def reason(note: str, device: str) -> Optional[str]:
    """The board layer's explanation in note, without its "ostrelio:" and
    device prefixes; None when it gave none."""
    lines = []
    for line in note.splitlines():
        if not line.startswith("ostrelio: "):
            continue
        line = line[len("ostrelio: "):]
        if device and line.startswith(device + ": "):
            line = line[len(device) + 2:]
        lines.append(line)
    return "; ".join(lines) or None
