#!/usr/bin/env python3
"""sweep_picture: what servo_sweep and adc_watch do, as a picture.

Runs servo_sweep's two sweeps of ICS servo 6 (5000 to 10000 by 50, then the
eased sweep from 10000 down to 5001, 15 ms a step) and then adc_watch's 1000
readings of analog input 1, records for every step the position sent, the
position the servo reported and the time, and draws both runs into a PNG
on one time base: seconds since the run began.

By default it runs against the simulated robot with its bytes paced at the
real line rate (OSTRELIO_COM3=sim:pace); --port names a real robot's serial
device instead. Needs matplotlib; draws without a display.
"""
import argparse
import json
import math
import sys
import time
from typing import Dict, List, Optional

import matplotlib

matplotlib.use("Agg")  # no display needed
import matplotlib.pyplot as plt  # noqa: E402  (after the backend is chosen)

import halvo4  # noqa: E402

SERVO_ID = 6
LOW, HIGH = 5000, 10000
PAUSE_S = 0.015
READS = 1000
AD_PORT = 1
# The picture's size in pixels is these inches times the dpi.
FIGURE_INCHES = (10.0, 6.4)
DPI = 100


def sweep_positions() -> List[int]:
    """servo_sweep's 201 positions: linear, then cos(i/64 + pi/2) * 5000 +
    10000 truncated toward zero, as the C program computes them."""
    step = (HIGH - LOW) // 100
    linear = list(range(LOW, HIGH + 1, step))
    eased = [int(math.cos(i * 0.015625 + 1.5707963267948966) * 5000.0 + 10000.0)
             for i in range(100)]
    return linear + eased


def run(port: str) -> Dict[str, List[float]]:
    """Both runs on one port: the ICS link and the controller link share COM3."""
    data: Dict[str, List[float]] = {"sweep_time": [], "sent": [], "reported": [],
                                    "adc_time": [], "adc": []}
    with halvo4.IcsLink(port=port) as link, halvo4.Controller() as controller:
        servo = link.servo(SERVO_ID)
        start = time.monotonic()  # one clock for both runs
        for position in sweep_positions():
            data["sweep_time"].append(time.monotonic() - start)
            data["sent"].append(position)
            data["reported"].append(servo.pos(position))
            time.sleep(PAUSE_S)
        for _ in range(READS):
            data["adc_time"].append(time.monotonic() - start)
            data["adc"].append(controller.read_analog(AD_PORT))
    return data


def draw(data: Dict[str, List[float]], path: str) -> None:
    # One time axis for both panels: the readings follow the sweep.
    figure, (top, bottom) = plt.subplots(2, 1, figsize=FIGURE_INCHES, dpi=DPI, sharex=True)
    top.step(data["sweep_time"], data["sent"], where="post", label="position sent")
    top.plot(data["sweep_time"], data["reported"], ".", markersize=3,
             label="position reported (where the servo was as it took the command)")
    top.set_title(f"servo_sweep: ICS servo {SERVO_ID}, linear then eased, "
                  f"{int(PAUSE_S * 1000)} ms pause after each step")
    top.set_ylabel("position (ICS counts)")
    top.legend(loc="upper right", fontsize="small")
    top.grid(True, alpha=0.3)
    bottom.plot(data["adc_time"], data["adc"], linewidth=1)
    bottom.set_title(f"adc_watch: analog input {AD_PORT}, {READS} readings with no pause")
    bottom.set_xlabel("time since the run began (s)")
    bottom.set_ylabel(f"AD{AD_PORT} (counts, 0-1023)")
    bottom.grid(True, alpha=0.3)
    figure.tight_layout()
    figure.savefig(path, dpi=DPI)  # no bbox_inches: the size stays as asked
    plt.close(figure)


def main(argv: Optional[List[str]] = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--port", default="sim:pace",
                        help="OSTRELIO_COM3 for the run (default sim:pace)")
    parser.add_argument("--record", metavar="FILE",
                        help="with a simulated robot: its exchange record (record=FILE)")
    parser.add_argument("--data", metavar="FILE", help="also write the plotted data as JSON")
    parser.add_argument("--output", default="sweep_picture.png", metavar="PNG",
                        help="the picture (default sweep_picture.png)")
    args = parser.parse_args(argv)
    port = args.port
    if args.record:
        if not port.startswith("sim"):
            parser.error("--record needs a simulated robot (--port sim...)")
        port += f":record={args.record}"
    try:
        data = run(port)
    except halvo4.HalvoError as error:
        print(f"sweep_picture: {error}", file=sys.stderr)
        return 1
    try:
        draw(data, args.output)
        if args.data:
            with open(args.data, "w") as out:
                json.dump(data, out)
    except OSError as error:
        print(f"sweep_picture: {error}", file=sys.stderr)
        return 1
    print(f"sweep_picture: {len(data['sent'])} positions, {len(data['adc'])} readings "
          f"-> {args.output}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
