"""The console as a motion studio, in headless Chromium at a desktop's
1280 x 900 and a phone's 390 x 844 (touch): the layout, sliders that send
one move at a time, capturing, editing, playing and saving a motion,
teaching one by hand (the simulator's hand) and playing it back, joints in
the description's degrees, Stop and Free all ahead of a queue of moves,
the plots through an outage, and a page that was refused trying again.
The screenshots go to HALVO_CONSOLE_SHOTS for docs/console.md."""
import http.client
import os
import tempfile
import threading
import time

import pytest

from console_process import HUMANOID, Console, Sim, robot_port
from page_driver import (SIZES, click, page_errors, reported, start_browser, text_of,
                         touch_drag, wait_until)

SHOTS = os.environ.get("HALVO_CONSOLE_SHOTS", tempfile.gettempdir())


@pytest.fixture(params=sorted(SIZES))
def page(request, tmp_path):
    driver = start_browser(tmp_path / "profile", request.param)
    driver.size_name = request.param
    yield driver
    driver.quit()


@pytest.fixture
def humanoid_console():
    console = Console(HUMANOID)
    yield console
    assert console.stop() == 0


def open_page(driver, console, servos=22):
    driver.get(console.url)
    wait_until(driver, "return document.querySelectorAll('#joint-rows [data-servo]').length == %d"
               % servos, "the %d joints" % servos)
    wait_until(driver, "return window.halvoReadings > 5", "live readings")


def shot(driver, name):
    driver.save_screenshot(os.path.join(SHOTS, "%s-%s.png" % (name, driver.size_name)))


def rect(driver, selector):
    return driver.execute_script(
        "const r = document.querySelector(arguments[0]).getBoundingClientRect();"
        "return {left: r.left, right: r.right, top: r.top, bottom: r.bottom}", selector)


def test_layout_at_both_sizes(page, humanoid_console):
    open_page(page, humanoid_console)
    width, height, phone = SIZES[page.size_name]
    assert page.execute_script("return document.documentElement.scrollWidth") <= width
    # The three plots share one time axis: the same span, drawn from the
    # same left edge to the same right edge.
    page.execute_script("window.scrollTo(0, 0)")
    time.sleep(0.5)
    areas = page.execute_script(
        "return ['plot-servos', 'plot-analog', 'plot-digital'].map(id => {"
        "const c = Chart.getChart(id); return [c.chartArea.left, c.chartArea.right,"
        "c.scales.x.min, c.scales.x.max]; })")
    assert len({round(a[0]) for a in areas}) == 1, areas
    assert len({round(a[1]) for a in areas}) == 1, areas
    assert len({(a[2], a[3]) for a in areas}) == 1, areas
    if not phone:
        # The plots and the joints above the fold.
        assert rect(page, "#plot-digital")["bottom"] <= height
        assert rect(page, "#joint-rows")["top"] < height / 3
        shot(page, "studio")
        return
    # On a phone every control of a joint is on the screen, and a finger
    # moves the slider.
    for selector in ('[data-servo="6"] input.move', '[data-servo="6"] input.target',
                     '[data-servo="6"] button.free'):
        page.execute_script("document.querySelector(arguments[0]).scrollIntoView({block: 'center'})",
                            selector)
        box = rect(page, selector)
        assert 0 <= box["left"] and box["right"] <= width, (selector, box)
        hit = page.execute_script(
            "const r = document.querySelector(arguments[0]).getBoundingClientRect();"
            "return document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2)"
            " === document.querySelector(arguments[0])", selector)
        assert hit, "%s is covered" % selector
    slider = '[data-servo="6"] input.move'
    page.execute_script("document.querySelector(arguments[0]).scrollIntoView({block: 'center'})",
                        slider)
    box = rect(page, slider)
    middle = (box["top"] + box["bottom"]) / 2
    touch_drag(page, (box["left"] + box["right"]) / 2, middle, box["left"] + 0.9 * (box["right"] - box["left"]))
    target = int(page.execute_script("return document.querySelector(arguments[0]).value", slider))
    assert target > 9500, target
    wait_until(page, "const c = document.querySelector('[data-servo=\"6\"] .position');"
               "return Number(c.textContent) == %d" % target, "servo 6 at %d" % target)
    page.execute_script("window.scrollTo(0, 0)")
    time.sleep(0.5)
    shot(page, "studio")
    assert page_errors(page) == []


