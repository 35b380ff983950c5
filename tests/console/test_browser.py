"""The page in a real browser: headless Chromium (Debian's chromium and
chromium-driver) driven by selenium, against the console on the simulated
humanoid (22 servos) and on halvo-sim behind a pty, which the test stops
and starts again. A browser that cannot start fails the test."""
import os
import re
import tempfile
import time

import pytest

from console_process import Console, Sim, robot_port
from page_driver import page_errors, start_browser, wait_until

SHOTS = os.environ.get("HALVO_CONSOLE_SHOTS", tempfile.gettempdir())


def wire_position_range():
    """HALVO_POSITION_MIN and _MAX as src/halvo4_wire.h defines them."""
    header = os.path.join(os.path.dirname(__file__), "..", "..", "src", "halvo4_wire.h")
    values = {}
    with open(header) as text:
        for line in text:
            words = line.split()
            if len(words) >= 3 and words[0] == "#define" and words[1].startswith("HALVO_POSITION_"):
                values[words[1]] = int(words[2])
    return [values["HALVO_POSITION_MIN"], values["HALVO_POSITION_MAX"]]


@pytest.fixture
def browser(tmp_path):
    driver = start_browser(tmp_path / "profile", window=(1600, 1150))
    yield driver
    driver.quit()


def link_state(driver):
    return driver.execute_script("return document.getElementById('link-state').textContent")


def servo_ids(driver):
    return driver.execute_script(
        "return [...document.querySelectorAll('#joint-rows [data-servo]')].map(r => Number(r.dataset.servo))")


def ad1_values(driver):
    return driver.execute_script(
        "return Chart.getChart('plot-analog').data.datasets[1].data.map(p => p.y)")


def move_slider(driver, servo, position):
    # What a drag ends with: the slider's value, then its change event.
    driver.execute_script(
        "const s = document.querySelector('[data-servo=\"%d\"] input.move');"
        "s.value = '%d'; s.dispatchEvent(new Event('change'));" % (servo, position))


def reported(driver, servo):
    text = driver.execute_script(
        "return document.querySelector('[data-servo=\"%d\"] .position').textContent" % servo)
    return int(text) if text.lstrip("-").isdigit() else None


def test_page_on_the_simulated_humanoid(browser):
    console = Console("sim:servos=" + ",".join(str(i) for i in range(1, 23)))
    try:
        browser.get(console.url)
        wait_until(browser, "return document.querySelectorAll('#joint-rows [data-servo]').length == 22",
                   "the 22 servos")
        assert servo_ids(browser) == list(range(1, 23))
        assert link_state(browser) == "connected"

        # Readings at 20 a second or more, and AD1 (the swinging input) moves.
        start = browser.execute_script("return window.halvoReadings")
        time.sleep(2)
        rate = (browser.execute_script("return window.halvoReadings") - start) / 2
        assert rate >= 20, "%.1f readings a second" % rate
        first = ad1_values(browser)
        time.sleep(1)
        later = ad1_values(browser)
        assert len(later) > len(first) and len(set(later[len(first):])) > 1, later[-10:]

        # The sliders span the wire's position range, from the one header
        # the console was built from (served as wire.js).
        span = browser.execute_script(
            "const s = document.querySelector('[data-servo=\"6\"] input.move');"
            "return [Number(s.min), Number(s.max)]")
        assert span == wire_position_range()

        # A slider moves its servo (through the motion engine's goto), and
        # only that one.
        assert reported(browser, 6) == 7500
        move_slider(browser, 6, 10000)
        wait_until(browser, "const c = document.querySelector('[data-servo=\"6\"] .position');"
                   "return Number(c.textContent) == 10000", "servo 6 at 10000")
        assert reported(browser, 5) == 7500
        plotted = browser.execute_script(
            "const d = Chart.getChart('plot-servos').data.datasets.find(d => d.label == 'ID 6');"
            "return d.data[d.data.length - 1].y")
        assert plotted == 10000
        move_slider(browser, 3, 5000)
        wait_until(browser, "const c = document.querySelector('[data-servo=\"3\"] .position');"
                   "return Number(c.textContent) == 5000", "servo 3 at 5000")
        time.sleep(1.5)
        # A clean line: green, nothing damaged, nobody missing.
        health = browser.execute_script(
            "const h = document.getElementById('line-health'); return [h.textContent, h.className]")
        assert re.fullmatch(r"\d+ readings/s, 0 damaged, none missing", health[0]), health
        assert health[1] == "state connected", health
        browser.save_screenshot(os.path.join(SHOTS, "console.png"))
        assert page_errors(browser) == []
    finally:
        assert console.stop() == 0


