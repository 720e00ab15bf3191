#!/usr/bin/python3
"""The device's web page in headless Chromium (Debian's chromium and
chromium-driver, through python3-selenium), for the system tests. Each command
opens the page at URL in a fresh browser profile, works it as a person would
and prints "ok" or what went wrong.

  view URL PNG        both displays stream; the page's decoded frames equal
                      GET /api/screen; the front is drawn as round LEDs in the
                      frame's colours; a button click and a key press from the
                      page change both displays (the apps menu's title card,
                      then its clock); a screenshot is saved to PNG
  draw URL TEXT       shows TEXT on the front display from the drawing panel,
                      then a countdown on the back
  files URL DIR       uploads DIR/upload.bin into /ext from the file panel, finds
                      it listed, downloads it (byte-exact) and removes it
  key URL KEY         over Wi-Fi in key mode: the page shows the device's
                      refusals without the key and with a wrong one, and works
                      once KEY is given
  panels URL PNG      the device's panels show what the API answers and change
                      it: status, the focus timer (a running one, a start, a
                      pause, a resume and a stop through snapshots),
                      brightness and volume, the name
                      (and a refusal), the time, the zone and the clock; then
                      the whole page at a phone's width and a screenshot of
                      every panel at a desktop's (PNG)
  wifi URL            the Wi-Fi panel: state, the scan's refusal while
                      connected, disconnect, the networks found, refused
                      connects, static and DHCP connects
  matter URL DIR      the pairing window's codes, the QR code drawn by the page
                      read back by zbarimg (pictures in DIR), and the page's QR
                      encoder over payloads from version 1 to 40
  update URL DIR      the update panel: a check that finds nothing, then (with
                      DIR/directory-next.json served) a newer version with its
                      changelog, its install, and the device restarting
"""
import base64
import datetime
import json
import os
import re
import subprocess
import shutil
import sys
import tempfile
import time
import urllib.error
import urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

WAIT_S = 60  # upper bound of every wait; the waits end as soon as their condition holds


class Failed(Exception):
    pass


def browser(profile, downloads=None):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--window-size=1100,1400",
                 "--user-data-dir=" + profile):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium's sandbox refuses to run as root
    if downloads:
        options.add_experimental_option("prefs", {"download.default_directory": downloads,
                                                  "download.prompt_for_download": False})
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    if downloads:
        driver.execute_cdp_cmd("Page.setDownloadBehavior", {"behavior": "allow", "downloadPath": downloads})
    return driver


def wait(driver, what, condition):
    try:
        return WebDriverWait(driver, WAIT_S, poll_frequency=0.05).until(lambda d: condition())
    except Exception:
        raise Failed("timed out waiting for " + what)


def js(driver, script, *args):
    return driver.execute_script(script, *args)


def text_of(driver, element_id):
    return driver.find_element(By.ID, element_id).text


def frames(driver, name):
    return int(js(driver, "return Number(document.getElementById('screen-%s').dataset.frames || 0)" % name))


def signatures(driver):
    return tuple(js(driver, "return document.getElementById('screen-%s').dataset.signature || ''" % name)
                 for name in ("front", "back"))


def settled(driver, frames_needed=4):
    """Both displays' signatures after they stayed the same for a few frames
    in a row (counted in frames, not in time)."""
    def steady():
        start = signatures(driver)
        counts = (frames(driver, "front"), frames(driver, "back"))
        WebDriverWait(driver, WAIT_S, poll_frequency=0.05).until(
            lambda d: frames(d, "front") >= counts[0] + frames_needed and frames(d, "back") >= counts[1] + frames_needed)
        return start if signatures(driver) == start else None
    return wait(driver, "the displays to settle", steady)


def single_frame(url, display):
    with urllib.request.urlopen(url + "api/screen?display=%d" % display, timeout=20) as reply:
        return base64.b64decode(reply.read().strip())


def api(url, path, method="GET", body=None):
    """The device's own answer, beside the page's."""
    request = urllib.request.Request(url + path, method=method, data=body)
    with urllib.request.urlopen(request, timeout=30) as reply:
        return json.loads(reply.read())


def api_with_key(url, path, access_key):
    """Over Wi-Fi the page itself may hold all of the device's connections for a moment: a
    refusal for want of a free one (503) is asked again until a slot frees up."""
    until = time.monotonic() + WAIT_S
    while True:
        request = urllib.request.Request(url + path, headers={"X-API-Token": access_key})
        try:
            with urllib.request.urlopen(request, timeout=30) as reply:
                return json.loads(reply.read())
        except urllib.error.HTTPError as error:
            if error.code != 503 or time.monotonic() > until:
                raise
        time.sleep(0.1)


