"""halvo4.motion's studio calls over the engine's C calls, on the simulated
humanoid: the robot description, playback settings and limits, a chain,
and teaching by hand (the simulator's hand moves the free servos)."""
import os
import threading

import pytest

import halvo4
from halvo4 import motion

ROBOT = os.path.join(os.path.dirname(__file__), "..", "..", "robots", "sim-humanoid.yaml")
PORT = f"sim:robot={ROBOT}:hand=2000"


def test_a_description_names_the_joints_and_a_refused_one_every_fault(tmp_path):
    robot = motion.RobotDescription.load(ROBOT)
    assert robot.joints["left_elbow"] == 7 and len(robot.joints) == 22
    assert robot.position_of("left_elbow", 0) == 7500
    with pytest.raises(ValueError, match="no joint named 'knee'"):
        robot.position_of("knee", 0)
    bad = tmp_path / "bad.yaml"
    bad.write_text("halvo-robot: 1\nunits: ics\njoints: {a: {id: 40}}\nhome: {}\n")
    with pytest.raises(motion.DescriptionError) as refused:
        motion.RobotDescription.load(bad)
    lines = str(refused.value).splitlines()
    assert lines[0] == f"{bad}:3: joint a: id 40 is not a whole number 0-31"
    assert len(lines) == 5


def test_teach_save_and_play_back_within_the_limits(tmp_path):
    robot = motion.RobotDescription.load(ROBOT)
    with halvo4.IcsLink(port=PORT) as line:
        teacher = motion.Teacher()
        timer = threading.Timer(0.2, teacher.capture)
        timer.start()
        wave = teacher.teach(line, [3, 7], duration_ms=500, capture_every_ms=100)
        timer.join()
        assert teacher.samples_taken > 100
        assert wave.ids == [3, 7] and 499 <= wave.duration_ms < 600
        path = tmp_path / "wave.pose"
        wave.save(path, robot)
        assert path.read_text().splitlines()[1] == "ms profile left_shoulder_pitch left_elbow"
        again = motion.Trajectory.load(path, robot)
        player = motion.Player()
        player.set_playback(robot=robot, soft_start=True, repeat=2)
        result = player.play(line, again, rate_hz=100)
        assert result.error == "" and not result.stopped
        assert result.frames_sent == result.frame_count
        assert result.frames[-1].commanded == [again.position_at(3, again.duration_ms),
                                               again.position_at(7, again.duration_ms)]


NARROW = ("halvo-robot: 1\nunits: ics\njoints:\n"
          "  shoulder: {id: 3, min: 7000, max: 8000, ics_speed: 100, max_accel: 1000000}\n"
          "home: {shoulder: 7500}\n")


def taught_positions(wave, path):
    """Servo 3's position at each keyframe, as the engine writes them."""
    wave.save(path)
    lines = [line for line in path.read_text().splitlines()[1:]
             if line.strip() and not line.startswith("#")]
    assert lines[0].split() == ["ms", "profile", "3"]
    return [int(line.split()[2]) for line in lines[1:]]


# The hand takes servo 3 down from 7500, below 6300 within the teaching;
# the limits of a robot's joints, of one servo, both, or none keep it.
@pytest.mark.parametrize("robot, limits, low, high", [
    (False, None, 3500, 11500),
    (True, None, 7000, 8000),
    (False, {3: (7400, 7600)}, 7400, 7600),
    (True, {3: (7200, 7600)}, 7200, 7600),
], ids=["none", "robot", "one_servo", "one_servo_over_the_robots"])
def test_teaching_keeps_within_the_limits_given(tmp_path, robot, limits, low, high):
    description = tmp_path / "arm.yaml"
    description.write_text(NARROW)
    arm = motion.RobotDescription.load(description) if robot else None
    with halvo4.IcsLink(port=PORT) as line:
        teacher = motion.Teacher()
        wave = teacher.teach(line, [3], duration_ms=400, capture_every_ms=50, robot=arm,
                             limits=limits)
    positions = taught_positions(wave, tmp_path / "wave.pose")
    assert low <= min(positions) and max(positions) <= high, positions
    if robot or limits:
        assert teacher.beyond_limits > 0 and min(positions) == low, positions
    else:
        assert teacher.beyond_limits == 0 and min(positions) < 6300, positions


@pytest.mark.parametrize("limits, message", [
    ({40: (7400, 7600)}, "servo ID 40 is not 0-31"),
    ({3: (3000, 7600)}, "servo 3: limits 3000-7600 are not within 3500-11500, low to high"),
    ({3: (7600, 7400)}, "servo 3: limits 7600-7400 are not within 3500-11500, low to high"),
], ids=["id_past_31", "below_the_range", "high_before_low"])
def test_a_bad_limit_is_refused_with_its_reason(limits, message):
    with halvo4.IcsLink(port=PORT) as line:
        teacher = motion.Teacher()
        with pytest.raises(ValueError) as refused:
            teacher.teach(line, [3], duration_ms=300, limits=limits)
        assert str(refused.value) == message
        assert teacher.samples_taken == 0


def test_too_fast_is_refused_with_the_numbers_or_stretched():
    robot = motion.RobotDescription.load(ROBOT)
    with halvo4.IcsLink(port=PORT) as line:
        player = motion.Player()
        player.set_playback(robot=robot, too_fast="refuse")
        refused = motion.go_to(line, {3: 11000}, 50, player=player)
        assert refused.error.startswith(
            "servo 3 (left_shoulder_pitch), segment 1 (0-50 ms): speed ")
        player.set_playback(robot=robot)
        stretched = motion.go_to(line, {3: 11000}, 50, player=player)
        assert stretched.error == "" and stretched.stretched_ms > 50
        shortest = motion.go_to(line, {3: 7500}, None, player=player)
        assert shortest.error == "" and shortest.frames[-1].commanded == [7500]
        with pytest.raises(ValueError, match="too_fast 'slow'"):
            player.set_playback(too_fast="slow")


def test_a_chain_and_free_all_while_it_plays():
    with halvo4.IcsLink(port=PORT) as line:
        out = motion.Trajectory().add_keyframe(0, {3: 7500}, "step").add_keyframe(
            300, {3: 8500}, "minjerk")
        player = motion.Player()
        with pytest.raises(ValueError, match="no motion is playing"):
            player.enqueue(out)
        threading.Timer(0.1, lambda: player.enqueue(out)).start()
        chained = player.play(line, out)
        assert chained.frames[-1].t_ms >= 600
        threading.Timer(0.1, player.free_all).start()
        freed = player.play(line, out)
        assert freed.stopped and freed.frames[-1].t_ms < 300


def test_the_teach_picture_draws_a_taught_wave_and_its_playback(tmp_path):
    import struct
    import subprocess
    import sys
    example = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "teach_picture.py")
    png = tmp_path / "teach.png"
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "MPLBACKEND")}
    run = subprocess.run([sys.executable, example, "--output", str(png)], env=env,
                         capture_output=True, text=True, timeout=90)
    assert run.returncode == 0, run.stderr
    assert run.stdout.startswith("teach_picture: ") and run.stdout.endswith(f"-> {png}\n")
    with open(png, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n"
    assert struct.unpack(">II", head[16:24]) == (1000, 700)
