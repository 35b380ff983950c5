"""The one lock of COM3 in this process.

The controller and the servos share one wire, and the C library keeps one
line state for both families: its calls are not safe to overlap. Every
call of this package that reaches COM3 (opening, closing, each exchange,
and the reading of a link's swap buffer and error text that goes with it)
runs holding LINE_LOCK, so that threads sharing links or using links of
both families get correct results, one call after another.

A long call holds the line for its whole length: play_motion waits up to
its timeout, read_timeout up to its own, and every other thread's call waits
behind it.

Other modules of this package that reach COM3 take this same lock. It is
reentrant, so a module may hold it around several calls (an exchange that
must not be split) while the calls take it again.
"""
import threading

LINE_LOCK = threading.RLock()