def page_frame(driver, display):
    return bytes(js(driver, "const f = Plumo.screens.last[%d]; return f ? Array.from(f) : []" % display))


def view(driver, url, png):
    driver.get(url)
    wait(driver, "frames of both displays", lambda: frames(driver, "front") >= 3 and frames(driver, "back") >= 3)
    if text_of(driver, "api-version").count(".") != 2:
        raise Failed("API version shown as %r" % text_of(driver, "api-version"))
    before = settled(driver)
    # The page decodes the stream to the very frame the device serves.
    for display in (0, 1):
        if page_frame(driver, display) != single_frame(url, display):
            raise Failed("display %d: the page's frame differs from GET /api/screen" % display)
    # Round LEDs in the frame's colours (B, G, R bytes), black between them.
    check = js(driver, """
        const f = Plumo.screens.last[0], c = document.getElementById('screen-front').getContext('2d');
        let lit = 0, wrong = [];
        for (let y = 0; y < 16; y++) for (let x = 0; x < 72; x++) {
          const p = (y * 72 + x) * 3;
          if (!(f[p] | f[p + 1] | f[p + 2])) continue;
          lit++;
          const centre = c.getImageData(x * 8 + 4, y * 8 + 4, 1, 1).data;
          const corner = c.getImageData(x * 8, y * 8, 1, 1).data;
          if (Math.abs(centre[0] - f[p + 2]) > 1 || Math.abs(centre[1] - f[p + 1]) > 1 || Math.abs(centre[2] - f[p]) > 1 ||
              corner[0] + corner[1] + corner[2] > 0) wrong.push([x, y]);
        }
        return [lit, wrong.length];""")
    if check[0] == 0 or check[1] != 0:
        raise Failed("front LEDs: %d lit, %d drawn wrong" % tuple(check))
    # A click on a button of the page (OK leaves the menu's title card), then a
    # key on the keyboard (Enter for OK opens the menu's clock): both displays change.
    driver.find_element(By.ID, "button-ok").click()
    wait(driver, "both displays to change after the OK button",
         lambda: all(a != b for a, b in zip(signatures(driver), before)))
    after_click = settled(driver)
    driver.find_element(By.TAG_NAME, "body").send_keys(Keys.ENTER)
    wait(driver, "both displays to change after the Enter key",
         lambda: all(a != b for a, b in zip(signatures(driver), after_click)))
    if not driver.find_element(By.ID, "buttons-error").get_attribute("hidden"):
        raise Failed("buttons panel shows " + text_of(driver, "buttons-error"))
    driver.save_screenshot(png)
    # A phone's width: nothing wider than the screen.
    driver.set_window_size(390, 1400)
    overflow = js(driver, "return document.documentElement.scrollWidth - document.documentElement.clientWidth")
    if overflow > 0:
        raise Failed("the page is %d px wider than a phone's screen" % overflow)
    driver.save_screenshot(png.replace(".png", "_phone.png"))


def draw(driver, url, text):
    driver.get(url)
    wait(driver, "the drawing panel", lambda: driver.find_element(By.ID, "draw-show").is_displayed())
    field = driver.find_element(By.ID, "draw-text")
    field.clear()
    field.send_keys(text)
    js(driver, "document.getElementById('draw-font').value = 'big'; document.getElementById('draw-timeout').value = '0'")
    driver.find_element(By.ID, "draw-show").click()
    wait(driver, "the device's answer to the drawing", lambda: text_of(driver, "draw-state") not in ("", "sending\u2026"))
    if text_of(driver, "draw-state") != "Shown":
        raise Failed("drawing answered " + text_of(driver, "draw-state"))
    # A countdown on the back: the device takes the element the panel makes of it.
    js(driver, "document.getElementById('draw-display').value = 'back';"
               "const t = document.getElementById('draw-type'); t.value = 'countdown'; t.dispatchEvent(new Event('change'))")
    if not driver.find_element(By.ID, "draw-minutes").is_displayed() or driver.find_element(By.ID, "draw-text").is_displayed():
        raise Failed("the countdown's fields are not the ones shown")
    js(driver, "document.getElementById('draw-state').textContent = ''")
    driver.find_element(By.ID, "draw-show").click()
    wait(driver, "the device's answer to the countdown", lambda: text_of(driver, "draw-state") not in ("", "sending\u2026"))
    if text_of(driver, "draw-state") != "Shown":
        raise Failed("the countdown answered " + text_of(driver, "draw-state"))


