#!/usr/bin/env python3
"""Per-call cost of the Python package halvo4 against the C call it wraps.

On the in-process simulated robot without pacing (OSTRELIO_COM3=sim), so
the figure is the layers' own work and the robot model's, with no line time.
The C side is a plain C loop in a small helper library (bench_c_calls, the
same loop bench_binding_cost uses) run on the very records the Python links
own. The sides alternate round by round and each round gives a ratio; the
median ratio is printed, one line per call:
  call NAME c_ns C layer_ns PYTHON ratio PYTHON/C
"""
import argparse
import ctypes
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))
import halvo4  # noqa: E402

ACK, ANALOG, ICS_POS = 0, 1, 2


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--helper", required=True, help="path of the bench_c_calls library")
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--calls", type=int, default=2000)
    args = parser.parse_args()
    if not 1 <= args.rounds <= 99 or not 1 <= args.calls <= 1000000:
        parser.error("--rounds takes 1 to 99, --calls 1 to 1000000")

    with halvo4.Controller(port=os.environ.get("OSTRELIO_COM3", "sim")) as robot, \
            halvo4.IcsLink() as line:
        helper = ctypes.CDLL(args.helper)  # after halvo4: the same libhalvo4_COM3
        helper.halvo_bench_c_loop.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int,
                                              ctypes.c_int]
        helper.halvo_bench_c_loop.restype = ctypes.c_double
        records = (ctypes.addressof(robot.record), ctypes.addressof(line.record))

        def c_side(which: int) -> float:
            ns = helper.halvo_bench_c_loop(*records, which, args.calls)
            if ns < 0:
                record = line.record if which == ICS_POS else robot.record
                raise halvo4.HalvoError(record.error.decode(), -1)
            return ns

        def timed(call) -> float:
            start = time.perf_counter_ns()
            for _ in range(args.calls):
                call()
            return (time.perf_counter_ns() - start) / args.calls

        measured = [
            ("halvo_ack", ACK, robot.ack),
            ("halvo_read_analog", ANALOG, lambda: robot.read_analog(1)),
            ("ics_pos", ICS_POS, lambda: line.pos(6, 7500)),
        ]
        for name, which, call in measured:
            c_side(which)  # warm up both sides once
            timed(call)
            c_ns, layer_ns, ratios = [], [], []
            for round_ in range(args.rounds):
                if round_ % 2 == 0:
                    c, layer = c_side(which), timed(call)
                else:
                    layer, c = timed(call), c_side(which)
                c_ns.append(c)
                layer_ns.append(layer)
                ratios.append(layer / c)
            print(f"call {name} c_ns {statistics.median(c_ns):.1f} "
                  f"layer_ns {statistics.median(layer_ns):.1f} "
                  f"ratio {statistics.median(ratios):.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
