"""The console as a motion studio, in headless Chromium at a desktop's
1280 x 900 and a phone's 390 x 844 (touch): the layout, sliders that send
one move at a time, capturing, editing, playing and saving a motion, Stop
and Free all ahead of a queue of moves, the plots through an outage, and a
page that was refused trying again. The screenshots go to
HALVO_CONSOLE_SHOTS for docs/console.md."""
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


def set_joint(driver, servo, position):
    """Types a position into a joint's number field, as a user would."""
    driver.execute_script(
        "const f = document.querySelector('[data-servo=\"%d\"] input.target');"
        "f.value = '%d'; f.dispatchEvent(new Event('change'));" % (servo, position))
    wait_until(driver, "const c = document.querySelector('[data-servo=\"%d\"] .position');"
               "return Number(c.textContent) == %d" % (servo, position),
               "servo %d at %d" % (servo, position))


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
        assert [(n[0], n[1], n[2], n[3]) for n in names] == [
            (i, joints[i]["name"], joints[i]["min"], joints[i]["max"]) for i in range(1, 23)]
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
        # A pose made here is saved by joint name, in the description's degrees.
        set_joint(page, 7, 8500)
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
        # right_shoulder_roll (6) lifts the arm, right_elbow (8) waves it.
        poses = [(7500, 7500), (5000, 6000), (5000, 5000), (5000, 6500), (5000, 5000),
                 (7500, 7500)]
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