def files(driver, url, folder, downloads):
    source = os.path.join(folder, "upload.bin")
    with open(source, "rb") as f:
        content = f.read()
    driver.get(url)
    wait(driver, "the listing of /ext", lambda: len(driver.find_elements(By.CSS_SELECTOR, "#files-table tbody tr")) > 0)
    driver.find_element(By.ID, "files-choose").send_keys(source)
    driver.find_element(By.ID, "files-send").click()
    wait(driver, "the upload to end", lambda: not text_of(driver, "files-state").startswith("uploading"))
    if text_of(driver, "files-state") != "Uploaded upload.bin":
        raise Failed("upload: " + text_of(driver, "files-state"))
    if js(driver, "return document.getElementById('files-progress').value") != 1:
        raise Failed("the progress bar did not reach the end")
    rows = driver.find_elements(By.CSS_SELECTOR, "#files-table tbody tr[data-name='upload.bin']")
    if len(rows) != 1:
        raise Failed("upload.bin listed %d times" % len(rows))
    rows[0].find_element(By.XPATH, ".//button[text()='Download']").click()
    target = os.path.join(downloads, "upload.bin")
    wait(driver, "the download", lambda: os.path.exists(target) and os.path.getsize(target) == len(content)
         and not any(n.endswith(".crdownload") for n in os.listdir(downloads)))
    with open(target, "rb") as f:
        if f.read() != content:
            raise Failed("the downloaded file differs from the uploaded one")
    rows[0].find_element(By.XPATH, ".//button[text()='Remove']").click()
    wait(driver, "upload.bin to leave the listing",
         lambda: not driver.find_elements(By.CSS_SELECTOR, "#files-table tbody tr[data-name='upload.bin']"))
    if text_of(driver, "files-state") != "Removed upload.bin":
        raise Failed("removal: " + text_of(driver, "files-state"))


def key(driver, url, access_key):
    driver.get(url)
    wait(driver, "the access mode", lambda: text_of(driver, "api-access") == "with an access key")
    wait(driver, "the key field", lambda: driver.find_element(By.ID, "key-input").is_displayed())
    # Without the key every panel says what the device answered.
    wait(driver, "the key check", lambda: text_of(driver, "key-state").startswith("key needed"))
    if text_of(driver, "key-state") != "key needed: 403 Forbidden":
        raise Failed("key state " + text_of(driver, "key-state"))
    wait(driver, "the listing's refusal", lambda: text_of(driver, "files-state") == "Listing /ext: 403 Forbidden")
    wait(driver, "the displays' refusal", lambda: "refused" in text_of(driver, "screen-front-state")
         and "refused" in text_of(driver, "screen-back-state"))
    wait(driver, "the buttons' refusal", lambda: "refused" in text_of(driver, "buttons-error"))
    driver.find_element(By.ID, "draw-show").click()
    wait(driver, "the drawing's refusal", lambda: text_of(driver, "draw-state") == "403 Forbidden")
    if frames(driver, "front") or frames(driver, "back"):
        raise Failed("frames arrived without the key")
    for note in ("status-note", "name-note", "levels-note", "matter-note"):
        wait(driver, "the refusal in " + note, lambda: text_of(driver, note) == "403 Forbidden")
    wait(driver, "the Wi-Fi panel's refusal", lambda: text_of(driver, "wifi-status") == "403 Forbidden")
    # A wrong key is tried once and refused; the panels do not take it.
    driver.find_element(By.ID, "key-input").send_keys("x" + access_key)
    driver.find_element(By.ID, "key-use").click()
    wait(driver, "the wrong key's refusal", lambda: text_of(driver, "key-state") == "key refused: 403 Forbidden")
    if frames(driver, "front") or frames(driver, "back"):
        raise Failed("frames arrived with a wrong key")
    # With the key: the check, the streams, the buttons and the files all work.
    driver.find_element(By.ID, "key-input").clear()
    driver.find_element(By.ID, "key-input").send_keys(access_key)
    driver.find_element(By.ID, "key-use").click()
    wait(driver, "the key to be accepted", lambda: text_of(driver, "key-state") == "key accepted")
    wait(driver, "frames of both displays", lambda: frames(driver, "front") >= 3 and frames(driver, "back") >= 3)
    wait(driver, "the listing", lambda: driver.find_elements(By.CSS_SELECTOR, "#files-table tbody tr[data-name='apps_assets']"))
    wait(driver, "the buttons", lambda: driver.find_element(By.ID, "buttons-error").get_attribute("hidden"))
    driver.find_element(By.ID, "draw-show").click()
    wait(driver, "the drawing", lambda: text_of(driver, "draw-state") == "Shown")
    # The device panels load again with the key.
    wait(driver, "the status", lambda: text_of(driver, "status-version") not in ("", "\u2026") and not text_of(driver, "status-note"))
    name = api_with_key(url, "api/name", access_key)["name"]
    wait(driver, "the name", lambda: text_of(driver, "name-current") == name)
    wait(driver, "the Wi-Fi state", lambda: text_of(driver, "wifi-status").startswith("Connected to PlumoNet"))