def test_slider_keys_send_one_move_at_a_time(page, humanoid_console):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    open_page(page, humanoid_console)
    slider = page.find_element(By.CSS_SELECTOR, '[data-servo="6"] input.move')
    page.execute_script("arguments[0].scrollIntoView({block: 'center'}); arguments[0].focus()",
                        slider)
    start = int(slider.get_attribute("value"))
    for _ in range(40):
        slider.send_keys(Keys.ARROW_RIGHT)
    pressed = time.monotonic()
    target = start + 40
    wait_until(page, "const c = document.querySelector('[data-servo=\"6\"] .position');"
               "return Number(c.textContent) == %d" % target, "servo 6 at %d" % target, timeout=20)
    answered = time.monotonic() - pressed
    # One move in flight, then the latest target: never forty in a row.
    assert answered < 1.5, "the last press was answered %.1f s later" % answered
    sent, most = page.execute_script("return [window.halvoMovesSent, window.halvoMostInFlight]")
    assert most == 1 and sent < 40, "%d moves for 40 presses, %d at once" % (sent, most)
    # The console holds it there once that move has ended.
    humanoid_console.wait_for(lambda s: s["servos"][5]["target"] == target,
                              "servo 6 held at %d" % target, timeout=2)
    assert page_errors(page) == []


def studio(console):
    status, body = console.request("GET", "/api/studio")
    assert status == 200, body
    return body


def set_joint(driver, servo, value):
    """Types a target into a joint's number field, as a user would: a servo
    position, or a described joint's value in degrees (shown to a tenth)."""
    driver.execute_script(
        "const f = document.querySelector('[data-servo=\"%d\"] input.target');"
        "f.value = '%s'; f.dispatchEvent(new Event('change'));" % (servo, value))
    wait_until(driver, "const c = document.querySelector('[data-servo=\"%d\"] .position');"
               "return Math.abs(Number(c.textContent) - %s) < 0.06" % (servo, value),
               "servo %d at %s" % (servo, value))


