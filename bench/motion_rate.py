"""bench_motion_rate's motion played from Python (halvo4.motion): the same
trajectory over servos 1-N on OSTRELIO_COM3, back to back, and the same
"servos N frames F ... fps R" line, for bench/motion's figure 6d."""
import argparse
import time

import halvo4
from halvo4 import motion


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--servos", type=int, default=20)
    parser.add_argument("--seconds", type=float, default=2.0)
    args = parser.parse_args()
    ids = range(1, args.servos + 1)
    trajectory = motion.Trajectory()
    trajectory.add_keyframe(0, {i: 7000 for i in ids}, "step")
    trajectory.add_keyframe(args.seconds * 1000, {i: 8000 for i in ids}, "linear")
    with halvo4.IcsLink() as line:
        player = motion.Player()
        start = time.perf_counter()
        result = player.play(line, trajectory, on_missing="stop", reply_timeout_us=20000)
        wall = time.perf_counter() - start
    if result.error or result.frame_count == 0:
        print(f"motion_rate.py: {result.error or 'no frames'}")
        return 1
    print(f"servos {args.servos} frames {result.frame_count} seconds {args.seconds:.3f} "
          f"fps {result.frame_count / wall:.2f} late {result.late_frames} wall {wall:.3f}")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