def answered(driver, element_id):
    """The note's text once the device has answered (not empty, not an "...ing…" of the page's own)."""
    wait(driver, "an answer in " + element_id,
         lambda: text_of(driver, element_id) and not text_of(driver, element_id).endswith("\u2026"))
    return text_of(driver, element_id)


def expect(what, found, wanted):
    """`wanted` is the device's own answer, or the text the page must show."""
    if found != wanted:
        raise Failed("%s: %r where %r was expected" % (what, found, wanted))


def change(driver, element_id, value):
    """A slider or field set as a person leaves it."""
    js(driver, "const e = document.getElementById(arguments[0]); e.value = arguments[1];"
               "e.dispatchEvent(new Event('input')); e.dispatchEvent(new Event('change'))", element_id, str(value))


def device_time(text):
    return datetime.datetime.fromisoformat(text.replace(" ", "T"))


def status_panel(driver, url):
    driver.find_element(By.ID, "status-refresh").click()
    wait(driver, "the status", lambda: text_of(driver, "status-uptime"))
    status = api(url, "api/status")
    system, power = status["system"], status["power"]
    expect("firmware", text_of(driver, "status-version"), system["version"])
    expect("build", text_of(driver, "status-build"),
           "%s, %s, %s" % (system["branch"], system["build_date"], system["commit_hash"]))
    if not re.fullmatch(r"\d\dd \d\dh \d\dm \d\ds", text_of(driver, "status-uptime")):
        raise Failed("uptime shown as %r" % text_of(driver, "status-uptime"))
    expect("battery", text_of(driver, "status-battery").split(",")[0], "%d %%" % power["battery_charge"])
    expect("power state", driver.find_element(By.ID, "status-battery").get_attribute("data-state"), power["state"])
    expect("USB supply", text_of(driver, "status-usb"), "%d mV" % power["usb_voltage"])
    cell = re.fullmatch(r"(\d+) mV, (-?\d+) mA", text_of(driver, "status-cell"))
    # The cell's readings move a little between two requests.
    if not cell or abs(int(cell[1]) - power["battery_voltage"]) > 50 or abs(int(cell[2]) - power["battery_current"]) > 50:
        raise Failed("cell shown as %r, the device answers %d mV, %d mA" %
                     (text_of(driver, "status-cell"), power["battery_voltage"], power["battery_current"]))


def focus_panel(driver, url):
    # The timer the device's own Start key began: shown as the device gives it.
    wait(driver, "the running timer", lambda: driver.find_element(By.ID, "focus-state").get_attribute("data-type") == "INTERVAL")
    snapshot = api(url, "api/vorn/snapshot")["snapshot"]
    left = int(re.search(r"(\d+):(\d\d) left", text_of(driver, "focus-state"))[1])
    if not text_of(driver, "focus-state").startswith("Work 1 of %d" % snapshot["interval_settings"]["interval_work_cycles_count"]) \
            or abs(left * 60 - snapshot["current_interval_time_left_ms"] / 1000) > 70:
        raise Failed("timer shown as %r, the device answers %r" % (text_of(driver, "focus-state"), snapshot))
    # A countdown from the page: the device runs it (its time left goes down).
    change(driver, "focus-mode", "SIMPLE")
    change(driver, "focus-minutes", "25")
    driver.find_element(By.ID, "focus-start").click()
    expect("start", answered(driver, "focus-note"), "Started")
    first = api(url, "api/vorn/snapshot")["snapshot"]
    if first["type"] != "SIMPLE" or first["is_paused"] or not 24 * 60000 < first["time_left_ms"] <= 25 * 60000:
        raise Failed("after the start the device has %r" % first)
    wait(driver, "the countdown to run", lambda: api(url, "api/vorn/snapshot")["snapshot"]["time_left_ms"] < first["time_left_ms"])
    wait(driver, "the countdown shown", lambda: text_of(driver, "focus-state").startswith("Countdown, 2"))
    # Paused: the time left stands while the device's clock goes on; resumed: it runs again.
    expect("pause button", text_of(driver, "focus-pause"), "Pause")
    driver.find_element(By.ID, "focus-pause").click()
    expect("pause", answered(driver, "focus-note"), "Paused")
    paused = api(url, "api/vorn/snapshot")
    if not paused["snapshot"]["is_paused"] or not text_of(driver, "focus-state").endswith(", paused"):
        raise Failed("after the pause the device has %r, the page shows %r" % (paused, text_of(driver, "focus-state")))
    wait(driver, "two seconds of the device's clock",
         lambda: api(url, "api/vorn/snapshot")["snapshot_timestamp_ms"] >= paused["snapshot_timestamp_ms"] + 2000)
    expect("time left while paused", api(url, "api/vorn/snapshot")["snapshot"]["time_left_ms"], paused["snapshot"]["time_left_ms"])
    expect("resume button", text_of(driver, "focus-pause"), "Resume")
    driver.find_element(By.ID, "focus-pause").click()
    expect("resume", answered(driver, "focus-note"), "Resumed")
    wait(driver, "the countdown to run again",
         lambda: api(url, "api/vorn/snapshot")["snapshot"]["time_left_ms"] < paused["snapshot"]["time_left_ms"])
    # Intervals outside the device's rules are not sent.
    change(driver, "focus-mode", "INTERVAL")
    change(driver, "focus-cycles", "1")
    driver.find_element(By.ID, "focus-start").click()
    expect("refused start", answered(driver, "focus-note"), "Cycles must be 2 to 35")
    expect("timer after the refused start", api(url, "api/vorn/snapshot")["snapshot"]["type"], "SIMPLE")
    driver.find_element(By.ID, "focus-stop").click()
    expect("stop", answered(driver, "focus-note"), "Stopped")
    expect("timer after the stop", api(url, "api/vorn/snapshot")["snapshot"], {"type": "NOT_STARTED"})
    expect("timer shown after the stop", text_of(driver, "focus-state"), "Not running")