def test_capture_edit_play_loop_and_save(page, tmp_path):
    page.execute_cdp_cmd("Page.setDownloadBehavior",
                         {"behavior": "allow", "downloadPath": str(tmp_path)})
    console = Console("sim:servos=1-3")
    try:
        open_page(page, console, servos=3)
        # Two poses, captured from the robot as the joints were set.
        set_joint(page, 1, 9000)
        click(page, "capture")
        wait_until(page, "return document.querySelectorAll('#keyframe-rows tr').length == 1",
                   "the first keyframe")
        set_joint(page, 1, 6000)
        set_joint(page, 3, 5000)
        click(page, "capture")
        wait_until(page, "return document.querySelectorAll('#keyframe-rows tr').length == 2",
                   "the second keyframe")
        frames = studio(console)["keyframes"]
        assert [k["t_ms"] for k in frames] == [0, 1000]
        assert frames[0]["positions"]["1"] == 9000 and frames[1]["positions"]["1"] == 6000
        assert frames[1]["positions"]["3"] == 5000 and frames[1]["positions"]["2"] == 7500

        # Edited: the second a little later, along a linear segment.
        page.execute_script(
            "const f = document.querySelector('#keyframe-rows tr[data-keyframe=\"1\"] input.time');"
            "f.value = '1500'; f.dispatchEvent(new Event('change'));"
            "const p = document.querySelector('#keyframe-rows tr[data-keyframe=\"1\"] select');"
            "p.value = 'linear'; p.dispatchEvent(new Event('change'));")
        end = time.monotonic() + 5
        while studio(console)["keyframes"][1] != {"t_ms": 1500, "profile": "linear",
                                                  "positions": frames[1]["positions"]}:
            assert time.monotonic() < end, studio(console)
            time.sleep(0.05)
        shot(page, "motion")

        # Played: from where the robot stands (6000) into the first
        # keyframe (9000), then to the second.
        click(page, "play")
        wait_until(page, "return document.getElementById('studio-state').textContent"
                   ".includes('playing 1 time')", "the motion playing")
        wait_until(page, "return document.getElementById('studio-state').textContent"
                   ".includes('playing') == false", "the end of the motion", timeout=10)
        state = console.state()
        assert [s["target"] for s in state["servos"]] == [6000, 7500, 5000]
        plotted = page.execute_script(
            "const d = Chart.getChart('plot-servos').data.datasets.find(d => d.servo == 1);"
            "return d.data.map(p => p.y)")
        assert max(p for p in plotted if p is not None) == 9000

        # Saved as a pose file, and opened again.
        click(page, "pose-save")
        saved = tmp_path / "motion.pose"
        end = time.monotonic() + 10
        while not saved.exists() and time.monotonic() < end:
            time.sleep(0.05)
        lines = saved.read_text().splitlines()
        assert lines[0] == "halvo-pose 1"
        rows = [line.split() for line in lines[1:] if not line.startswith("#")]
        assert rows == [["ms", "profile", "1", "2", "3"],
                        ["0", "minjerk", "9000", "7500", "7500"],
                        ["1500", "linear", "6000", "7500", "5000"]]
        click(page, "clear")
        wait_until(page, "return document.querySelectorAll('#keyframe-rows tr').length == 0",
                   "an empty list")
        from selenium.webdriver.common.by import By
        page.find_element(By.ID, "pose-open").send_keys(str(saved))
        wait_until(page, "return document.querySelectorAll('#keyframe-rows tr').length == 2",
                   "the opened file's keyframes")
        assert studio(console)["keyframes"][1]["positions"] == frames[1]["positions"]

        # A broken file is refused with its line, and the list stays.
        broken = tmp_path / "broken.pose"
        broken.write_text("halvo-pose 1\nms profile 1\n0 step 9000\n400 minjerk\n")
        page.find_element(By.ID, "pose-open").send_keys(str(broken))
        wait_until(page, "return document.getElementById('message').textContent"
                   ".includes('broken.pose:4:')", "the broken file's line")
        assert len(studio(console)["keyframes"]) == 2

        # In a loop until stopped.
        page.execute_script("document.getElementById('loop').checked = true")
        click(page, "play")
        end = time.monotonic() + 15
        # Past its end once: the second time through.
        while studio(console)["played_ms"] < 1500 * 2 + 1000:
            assert time.monotonic() < end, studio(console)
            time.sleep(0.1)
        assert studio(console)["playing"]
        click(page, "stop-all")
        stopped = time.monotonic()
        while studio(console)["playing"]:
            assert time.monotonic() - stopped < 1.0, "the loop did not stop"
            time.sleep(0.02)
        # The one error: the broken file's refusal.
        errors = page_errors(page)
        assert len(errors) == 1 and "studio/pose" in errors[0]["message"] and \
            "400" in errors[0]["message"], errors
    finally:
        assert console.stop() == 0


def test_free_all_jumps_a_queue_of_moves(page, humanoid_console):
    open_page(page, humanoid_console)
    answers = []

    def move(position):
        answers.append(humanoid_console.request(
            "POST", "/api/servos/6/goto", {"position": position, "duration_ms": 2000})[0])

    # Six slow moves queued by a script, the first of them playing.
    threads = [threading.Thread(target=move, args=(4000 if i % 2 else 11000,)) for i in range(6)]
    for thread in threads:
        thread.start()
        time.sleep(0.02)
    time.sleep(0.4)
    click(page, "free-all")
    pressed = time.monotonic()
    wait_until(page, "return [...document.querySelectorAll('#joint-rows .dot')]"
               ".every(d => d.classList.contains('free'))", "every joint free", timeout=15)
    freed_after = time.monotonic() - pressed
    assert freed_after < 1.0, "every servo was free %.1f s after Free all" % freed_after
    for thread in threads:
        thread.join(timeout=30)
    # The one playing ended where it was; the others never ran.
    assert sorted(answers) == [200] + [409] * 5, answers
    time.sleep(0.5)
    assert all(s["mode"] == "free" for s in humanoid_console.state()["servos"])
    assert page_errors(page) == []


