"""halvo4.motion over the engine's C calls, on the in-process simulated
robot: scan, trajectories and pose files, go_to, a stop from another
thread and from Ctrl-C, missing servos, and finding the library."""
import os
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import halvo4
from halvo4 import motion

from conftest import run_python

WAVE = """halvo-pose 1
ms profile 1 2 3
0 step 7500 7500 7500
150 minjerk 8500 - 6500
300 linear 7500 7000 7500
"""


def test_scan_lists_exactly_the_servos_on_the_line():
    with halvo4.IcsLink(port="sim:servos=1-5,8,30") as line:
        found = motion.scan(line)
        assert [s.id for s in found] == [1, 2, 3, 4, 5, 8, 30]
        assert found[0] == motion.ServoInfo(1, 7500, 60, 100, 2)
        assert [s.id for s in motion.scan(line, 3, 8)] == [3, 4, 5, 8]
        with pytest.raises(ValueError):
            motion.scan(line, 9, 3)


def test_a_trajectory_is_the_engines():
    t = motion.Trajectory()
    t.add_keyframe(0, {1: 7000, 2: 8000}, "step").add_keyframe(1000, {1: 9000}, "minjerk")
    assert t.ids == [1, 2]
    assert t.duration_ms == 1000
    assert t.position_at(1, 0) == 7000
    assert t.position_at(1, 500) == 8000, "the minimum-jerk midpoint is halfway"
    assert t.position_at(1, 1000) == 9000
    assert t.position_at(2, 700) == 8000, "a servo not named keeps its position"
    assert t.position_at(7, 0) == -1
    assert t.add_keyframe(1200, {1: 20000}).position_at(1, 1200) == motion.MAX_POSITION
    with pytest.raises(ValueError):
        t.add_keyframe(1100, {1: 7000})  # not after the last keyframe
    with pytest.raises(ValueError):
        t.add_keyframe(2000, {32: 7000})
    with pytest.raises(ValueError, match="unknown profile 'cubic'"):
        t.add_keyframe(2000, {1: 7000}, "cubic")
    assert t.duration_ms == 1200, "a refused keyframe adds nothing"


def test_pose_files_load_or_are_refused_with_their_line(tmp_path):
    good = tmp_path / "wave.pose"
    good.write_text(WAVE)
    t = motion.Trajectory.load(good)
    assert t.ids == [1, 2, 3] and t.duration_ms == 300
    assert t.position_at(2, 150) == 7500, "'-' keeps the last position"
    bad = tmp_path / "bad.pose"
    bad.write_text("halvo-pose 1\nms profile 1\n0 step 7500 7600\n")
    with pytest.raises(motion.PoseError) as raised:
        motion.Trajectory.load(bad)
    assert str(raised.value).startswith(f"{bad}:3: ")
    with pytest.raises(motion.PoseError) as raised:
        motion.Trajectory.load(tmp_path / "none.pose")
    assert str(raised.value).startswith(f"{tmp_path / 'none.pose'}:")


def test_go_to_brings_each_servo_to_its_target_and_keeps_every_frame(tmp_path):
    with halvo4.IcsLink(port="sim:servos=1-3") as line:
        result = motion.go_to(line, {1: 9000, 2: 6000, 3: 7500}, 300, "minjerk")
    assert result.ids == [1, 2, 3]
    assert not result.stopped and result.error == "" and result.missing_ids == []
    assert result.frame_count == len(result.frames) > 10
    last = result.frame(-1)
    assert last == result.frames[-1]
    with pytest.raises(IndexError):
        result.frame(result.frame_count)
    assert last.commanded == [9000, 6000, 7500]
    for reported, target in zip(last.reported, last.commanded):
        assert abs(reported - target) <= 25, "within a ms of the model's travel"
    times = [f.t_ms for f in result.frames]
    assert times == sorted(times)
    csv = tmp_path / "goto.csv"
    result.write_csv(csv)
    rows = csv.read_text().splitlines()
    assert rows[0] == "t_ms,deadline_ms,cmd_1,rep_1,cmd_2,rep_2,cmd_3,rep_3"
    assert len(rows) == result.frame_count + 1
    with pytest.raises(OSError):
        result.write_csv(tmp_path / "no" / "such" / "dir.csv")