def levels_panel(driver, url):
    wait(driver, "the levels", lambda: text_of(driver, "volume-value"))
    b = api(url, "api/display/brightness")
    for display in ("front", "back"):
        expect(display + " brightness", text_of(driver, "bright-%s-value" % display), "auto" if b[display] == "auto" else b[display] + " %")
    expect("volume", text_of(driver, "volume-value"), "%d %%" % api(url, "api/audio/volume")["volume"])
    # A fresh device follows the light; off automatic, a display takes the slider's level.
    expect("brightness of a fresh device", b, {"front": "auto", "back": "auto"})
    js(driver, "document.getElementById('bright-front').value = '40'")  # a disabled slider, moved by nobody
    driver.find_element(By.ID, "bright-front-auto").click()
    expect("front off auto", answered(driver, "levels-note"), "Front brightness 40 %")
    expect("brightness", api(url, "api/display/brightness"), {"front": "40", "back": "auto"})
    change(driver, "bright-front", 0)
    expect("front at 0", answered(driver, "levels-note"), "Front brightness 0 %")
    js(driver, "document.getElementById('bright-back').value = '100'")
    driver.find_element(By.ID, "bright-back-auto").click()
    expect("back at 100", answered(driver, "levels-note"), "Back brightness 100 %")
    expect("brightness", api(url, "api/display/brightness"), {"front": "0", "back": "100"})
    expect("back shown", text_of(driver, "bright-back-value"), "100 %")
    change(driver, "volume", 30)
    expect("volume set", answered(driver, "levels-note"), "Volume 30 %")
    expect("volume", api(url, "api/audio/volume"), {"volume": 30})


def name_panel(driver, url):
    wait(driver, "the name", lambda: driver.find_element(By.ID, "name-input").get_attribute("value"))
    expect("name", driver.find_element(By.ID, "name-input").get_attribute("value"), api(url, "api/name")["name"])
    for name, answer in (("Desk 7", "Saved"), ("a/b", "400 Disallowed character: /")):
        field = driver.find_element(By.ID, "name-input")
        field.clear()
        field.send_keys(name)
        driver.find_element(By.ID, "name-save").click()
        expect("name " + name, answered(driver, "name-note"), answer)
    expect("name kept", api(url, "api/name")["name"], "Desk 7")
    expect("name shown", text_of(driver, "name-current"), "Desk 7")