def test_outage_is_a_gap_at_zero_readings(page, tmp_path):
    link, port = robot_port(tmp_path)
    sim = Sim(link, "--servos=1,6")
    console = Console(port)
    try:
        open_page(page, console, servos=2)
        time.sleep(1)
        sim.stop()
        wait_until(page, "return document.getElementById('rate').textContent"
                   ".startsWith('0 readings/s')", "0 readings/s", timeout=5)
        time.sleep(1.5)
        assert text_of(page, "rate").startswith("0 readings/s")
        sim = Sim(link, "--servos=1,6")
        wait_until(page, "return document.getElementById('link-state').textContent == "
                   "'connected'", "the robot back", timeout=10)
        readings = page.execute_script("return window.halvoReadings")
        wait_until(page, "return window.halvoReadings > %d + 10" % readings, "readings again")
        # AD1's line breaks where the line was gone: a gap of more than the
        # outage between two readings, never a straight line across it.
        gaps = page.execute_script(
            "const d = Chart.getChart('plot-analog').data.datasets[1].data;"
            "const out = []; for (let i = 1; i + 1 < d.length; ++i)"
            " if (d[i].y === null) out.push(d[i + 1].x - d[i - 1].x); return out")
        assert len(gaps) == 1 and gaps[0] > 2.0, gaps
        joined = page.execute_script(
            "const d = Chart.getChart('plot-analog').data.datasets[1].data;"
            "let most = 0; for (let i = 1; i < d.length; ++i)"
            " if (d[i].y !== null && d[i - 1].y !== null) most = Math.max(most, d[i].x - d[i - 1].x);"
            "return most")
        assert joined < 1.0, joined
        shot(page, "outage")
        assert not text_of(page, "rate").startswith("0 readings/s")
    finally:
        assert console.stop() == 0
        sim.stop()


def test_refused_page_tries_again(page, humanoid_console):
    # Four live pages already open: the console takes no fifth.
    held = []
    for _ in range(4):
        connection = http.client.HTTPConnection(humanoid_console.host, humanoid_console.port,
                                                timeout=10)
        connection.request("GET", "/api/live?token=" + humanoid_console.token,
                           headers={"Host": "%s:%d" % (humanoid_console.host,
                                                       humanoid_console.port)})
        response = connection.getresponse()
        assert response.status == 200
        held.append((connection, response))
    try:
        page.get(humanoid_console.url)
        wait_until(page, "return document.getElementById('link-state').textContent == 'refused'",
                   "the refusal", timeout=10)
        assert "too many" in text_of(page, "link-error")
        held.pop()[0].close()
        wait_until(page, "return document.getElementById('link-state').textContent == "
                   "'connected' && window.halvoReadings > 5", "the page connected", timeout=15)
    finally:
        for connection, _ in held:
            connection.close()


DESCRIPTION = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "robots",
                           "sim-humanoid.yaml")


