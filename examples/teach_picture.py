#!/usr/bin/env python3
"""teach_picture: a wave taught by hand, and the same wave played back.

On the simulated humanoid (robots/sim-humanoid.yaml), whose free servos the
simulator's hand moves (sim option hand=MS), teaches the left arm's
shoulder and wrist for 2 s with halvo4.motion, a keyframe every 150 ms,
saves the pose file by joint name, reads it back and plays it with a soft
start and the description's limits, then draws on one time base what was
taught (the keyframes and the spline through them) and what each servo
reported as it played the wave back. Below: reported minus taught. Needs
matplotlib; draws without a display.
"""
import argparse
import os
import sys
import tempfile
from typing import Dict, List, Optional

import matplotlib

matplotlib.use("Agg")  # no display needed
import matplotlib.pyplot as plt  # noqa: E402  (after the backend is chosen)

import halvo4  # noqa: E402
from halvo4 import motion  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ROBOT = os.path.join(ROOT, "robots", "sim-humanoid.yaml")
JOINTS = ("left_shoulder_pitch", "left_wrist")
TEACH_MS = 2000
EVERY_MS = 150
FIGURE_INCHES = (10.0, 7.0)
DPI = 100


def run(port: str) -> Dict[str, object]:
    robot = motion.RobotDescription.load(ROBOT)
    ids = [robot.joints[name] for name in JOINTS]
    with halvo4.IcsLink(port=port) as line:
        teacher = motion.Teacher()
        taught = teacher.teach(line, ids, duration_ms=TEACH_MS, capture_every_ms=EVERY_MS)
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "wave.pose")
            taught.save(path, robot)
            pose_text = open(path).read()
            wave = motion.Trajectory.load(path, robot)
        player = motion.Player()
        player.set_playback(robot=robot, soft_start=True)
        result = player.play(line, wave, rate_hz=100)
    if result.error:
        raise RuntimeError(result.error)
    lead = result.frames[-1].t_ms - wave.duration_ms
    return {"ids": ids, "lead": lead, "samples": teacher.samples_taken, "pose": pose_text,
            "wave": wave, "frames": result.frames}


def draw(data: Dict, path: str) -> None:
    figure, (top, bottom) = plt.subplots(2, 1, figsize=FIGURE_INCHES, dpi=DPI, sharex=True,
                                         gridspec_kw={"height_ratios": [3, 2]})
    wave, frames, lead = data["wave"], data["frames"], data["lead"]
    fine = [t * 5.0 for t in range(int(wave.duration_ms / 5) + 1)]
    keyframe_times = [t for t in range(0, int(wave.duration_ms), EVERY_MS)] + [wave.duration_ms]
    for index, (servo_id, name) in enumerate(zip(data["ids"], JOINTS)):
        colour = f"C{index}"
        top.plot(fine, [wave.position_at(servo_id, t) for t in fine], color=colour, linewidth=1,
                 label=f"{name}: taught")
        top.plot(keyframe_times, [wave.position_at(servo_id, t) for t in keyframe_times], "o",
                 color=colour, markersize=4)
        played = [(f.t_ms - lead, f.reported[index]) for f in frames if f.t_ms >= lead]
        top.plot([t for t, _ in played], [p for _, p in played], ".", color=colour,
                 markersize=3, alpha=0.6, label=f"{name}: reported, played back")
        bottom.plot([t for t, _ in played],
                    [p - wave.position_at(servo_id, t) for t, p in played], color=colour,
                    linewidth=1, label=name)
    top.set_title(f"taught by hand: {data['samples']} samples in {TEACH_MS / 1000:.0f} s, "
                  f"a keyframe every {EVERY_MS} ms (circles), blended by a spline")
    top.set_ylabel("position (ICS units)")
    top.legend(loc="upper right", fontsize="small")
    top.grid(True, alpha=0.3)
    bottom.set_title(f"played back at 100 frames/s after a {lead:.0f} ms soft start: reported "
                     "minus taught (a reply tells where the servo was a frame before)")
    bottom.set_xlabel("time in the taught motion (ms)")
    bottom.set_ylabel("gap (ICS units)")
    bottom.legend(loc="upper right", fontsize="small")
    bottom.grid(True, alpha=0.3)
    figure.tight_layout()
    figure.savefig(path, dpi=DPI)
    plt.close(figure)


def main(argv: Optional[List[str]] = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--port", default=f"sim:pace:robot={ROBOT}:hand=2000",
                        help="OSTRELIO_COM3 for the run (default: the simulated humanoid, paced, "
                             "with its hand)")
    parser.add_argument("--output", default="teach_picture.png", metavar="PNG",
                        help="the picture (default teach_picture.png)")
    args = parser.parse_args(argv)
    try:
        data = run(args.port)
        draw(data, args.output)
    except (halvo4.HalvoError, RuntimeError, ValueError, OSError) as error:
        print(f"teach_picture: {error}", file=sys.stderr)
        return 1
    print(f"teach_picture: {data['samples']} samples taught, "
          f"{len(data['frames'])} frames played back -> {args.output}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