def time_panel(driver, url):
    wait(driver, "the zones", lambda: js(driver, "return Plumo.time.loaded()"))
    zones = [z["name"] for z in api(url, "api/time/tzlist")]
    options = js(driver, "return Array.from(document.getElementById('time-zone').options, o => o.value)")
    current = api(url, "api/time/timezone")["timezone"]
    expect("zone list", options, zones if current in zones else [current] + zones)
    expect("zone", driver.find_element(By.ID, "time-zone").get_attribute("value"), current)
    # The device's clock, a day ahead of this computer's: shown as it has it.
    shown = device_time(driver.find_element(By.ID, "time-now").get_attribute("data-timestamp"))
    answer = device_time(api(url, "api/time")["timestamp"])
    if abs((answer - shown).total_seconds()) > 10 or answer.utcoffset() != shown.utcoffset():
        raise Failed("device time shown as %s, the device answers %s" % (shown, answer))
    js(driver, "document.getElementById('time-zone').value = 'Asia/Kolkata'")
    driver.find_element(By.ID, "time-zone-set").click()
    expect("zone set", answered(driver, "time-note"), "Time zone set to Asia/Kolkata")
    expect("zone", api(url, "api/time/timezone")["timezone"], "Asia/Kolkata")
    expect("zone shown", text_of(driver, "time-zone-current"), "Asia/Kolkata")
    wait(driver, "the time in the new zone", lambda: text_of(driver, "time-now").endswith("+05:30"))
    driver.find_element(By.ID, "time-sync").click()
    expect("clock set", answered(driver, "time-note"), "Clock set from this computer")
    now = datetime.datetime.now(datetime.timezone.utc)
    answer = device_time(api(url, "api/time")["timestamp"])
    if abs((answer - now).total_seconds()) > 10 or answer.utcoffset() != datetime.timedelta(hours=5, minutes=30):
        raise Failed("after setting the clock the device has %s, this computer %s" % (answer, now))


def no_overflow(driver, width):
    driver.set_window_size(width, 1400)
    overflow = js(driver, "return document.documentElement.scrollWidth - document.documentElement.clientWidth")
    if overflow > 0:
        wide = js(driver, """return Array.from(document.querySelectorAll('main *')).filter(e => e.getBoundingClientRect().right >
                  document.documentElement.clientWidth + 1).slice(0, 5).map(e => e.id || e.tagName)""")
        raise Failed("the page is %d px wider than %d px (%s)" % (overflow, width, wide))


def full_page(driver, png, width):
    driver.set_window_size(width, 1400)
    for _ in range(3):  # the window's frame takes some of its height: grow it until the page fits
        missing = js(driver, "return document.documentElement.scrollHeight - window.innerHeight")
        if missing <= 0:
            break
        driver.set_window_size(width, driver.get_window_size()["height"] + missing)
    js(driver, "window.scrollTo(0, 0)")
    driver.save_screenshot(png)


def panels(driver, url, png):
    driver.get(url)
    status_panel(driver, url)
    focus_panel(driver, url)
    levels_panel(driver, url)
    name_panel(driver, url)
    time_panel(driver, url)
    # Every panel filled (the pairing codes too), at a phone's width and a desktop's.
    driver.find_element(By.ID, "matter-open").click()
    answered(driver, "matter-note")
    no_overflow(driver, 390)
    full_page(driver, png.replace(".png", "_phone.png"), 390)
    full_page(driver, png, 1100)


def wifi_rows(driver):
    return sorted(tuple(td.text for td in row.find_elements(By.TAG_NAME, "td")[:3])
                  for row in driver.find_elements(By.CSS_SELECTOR, "#wifi-networks tbody tr"))


def connect(driver, password, method, address="", mask="", gateway=""):
    field = driver.find_element(By.ID, "wifi-password")
    field.clear()
    field.send_keys(password)
    change(driver, "wifi-method", method)
    if method == "static":
        for name, value in (("address", address), ("mask", mask), ("gateway", gateway)):
            field = driver.find_element(By.ID, "wifi-" + name)
            field.clear()
            field.send_keys(value)
    driver.find_element(By.ID, "wifi-connect").click()
    return answered(driver, "wifi-note")