def test_joints_by_name_from_the_description(page, tmp_path):
    page.execute_cdp_cmd("Page.setDownloadBehavior",
                         {"behavior": "allow", "downloadPath": str(tmp_path)})
    console = Console(HUMANOID, "--robot", DESCRIPTION)
    try:
        open_page(page, console)
        status, robot = console.request("GET", "/api/robot")
        assert status == 200 and robot["name"] == "simulated humanoid"
        joints = {j["id"]: j for j in robot["joints"]}
        names = page.execute_script(
            "return [...document.querySelectorAll('#joint-rows .joint')].map(r => "
            "[Number(r.dataset.servo), r.querySelector('.name').textContent,"
            " Number(r.querySelector('input.move').min), Number(r.querySelector('input.move').max)])")
        # In the description's degrees: its limits, and the engine's
        # conversion served with them turns them into the limits' positions.
        assert robot["units"] == "degrees"
        assert [(n[0], n[1], n[2], n[3]) for n in names] == [
            (i, joints[i]["name"], joints[i]["min_value"], joints[i]["max_value"])
            for i in range(1, 23)]
        served = page.execute_script(
            "return [...robot.joints.values()].map(j => [j.id, positionOf(j.id, j.min_value),"
            " positionOf(j.id, j.max_value)])")
        assert [tuple(j) for j in served] == [(i, joints[i]["min"], joints[i]["max"])
                                               if joints[i]["positions_per_value"] > 0 else
                                               (i, joints[i]["max"], joints[i]["min"])
                                               for i in range(1, 23)]
        # On the figure, seen from the front: the robot's left on the right.
        places = page.execute_script(
            "return [...document.querySelectorAll('#figure circle.joint')].map(c => "
            "[Number(c.dataset.servo), Number(c.getAttribute('cx')), Number(c.getAttribute('cy'))])")
        assert len(places) == 22
        for servo, x, _ in places:
            name = joints[servo]["name"]
            if name.startswith("left_"):
                assert x > 100, (name, x)
            elif name.startswith("right_"):
                assert x < 100, (name, x)
        ys = {joints[s]["name"]: y for s, _, y in places}
        assert ys["head_yaw"] < ys["left_shoulder_pitch"] < ys["left_elbow"] < ys["left_wrist"]
        assert ys["left_hip_pitch"] < ys["left_knee"] < ys["left_ankle_pitch"]
        # Set in degrees: the left elbow (direction 1) to 33.75, 1000 units
        # past the centre; the right one (mounted the other way) to 30.
        set_joint(page, 7, 33.75)
        set_joint(page, 8, 30)
        held = {s["id"]: s["target"] for s in console.state()["servos"]}
        assert held[7] == 8500 and held[8] == 7500 - round(30 * 4000 / 135), held
        # A pose made here is saved by joint name, in the description's degrees.
        click(page, "capture")
        wait_until(page, "return document.querySelectorAll('#keyframe-rows tr').length == 1",
                   "the keyframe")
        click(page, "pose-save")
        saved = tmp_path / "motion.pose"
        end = time.monotonic() + 10
        while not saved.exists() and time.monotonic() < end:
            time.sleep(0.05)
        rows = [line.split() for line in saved.read_text().splitlines()[1:]
                if not line.startswith("#")]
        assert rows[0][:4] == ["ms", "profile", "head_yaw", "waist_yaw"]
        elbow = rows[0].index("left_elbow")
        assert abs(float(rows[1][elbow]) - 1000 * 135 / 4000) < 0.1, rows[1]
        assert abs(float(rows[1][rows[0].index("right_elbow")]) - 30) < 0.02, rows[1]
        page.execute_script("window.scrollTo(0, 0)")
        shot(page, "robot")
        assert page_errors(page) == []
    finally:
        assert console.stop() == 0