def test_line_health_shows_damage_and_a_missing_servo(browser):
    # A noisy line's damaged replies turn the indicator amber.
    console = Console("sim:noise=7:servos=1,3,5", "--analog", "1")
    try:
        browser.get(console.url)
        wait_until(browser, "return /[1-9][0-9]* damaged/.test("
                   "document.getElementById('line-health').textContent)", "damaged replies")
        # Red only where the noise left a servo without one whole reply to
        # the scan, which the indicator names.
        state, text = browser.execute_script(
            "const e = document.getElementById('line-health'); return [e.className, e.textContent]")
        assert state == "state no-answer" or (state == "state gone" and "never whole" in text), text
        assert page_errors(browser) == []
        # Away from the page first: its stream cut by the stop is no error.
        browser.get("about:blank")
    finally:
        assert console.stop() == 0
    # A servo that does not answer is named, in red. On a clean line: on the
    # noisy one a lost line's new scan may come first, and the scan's list
    # is the servos there are.
    console = Console("sim:servos=1,3,5")
    try:
        browser.get(console.url)
        wait_until(browser, "return document.getElementById('line-health').textContent"
                   ".includes('none missing')", "the line's health")
        assert console.request("POST", "/api/servos/30/hold")[0] == 502
        wait_until(browser, "return document.getElementById('line-health').textContent"
                   ".includes('missing 30')", "servo 30 missing")
        assert browser.execute_script(
            "return document.getElementById('line-health').className") == "state gone"
        assert page_errors(browser) == []
    finally:
        assert console.stop() == 0


def test_stopped_robot_is_shown_within_a_second_and_recovers(browser, tmp_path):
    link, port = robot_port(tmp_path)
    sim = Sim(link, "--servos=1,6")
    console = Console(port)
    try:
        browser.get(console.url)
        wait_until(browser, "return document.getElementById('link-state').textContent == "
                   "'connected' && document.querySelectorAll('#joint-rows [data-servo]').length == 2",
                   "the robot connected with servos 1 and 6")
        sim.stop()
        stopped = time.monotonic()
        wait_until(browser, "return document.getElementById('link-state').textContent != "
                   "'connected'", "the failure", timeout=5)
        shown_after = time.monotonic() - stopped
        assert shown_after <= 1.0, "the failure showed after %.2f s" % shown_after
        assert link_state(browser) in ("gone", "no answer")
        error = browser.execute_script("return document.getElementById('link-error').textContent")
        assert error not in ("", "-")

        sim = Sim(link, "--servos=1,6")
        wait_until(browser, "return document.getElementById('link-state').textContent == "
                   "'connected'", "the robot back", timeout=10)
        readings = browser.execute_script("return window.halvoReadings")
        wait_until(browser, "return window.halvoReadings > %d + 10" % readings,
                   "live readings again")
        move_slider(browser, 1, 9000)
        wait_until(browser, "const c = document.querySelector('[data-servo=\"1\"] .position');"
                   "return Number(c.textContent) == 9000", "servo 1 at 9000 after the recovery")
        assert page_errors(browser) == []
    finally:
        assert console.stop() == 0
        sim.stop()


def text_of(driver, element_id):
    return driver.execute_script("return document.getElementById('%s').textContent" % element_id)


def click(driver, element_id):
    driver.execute_script("document.getElementById('%s').click()" % element_id)


def test_motion_keys_and_line_spy_from_the_page(browser, tmp_path):
    browser.execute_cdp_cmd("Page.setDownloadBehavior",
                            {"behavior": "allow", "downloadPath": str(tmp_path)})
    console = Console("sim:motion=800")
    try:
        browser.get(console.url)
        wait_until(browser, "return document.querySelectorAll('#joint-rows [data-servo]').length == 1",
                   "servo 6")
        click(browser, "trace-download")
        wait_until(browser, "return document.getElementById('message').textContent.includes("
                   "'nothing has been recorded yet')", "that nothing was recorded")

        click(browser, "motion-play")
        wait_until(browser, "return document.getElementById('motion-state').textContent == "
                   "'playing'", "the motion playing")
        wait_until(browser, "return document.getElementById('motion-state').textContent == 'idle'",
                   "the motion's end", timeout=5)
        browser.execute_script("document.querySelectorAll('#keys button')[3].click()")

        click(browser, "trace-start")
        wait_until(browser, "return document.getElementById('trace-state').textContent == "
                   "'recording'", "the recording")
        move_slider(browser, 6, 8500)
        wait_until(browser, "const c = document.querySelector('[data-servo=\"6\"] .position');"
                   "return Number(c.textContent) == 8500", "servo 6 at 8500")
        click(browser, "trace-stop")
        wait_until(browser, "return document.getElementById('trace-state').textContent == "
                   "'not recording'", "the recording's end")
        click(browser, "trace-download")
        saved = tmp_path / "line.trace"
        end = time.monotonic() + 10
        while not saved.exists() and time.monotonic() < end:
            time.sleep(0.05)
        lines = saved.read_text().splitlines()
        assert lines[0] == "ostrelio-trace 1" and lines[-1].endswith("close")
        # The goto's last position command: 86 (position to servo 6), 8500.
        assert any(line.endswith("send  86 42 34") for line in lines)
        assert text_of(browser, "message") == ""
        assert page_errors(browser) == []
    finally:
        assert console.stop() == 0
