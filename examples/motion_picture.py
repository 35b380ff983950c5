#!/usr/bin/env python3
"""motion_picture: a 20-servo minimum-jerk motion, commanded against reported.

Plays a motion of servos 1 to 20 with halvo4.motion (three minimum-jerk
segments of 400 ms: out, across, back; each servo's swing 200 units wider
than the one before, every other one the other way), frames back to back,
and draws what each frame commanded and what each servo reported, on one
time base, into a PNG. Below, the gap between the two: the servos with the
widest swings cannot follow the fastest segment at their speed and fall
behind, as a real servo does.

By default it runs against the simulated robot with 20 servos and its bytes
paced at the real line rate (OSTRELIO_COM3=sim:pace:servos=1-20); --port
names a real robot's serial device instead. Needs matplotlib; draws without
a display.
"""
import argparse
import json
import sys
from typing import Dict, List, Optional

import matplotlib

matplotlib.use("Agg")  # no display needed
import matplotlib.pyplot as plt  # noqa: E402  (after the backend is chosen)

import halvo4  # noqa: E402
from halvo4 import motion  # noqa: E402

SERVOS = range(1, 21)
CENTRE = 7500
SEGMENT_MS = 400
FIGURE_INCHES = (10.0, 8.0)
DPI = 100


def swing(servo_id: int) -> int:
    """How far servo_id goes out from the centre, signed."""
    return (200 * servo_id) * (1 if servo_id % 2 else -1)


def trajectory() -> motion.Trajectory:
    t = motion.Trajectory()
    t.add_keyframe(0, {i: CENTRE for i in SERVOS}, "step")
    t.add_keyframe(SEGMENT_MS, {i: CENTRE + swing(i) for i in SERVOS}, "minjerk")
    t.add_keyframe(2 * SEGMENT_MS, {i: CENTRE - swing(i) for i in SERVOS}, "minjerk")
    t.add_keyframe(3 * SEGMENT_MS, {i: CENTRE for i in SERVOS}, "minjerk")
    return t


def run(port: str, rate_hz: float, reply_timeout_us: int) -> Dict[str, object]:
    with halvo4.IcsLink(port=port) as line:
        result = motion.Player().play(line, trajectory(), rate_hz=rate_hz,
                                      reply_timeout_us=reply_timeout_us)
    if result.error:
        raise RuntimeError(result.error)
    return {
        "ids": result.ids,
        "t_ms": [f.t_ms for f in result.frames],
        "commanded": [f.commanded for f in result.frames],
        "reported": [f.reported for f in result.frames],
        "late_frames": result.late_frames,
        "missing_ids": result.missing_ids,
    }


def draw(data: Dict, path: str) -> None:
    figure, (top, bottom) = plt.subplots(2, 1, figsize=FIGURE_INCHES, dpi=DPI, sharex=True,
                                         gridspec_kw={"height_ratios": [3, 2]})
    t_ms = data["t_ms"]
    colours = plt.get_cmap("viridis")
    for index, servo_id in enumerate(data["ids"]):
        colour = colours(index / max(1, len(data["ids"]) - 1))
        commanded = [frame[index] for frame in data["commanded"]]
        reported = [frame[index] if frame[index] >= 0 else None for frame in data["reported"]]
        top.plot(t_ms, commanded, color=colour, linewidth=1)
        top.plot(t_ms, reported, ".", color=colour, markersize=2)
        gap = [c - r if r is not None else None for c, r in zip(commanded, reported)]
        bottom.plot(t_ms, gap, color=colour, linewidth=1,
                    label=f"servo {servo_id}" if servo_id in (1, 10, 20) else None)
    frames = len(t_ms)
    seconds = t_ms[-1] / 1000 if t_ms else 0
    top.set_title(f"{len(data['ids'])} servos, minimum jerk, {frames} frames back to back "
                  f"({frames / seconds:.0f} a second): lines commanded, dots reported"
                  if seconds else "no frames")
    top.set_ylabel("position (ICS units)")
    top.grid(True, alpha=0.3)
    bottom.set_title("commanded minus reported")
    bottom.set_xlabel("time since the motion's start (ms)")
    bottom.set_ylabel("gap (ICS units)")
    bottom.legend(loc="upper left")
    bottom.grid(True, alpha=0.3)
    figure.tight_layout()
    figure.savefig(path, dpi=DPI)  # no bbox_inches: the size stays as asked
    plt.close(figure)


def main(argv: Optional[List[str]] = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--port", default="sim:pace:servos=1-20",
                        help="OSTRELIO_COM3 for the run (default sim:pace:servos=1-20)")
    parser.add_argument("--rate", type=float, default=0, metavar="HZ",
                        help="frames a second (default 0: back to back)")
    parser.add_argument("--reply-timeout-us", type=int, default=20000, metavar="US",
                        help="how long a servo may take to answer (default 20000: on a busy "
                             "host a late reply is not a missing servo)")
    parser.add_argument("--data", metavar="FILE", help="also write the plotted data as JSON")
    parser.add_argument("--output", default="motion_picture.png", metavar="PNG",
                        help="the picture (default motion_picture.png)")
    args = parser.parse_args(argv)
    try:
        data = run(args.port, args.rate, args.reply_timeout_us)
    except (halvo4.HalvoError, RuntimeError, ValueError) as error:
        print(f"motion_picture: {error}", file=sys.stderr)
        return 1
    try:
        draw(data, args.output)
        if args.data:
            with open(args.data, "w") as out:
                json.dump(data, out)
    except OSError as error:
        print(f"motion_picture: {error}", file=sys.stderr)
        return 1
    print(f"motion_picture: {len(data['t_ms'])} frames of {len(data['ids'])} servos, "
          f"{data['late_frames']} late -> {args.output}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