def test_a_wave_captured_and_played_back(page, tmp_path):
    """What docs/console.md shows: the right arm put in the poses of a
    wave (on the real robot by hand, every servo free; here through the
    joints' fields, since nobody can touch a simulated arm), each pose
    captured, the segments blended, the wave played twice."""
    console = Console(HUMANOID, "--robot", DESCRIPTION)
    try:
        open_page(page, console)
        click(page, "free-all")
        wait_until(page, "return [...document.querySelectorAll('#joint-rows .dot')]"
                   ".every(d => d.classList.contains('free'))", "every joint free")
        # right_shoulder_roll (6) lifts the arm, right_elbow (8) waves it, in
        # degrees: both are mounted mirrored, so 84.375 is position 5000.
        poses = [(0, 0), (84.375, 50.625), (84.375, 84.375), (84.375, 33.75), (84.375, 84.375),
                 (0, 0)]
        for shoulder, elbow in poses:
            set_joint(page, 6, shoulder)
            set_joint(page, 8, elbow)
            click(page, "capture")
        wait_until(page, "return document.querySelectorAll('#keyframe-rows tr').length == 6",
                   "the six keyframes")
        for index in range(1, 6):
            page.execute_script(
                "const p = document.querySelector('#keyframe-rows tr[data-keyframe=\"%d\"] select');"
                "p.value = 'spline'; p.dispatchEvent(new Event('change'));" % index)
        end = time.monotonic() + 5
        while [k["profile"] for k in studio(console)["keyframes"]][1:] != ["spline"] * 5:
            assert time.monotonic() < end, studio(console)
            time.sleep(0.05)
        # The elbow picked on the figure: drawn bold in the plot.
        page.execute_script("document.querySelector('#figure circle[data-servo=\"8\"]')"
                            ".dispatchEvent(new MouseEvent('click'))")
        wait_until(page, "return document.getElementById('rate').textContent"
                   ".includes('right_elbow in bold')", "the elbow picked")
        page.execute_script("document.getElementById('repeat').value = '2'")
        click(page, "play")
        wait_until(page, "return document.getElementById('studio-state').textContent"
                   ".includes('playing 2 times')", "the wave playing")
        wait_until(page, "return !document.getElementById('studio-state').textContent"
                   ".includes('playing')", "the end of the wave", timeout=30)
        assert studio(console)["error"] == ""
        # The elbow went through every pose of the wave, twice.
        elbow = page.execute_script(
            "const d = Chart.getChart('plot-servos').data.datasets.find(d => d.servo == 8);"
            "return d.data.filter(p => p.y !== null).map(p => p.y)")
        lows = sum(1 for a, b in zip(elbow, elbow[1:]) if a > 5100 >= b)
        assert lows >= 4, lows
        page.execute_script("window.scrollTo(0, 0)")
        time.sleep(0.5)
        shot(page, "wave")
        assert page_errors(page) == []
    finally:
        assert console.stop() == 0


# right_shoulder_roll lifts the arm, right_wrist waves the hand. (Under the
# simulator's hand every servo starts a little off the centre, where the
# elbows' limits end: a joint outside its limits is not moved.)
TAUGHT = (6, 10)