def wifi(driver, url):
    driver.get(url)
    wait(driver, "the Wi-Fi state", lambda: driver.find_element(By.ID, "wifi-status").get_attribute("data-state"))
    state = api(url, "api/wifi/status")
    expect("Wi-Fi state", text_of(driver, "wifi-status"), "Connected to %s (%s, channel %d, %d dBm), %s by DHCP" %
           (state["ssid"], state["security"], state["channel"], state["rssi"], state["ip_config"]["address"]))
    driver.find_element(By.ID, "wifi-scan").click()
    expect("scan while connected", answered(driver, "wifi-note"), "400 Scan not possible when connected")
    driver.find_element(By.ID, "wifi-disconnect").click()
    expect("disconnect", answered(driver, "wifi-note"), "Disconnected")
    wait(driver, "the state after the disconnect", lambda: text_of(driver, "wifi-status") == "Disconnected")
    expect("Wi-Fi state", api(url, "api/wifi/status")["state"], "disconnected")
    driver.find_element(By.ID, "wifi-scan").click()
    found = answered(driver, "wifi-note")
    networks = api(url, "api/wifi/networks")
    expect("networks found", found, "%d networks" % networks["count"])
    expect("networks", wifi_rows(driver),
           sorted((n["ssid"], n["security"], "%d dBm" % n["rssi"]) for n in networks["networks"]))
    if not any(n["ssid"] == "CafeGuest" for n in networks["networks"]):
        raise Failed("the test's network is not in the scan: %r" % networks)
    no_overflow(driver, 390)  # the list fits a phone
    driver.set_window_size(1100, 1400)
    driver.find_element(By.XPATH, "//table[@id='wifi-networks']//tr[@data-ssid='PlumoNet']//button").click()
    expect("chosen network", driver.find_element(By.ID, "wifi-ssid").get_attribute("value"), "PlumoNet")
    expect("chosen security", driver.find_element(By.ID, "wifi-security").get_attribute("value"), "WPA2")
    expect("wrong passphrase", connect(driver, "not-the-key", "dhcp"), "400 Authentication failed")
    expect("no mask", connect(driver, "plumo-sim", "static", "10.0.2.20", "", "10.0.2.2"), "400 Key mask is missing")
    expect("Wi-Fi state after the refusals", api(url, "api/wifi/status")["state"], "disconnected")
    expect("static connect", connect(driver, "plumo-sim", "static", "10.0.2.20", "255.255.255.0", "10.0.2.2"), "Connected to PlumoNet")
    expect("static address", api(url, "api/wifi/status")["ip_config"],
           {"ip_method": "static", "ip_type": "ipv4", "address": "10.0.2.20"})
    wait(driver, "the static state", lambda: text_of(driver, "wifi-status").endswith("10.0.2.20 static"))
    if driver.find_element(By.ID, "wifi-password").get_attribute("value"):
        raise Failed("the passphrase stays in the form")
    driver.find_element(By.ID, "wifi-disconnect").click()
    expect("disconnect", answered(driver, "wifi-note"), "Disconnected")
    expect("DHCP connect", connect(driver, "plumo-sim", "dhcp"), "Connected to PlumoNet")
    wait(driver, "the DHCP state", lambda: text_of(driver, "wifi-status").endswith("10.0.2.15 by DHCP"))
    expect("DHCP address", api(url, "api/wifi/status")["ip_config"]["address"], "10.0.2.15")


def zbar(driver, canvas_script, folder, name):
    """What zbarimg (not the page) reads in a canvas's picture."""
    data = js(driver, canvas_script)
    path = os.path.join(folder, name + ".png")
    with open(path, "wb") as f:
        f.write(base64.b64decode(data.split(",", 1)[1]))
    read = subprocess.run(["zbarimg", "--quiet", "--raw", "-Sdisable", "-Sqrcode.enable", path],
                          capture_output=True, timeout=60)
    return read.stdout.decode("utf-8").rstrip("\n")


ENCODER_CASES = [
    "1",  # version 1, alphanumeric
    "HELLO WORLD",
    "https://plumo.local/api/status",  # lower case: bytes
    "Grüße aus der Küche €",  # beyond ASCII
    "MT:" + "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:" * 4,  # version 8: from 7 on, version fields
    "x" * 300,  # byte mode with a 16-bit count
    "A" * 1500,  # alphanumeric with an 11-bit count
    "B" * 2500,  # alphanumeric with a 13-bit count
    "".join(chr(32 + (i * 7) % 95) for i in range(2331)),  # the most bytes level M holds: version 40
]


