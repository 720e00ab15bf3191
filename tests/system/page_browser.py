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
"""
import base64
import os
import shutil
import sys
import tempfile
import time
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