def test_a_wave_taught_by_hand_and_played_back(page, tmp_path):
    """What docs/console.md shows: the right arm raised, its shoulder roll
    and wrist ticked and taught by hand (the simulator's hand swings every
    free servo), every other joint held, keyframes on demand and at an
    interval, the taught wave played back and saved as a pose file that is
    what was taught."""
    page.execute_cdp_cmd("Page.setDownloadBehavior",
                         {"behavior": "allow", "downloadPath": str(tmp_path)})
    # From the source tree, as docs/console.md starts it (the pictures show the port).
    console = Console("sim:pace:robot=robots/sim-humanoid.yaml:hand=3000", "--robot",
                      "robots/sim-humanoid.yaml",
                      cwd=os.path.normpath(os.path.join(os.path.dirname(DESCRIPTION), "..")))
    try:
        open_page(page, console)
        # The arm raised from the page (a real user would lift it), where
        # the hand's swing stays within the joints' limits.
        set_joint(page, 6, 90)
        set_joint(page, 10, -30)
        # Two other joints left free: teaching holds what it does not teach.
        for servo in (1, 3):
            page.execute_script("document.querySelector('[data-servo=\"%d\"] button.free').click()"
                                % servo)
        console.wait_for(lambda s: s["servos"][0]["mode"] == s["servos"][2]["mode"] == "free",
                         "servos 1 and 3 free")
        for servo in TAUGHT:
            page.execute_script("document.querySelector('[data-servo=\"%d\"] input.teach').click()"
                                % servo)
        page.execute_script("const f = document.getElementById('teach-every');"
                            "f.value = '500'; f.dispatchEvent(new Event('change'))")
        click(page, "teach")
        wait_until(page, "return document.getElementById('teach-state').textContent"
                   ".startsWith('teaching right_shoulder_roll, right_wrist by hand')",
                   "the teaching")
        at_start = console.wait_for(
            lambda s: all((v["mode"] == "free") == (v["id"] in TAUGHT) for v in s["servos"]),
            "the two taught joints free, the others held")
        # Two keyframes asked for, between the interval's.
        for pause in (0.7, 0.9):
            time.sleep(pause)
            click(page, "capture")
        # A second and more on the line, the robot answering all along: not
        # a call waiting for it.
        assert console.state()["state"] == "connected"
        wait_until(page, "return document.getElementById('teach-state').textContent"
                   ".includes('2 captured')", "two captures")
        # The controller is not read while the teacher holds the line; the
        # rate says the servos' positions still come.
        wait_until(page, "return /^[0-9]+ readings\\/s, [1-9][0-9]* servo positions\\/s/"
                   ".test(document.getElementById('rate').textContent)", "the positions' rate")
        # Nothing plays meanwhile: the line is the teacher's.
        assert console.request("POST", "/api/studio/play", {}) == (
            409, {"error": "teaching is in progress: Done ends it"})
        time.sleep(0.8)
        shot(page, "teach")
        time.sleep(0.6)
        click(page, "teach-done")
        wait_until(page, "return document.getElementById('teach-state').textContent"
                   ".startsWith('taught right_shoulder_roll, right_wrist')", "the end of teaching")
        after = console.state()
        for before, now in zip(at_start["servos"], after["servos"]):
            if before["id"] in TAUGHT:
                assert now["mode"] == "free", now
            else:
                # Held where they stood while the hand moved the arm.
                assert now["mode"] == "held" and abs(now["position"] - before["position"]) <= 2, \
                    (before, now)

        status, taught = console.request("GET", "/api/studio/teach")
        assert status == 200 and taught["ids"] == list(TAUGHT) and taught["error"] == ""
        times = taught["samples"]["t_ms"]
        columns = {int(i): c for i, c in taught["samples"]["positions"].items()}
        assert len(times) == taught["samples_taken"] > 1000, taught["samples_taken"]
        # Back to back at the line's rate: a sample is two exchanges of
        # 3 + 3 bytes, 573 us of line each.
        rate = (len(times) - 1) / (times[-1] - times[0]) * 1000
        assert rate > 0.5 / (2 * 0.573e-3), rate
        for servo in TAUGHT:
            assert max(columns[servo]) - min(columns[servo]) > 1000, "the hand moved %d" % servo
        keyframes = studio(console)["keyframes"]
        # The start, every 500 ms, the two captures, the end.
        span = keyframes[-1]["t_ms"]
        off_grid = [k["t_ms"] for k in keyframes[1:-1] if min(k["t_ms"] % 500, -k["t_ms"] % 500) > 20]
        assert len(off_grid) == 2, [k["t_ms"] for k in keyframes]
        assert len(keyframes) in (int(span // 500) + 3, int(span // 500) + 4), len(keyframes)
        assert [k["profile"] for k in keyframes] == ["step"] + ["spline"] * (len(keyframes) - 1)
        # Each keyframe is a sample the teacher took, where the hand had the
        # arm, kept within the joints' limits.
        _, robot = console.request("GET", "/api/robot")
        reach = {j["id"]: (j["min"], j["max"]) for j in robot["joints"]}
        beyond = sum(1 for servo in TAUGHT for p in columns[servo]
                     if not reach[servo][0] <= p <= reach[servo][1])
        assert taught["beyond_limits"] == beyond
        for keyframe in keyframes:
            i = min(range(len(times)), key=lambda j: abs(times[j] - keyframe["t_ms"]))
            assert abs(times[i] - keyframe["t_ms"]) < 0.01, keyframe
            assert {int(k): v for k, v in keyframe["positions"].items()} == \
                {servo: min(max(columns[servo][i], reach[servo][0]), reach[servo][1])
                 for servo in TAUGHT}, (keyframe, i)

        # The pose file, by joint name in degrees, is what was taught.
        click(page, "pose-save")
        saved = tmp_path / "motion.pose"
        end = time.monotonic() + 10
        while not saved.exists() and time.monotonic() < end:
            time.sleep(0.05)
        rows = [line.split() for line in saved.read_text().splitlines()[1:]
                if not line.startswith("#")]
        assert rows[0] == ["ms", "profile", "right_shoulder_roll", "right_wrist"]
        assert len(rows) == len(keyframes) + 1
        for row, keyframe in zip(rows[1:], keyframes):
            assert abs(float(row[0]) - keyframe["t_ms"]) < 0.001 and row[1] == keyframe["profile"]
            for value, servo in zip(row[2:], TAUGHT):
                position = 7500 - float(value) * 4000 / 135  # both mounted mirrored
                assert abs(position - keyframe["positions"][str(servo)]) < 0.5, (row, keyframe)

        # Played back: from where the hand left the arm into the wave, then
        # the wave, through the taught range, held at its end.
        before_play = page.execute_script(
            "return Chart.getChart('plot-servos').data.datasets.find(d => d.servo == 10).data.length")
        click(page, "play")
        wait_until(page, "return document.getElementById('studio-state').textContent"
                   ".includes('playing 1 time')", "the wave playing")
        time.sleep(1.5)
        assert studio(console)["playing"] and console.state()["state"] == "connected"
        wait_until(page, "return !document.getElementById('studio-state').textContent"
                   ".includes('playing')", "the end of the wave", timeout=20)
        assert studio(console)["error"] == ""
        played = page.execute_script(
            "return Chart.getChart('plot-servos').data.datasets.find(d => d.servo == 10).data"
            ".slice(arguments[0]).filter(p => p.y !== null).map(p => p.y)", before_play)
        wrist = [k["positions"]["10"] for k in keyframes]
        assert len(played) > 20, played
        assert abs(max(played) - max(wrist)) < 150 and abs(min(played) - min(wrist)) < 150, \
            (min(played), max(played), min(wrist), max(wrist))
        held = {s["id"]: s for s in console.state()["servos"]}
        for servo in TAUGHT:
            assert held[servo]["mode"] == "held"
            assert held[servo]["target"] == keyframes[-1]["positions"][str(servo)]
        page.execute_script("window.scrollTo(0, 0)")
        time.sleep(0.5)
        shot(page, "taught")
        assert page_errors(page) == []
    finally:
        assert console.stop() == 0


# Teaching asked for wrongly is refused before anything is freed.
@pytest.mark.parametrize("method, path, body, status, error", [
    ("POST", "/api/studio/teach", {"ids": []}, 400,
     "'ids' must be a list of the servo IDs to teach, 0-31"),
    ("POST", "/api/studio/teach", {"ids": 3}, 400,
     "'ids' must be a list of the servo IDs to teach, 0-31"),
    ("POST", "/api/studio/teach", {"ids": [3, 3]}, 400, "servo 3 is given twice in 'ids'"),
    ("POST", "/api/studio/teach", {"ids": [32]}, 400, "'ids' must be 0-31, not 32"),
    ("POST", "/api/studio/teach", {"ids": ["3"]}, 400, "'ids' must be a whole number"),
    ("POST", "/api/studio/teach", {"ids": [3], "every_ms": -1}, 400,
     "'every_ms' must be 0-3600000, not -1"),
    ("POST", "/api/studio/teach", {"ids": [3], "rate": 50}, 400, "unknown field 'rate'"),
    ("POST", "/api/studio/teach/capture", {}, 409, "nothing is being taught"),
    ("POST", "/api/studio/teach/stop", {}, 409, "nothing is being taught"),
    ("GET", "/api/studio/teach/stop", None, 405, "/api/studio/teach/stop takes POST"),
], ids=["no_ids", "ids_not_a_list", "an_id_twice", "id_32", "id_as_text", "negative_interval",
        "unknown_field", "capture_when_not_teaching", "stop_when_not_teaching", "stop_by_get"])
def test_teaching_refused(humanoid, method, path, body, status, error):
    answer = humanoid.request(method, path, body)
    assert answer == (status, {"error": error}), answer
    state = humanoid.state()
    assert all(s["mode"] == "held" for s in state["servos"]), state
    assert studio(humanoid)["teach"]["teaching"] is False