def test_a_fixed_rate_plays_on_its_deadlines(tmp_path):
    pose = tmp_path / "wave.pose"
    pose.write_text(WAVE)
    with halvo4.IcsLink(port="sim:pace:servos=1-3") as line:
        # A generous reply timeout: a busy host's delay is not a missing servo.
        result = motion.Player().play(line, motion.Trajectory.load(pose), rate_hz=50,
                                      reply_timeout_us=50000)
    assert [round(f.deadline_ms) for f in result.frames] == list(range(0, 301, 20))
    assert all(f.t_ms >= f.deadline_ms for f in result.frames), "never before its deadline"
    assert result.frames[-1].commanded == [7500, 7000, 7500]


def test_a_missing_servo_is_skipped_or_stops_the_motion():
    with halvo4.IcsLink(port="sim:servos=1") as line:
        t = motion.Trajectory().add_keyframe(0, {1: 7500, 2: 7500}, "step")
        t.add_keyframe(100, {1: 8000, 2: 8000})
        skipped = motion.Player().play(line, t)
        stopped = motion.Player().play(line, t, on_missing="stop")
        with pytest.raises(ValueError, match="on_missing 'wait'"):
            motion.Player().play(line, t, on_missing="wait")
    assert skipped.missing_ids == [2] and not skipped.stopped
    assert skipped.frames[-1].commanded[0] == 8000
    assert skipped.frames[-1].reported[1] == -1
    assert stopped.missing_ids == [2] and stopped.stopped and stopped.error != ""


def test_stop_from_another_thread_ends_the_motion_within_a_frame():
    with halvo4.IcsLink(port="sim:pace:servos=1-4") as line:
        t = motion.Trajectory().add_keyframe(0, {i: 7500 for i in range(1, 5)}, "step")
        t.add_keyframe(10000, {i: 9000 for i in range(1, 5)})
        player = motion.Player()
        stopped_at = []

        def stop():
            stopped_at.append(time.monotonic())
            player.stop()

        timer = threading.Timer(0.3, stop)
        timer.start()
        result = player.play(line, t)
        returned_at = time.monotonic()
    assert result.stopped and result.error == ""
    assert returned_at - stopped_at[0] < 0.2, "one frame of 4 servos is 2.3 ms; slack for load"
    assert 0 < result.frames[-1].t_ms < 5000
    assert result.frames[-1].commanded[0] < 9000, "not played to its end"


def test_ctrl_c_stops_the_motion_and_raises_keyboard_interrupt():
    code = textwrap.dedent("""
        import time, halvo4
        from halvo4 import motion
        with halvo4.IcsLink(port="sim:pace:servos=1-4") as line:
            t = motion.Trajectory().add_keyframe(0, {i: 7500 for i in range(1, 5)}, "step")
            t.add_keyframe(10000, {i: 9000 for i in range(1, 5)})
            print("playing", flush=True)
            start = time.monotonic()
            try:
                motion.Player().play(line, t)
            except KeyboardInterrupt:
                print(f"interrupted after {time.monotonic() - start:.1f} s")
    """)
    process = subprocess.Popen([sys.executable, "-X", "faulthandler", "-c", code],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               env=dict(os.environ))
    assert process.stdout.readline() == "playing\n"
    time.sleep(0.3)
    process.send_signal(signal.SIGINT)
    out, err = process.communicate(timeout=10)
    assert process.returncode == 0, err
    assert out.startswith("interrupted after ")
    assert float(out.split()[2]) < 5, "long before the motion's 10 s"


def test_a_given_motion_library_path_is_the_only_one_tried():
    result = run_python("from halvo4 import motion; motion.Trajectory()",
                        env={"HALVO4_MOTION_LIBRARY": "/nonexistent/libhalvo4_motion.so"})
    assert result.returncode == 1
    assert result.stderr.rstrip().endswith(
        "LibraryNotFound: halvo4: cannot load libhalvo4_motion; tried:\n"
        "  /nonexistent/libhalvo4_motion.so: no such file\n"
        "Give its path to halvo4.motion.load_motion_library(), or set HALVO4_MOTION_LIBRARY.")


def test_a_closed_link_is_refused():
    line = halvo4.IcsLink(port="sim")
    line.close()
    with pytest.raises(ValueError, match="closed"):
        motion.scan(line)