def matter(driver, url, folder):
    driver.get(url)
    wait(driver, "the Matter state", lambda: text_of(driver, "matter-last"))
    c = api(url, "api/matter/commissioning")
    expect("fabrics", text_of(driver, "matter-fabrics"), str(c["fabric_count"]))
    expect("last pairing", text_of(driver, "matter-last"), c["latest_commissioning_status"]["value"].replace("_", " "))
    driver.find_element(By.ID, "matter-open").click()
    note = answered(driver, "matter-note")
    if not note.startswith("Pairing window open"):
        raise Failed("pairing window: " + note)
    window = api(url, "api/matter/commissioning", "POST")  # the same codes again
    expect("manual code", driver.find_element(By.ID, "matter-manual").get_attribute("data-code"), window["manual_code"])
    expect("manual code shown", text_of(driver, "matter-manual").replace("-", ""), window["manual_code"])
    expect("QR payload shown", text_of(driver, "matter-payload"), window["qr_code"])
    read = zbar(driver, "return document.getElementById('matter-qr').toDataURL('image/png')", folder, "matter")
    expect("QR code read by zbarimg", read, window["qr_code"])
    expect("last pairing", api(url, "api/matter/commissioning")["latest_commissioning_status"]["value"], "started")
    wait(driver, "the window's state", lambda: text_of(driver, "matter-last") == "started")
    # The encoder beyond the pairing payload: each symbol read back as it was given.
    versions = []
    for i, payload in enumerate(ENCODER_CASES):
        version = js(driver, "window.qrTest = document.createElement('canvas');"
                             "return Plumo.qr.draw(window.qrTest, arguments[0], 4).version", payload)
        read = zbar(driver, "return window.qrTest.toDataURL('image/png')", folder, "case%d" % i)
        if read != payload:
            raise Failed("version %d: zbarimg reads %r for %r" % (version, read[:80], payload[:80]))
        versions.append(version)
    if versions[0] != 1 or versions[-1] != 40 or not any(7 <= v < 10 for v in versions) or versions != sorted(versions):
        raise Failed("the cases' versions are %r" % versions)
    if js(driver, "try { Plumo.qr.encode('x'.repeat(2332)); return 'encoded'; } catch (e) { return e.message; }") \
            != "Too long for a QR code":
        raise Failed("a payload beyond version 40 was not refused")


def update(driver, url, folder):
    driver.get(url)
    wait(driver, "the installed version", lambda: text_of(driver, "update-installed") not in ("", "\u2026"))
    expect("installed", text_of(driver, "update-installed"), api(url, "api/status/system")["version"])
    driver.find_element(By.ID, "update-check").click()
    wait(driver, "the check's result", lambda: driver.find_element(By.ID, "update-found").get_attribute("data-result"))
    expect("check result", api(url, "api/update/status")["check"]["status"], "not_available")
    expect("nothing found", text_of(driver, "update-found"), "none, the firmware is up to date")
    if driver.find_element(By.ID, "update-install").is_enabled():
        raise Failed("install offered with nothing found")
    # The server offers a newer version now.
    os.replace(os.path.join(folder, "directory-next.json"), os.path.join(folder, "directory.json"))
    driver.find_element(By.ID, "update-check").click()
    wait(driver, "the newer version", lambda: text_of(driver, "update-found") not in ("", "checking\u2026",
                                                                                     "none, the firmware is up to date"))
    check = api(url, "api/update/status")["check"]
    expect("check result", check["status"], "available")
    expect("version found", text_of(driver, "update-found"), check["available_version"])
    wait(driver, "the changelog", lambda: text_of(driver, "update-changelog"))
    expect("changelog", text_of(driver, "update-changelog"),
           api(url, "api/update/changelog?version=" + check["available_version"])["changelog"])
    wait(driver, "the install button", lambda: driver.find_element(By.ID, "update-install").is_enabled())
    driver.find_element(By.ID, "update-install").click()
    # The download shows; checking, unpacking and preparing pass quicker than the panel reads.
    try:
        wait(driver, "the restart", lambda: text_of(driver, "update-note") == "The device is restarting into the new firmware\u2026")
    except Failed as failure:
        raise Failed("%s (the panel shows %r, %r, having seen %r)" % (failure, text_of(driver, "update-note"),
                     text_of(driver, "update-action"), js(driver, "return Plumo.update.seen()")))
    # Which steps the panel's polls catch depends on the machine's speed (a small bundle downloads
    # between two polls under load): at least one of them must have been shown.
    seen = js(driver, "return Plumo.update.seen()")
    if not any(step in seen for step in ("download", "verify", "unpack", "prepare")):
        raise Failed("the panel saw the actions %r" % seen)


def main():
    command, url = sys.argv[1], sys.argv[2].rstrip("/") + "/"
    profile = tempfile.mkdtemp(prefix="plumo-page-")
    downloads = os.path.join(profile, "downloads")
    os.mkdir(downloads)
    driver = browser(os.path.join(profile, "chromium"), downloads)
    try:
        if command == "view":
            view(driver, url, sys.argv[3])
        elif command == "draw":
            draw(driver, url, sys.argv[3])
        elif command == "files":
            files(driver, url, sys.argv[3], downloads)
        elif command == "key":
            key(driver, url, sys.argv[3])
        elif command == "panels":
            panels(driver, url, sys.argv[3])
        elif command == "wifi":
            wifi(driver, url)
        elif command == "matter":
            matter(driver, url, sys.argv[3])
        elif command == "update":
            update(driver, url, sys.argv[3])
        else:
            raise Failed("unknown command " + command)
        print("ok")
    except Failed as failure:
        print(failure)
        print(driver.get_log("browser"))
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)  # only the folder made above


if __name__ == "__main__":
    main()
