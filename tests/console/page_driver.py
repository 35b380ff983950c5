"""Headless Chromium for the console's page tests, at a given size: a
desktop's 1280 x 900, or a phone's 390 x 844 with touch. A browser that
cannot start fails the test with the reason."""
import os
import time

import pytest

CHROMIUM = "/usr/bin/chromium"
DRIVER = "/usr/bin/chromedriver"

# name: (width, height, a phone with touch)
SIZES = {"desktop": (1280, 900, False), "phone": (390, 844, True)}


def start_browser(profile, size=None, window=(1400, 1000)):
    """size: a name of SIZES, emulated with its touch; None: the window as it is."""
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
    except ImportError as error:
        pytest.fail("python3-selenium is needed for the browser tests: %s" % error)
    for program in (CHROMIUM, DRIVER):
        if not os.access(program, os.X_OK):
            pytest.fail("cannot start the browser: %s is missing (chromium, chromium-driver)"
                        % program)
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for arg in ("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync",
                "--window-size=%d,%d" % window, "--user-data-dir=" + str(profile)):
        options.add_argument(arg)
    if size is not None:
        options.add_argument("--hide-scrollbars")
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium's sandbox refuses to run as root
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    try:
        driver = webdriver.Chrome(service=Service(DRIVER), options=options)
    except Exception as error:  # the reason is the test's result
        pytest.fail("cannot start headless Chromium: %s" % error)
    driver.set_page_load_timeout(20)
    if size is None:
        return driver
    width, height, phone = SIZES[size]
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                           {"width": width, "height": height, "deviceScaleFactor": 1,
                            "mobile": phone})
    if phone:
        driver.execute_cdp_cmd("Emulation.setTouchEmulationEnabled",
                               {"enabled": True, "maxTouchPoints": 5})
    return driver


def page_errors(driver):
    return [entry for entry in driver.get_log("browser") if entry["level"] in ("SEVERE", "WARNING")]


def wait_until(driver, script, what, timeout=10):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = driver.execute_script(script)
        if value:
            return value
        time.sleep(0.02)
    raise AssertionError("the page never showed %s (%s)" % (what, script))


def text_of(driver, element_id):
    return driver.execute_script("return document.getElementById('%s').textContent" % element_id)


def click(driver, element_id):
    driver.execute_script("document.getElementById('%s').click()" % element_id)


def reported(driver, servo):
    text = driver.execute_script(
        "const c = document.querySelector('[data-servo=\"%d\"] .position');"
        "return c ? c.textContent : ''" % servo)
    return int(text) if text.lstrip("-").isdigit() else None


def touch_drag(driver, x0, y, x1, steps=8):
    """A finger put down at (x0, y), moved to (x1, y) and lifted."""
    def touch(kind, x):
        points = [] if kind == "touchEnd" else [{"x": x, "y": y}]
        driver.execute_cdp_cmd("Input.dispatchTouchEvent", {"type": kind, "touchPoints": points})
    touch("touchStart", x0)
    for i in range(1, steps + 1):
        touch("touchMove", x0 + (x1 - x0) * i / steps)
        time.sleep(0.02)
    touch("touchEnd", x1)
