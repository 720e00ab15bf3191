/* Firmware updates (/api/update/...): the installed version, a check for a
 * newer one with its changelog, its installation with the download's
 * progress, and the updater's state while it works. The device restarts
 * into the new firmware at the end. */
"use strict";

Plumo.update = (function () {
  const $ = id => document.getElementById(id);
  let polling = null, found = "", installing = false, gone = false;
  const seen = new Set(); // the updater's actions this page has shown

  function say(text, isError) {
    Plumo.api.say($("update-note"), text, isError);
  }

  async function installed() {
    try {
      const system = await Plumo.api.json("GET", "/api/status/system");
      $("update-installed").textContent = system.version;
      return true;
    } catch (_) {
      return false;
    }
  }

  async function changelog(version) {
    try {
      const reply = await Plumo.api.json("GET", "/api/update/changelog?" + Plumo.api.query({ version: version }));
      $("update-changelog").textContent = reply.changelog;
      $("update-changelog").hidden = false;
    } catch (error) {
      say(error.message, true);
    }
  }

  function failed(status) {
    return status !== "ok" && status !== "busy";
  }

  /* A reading that gives up soon: a device that restarts may leave a request unanswered. */
  function status() {
    return Plumo.api.json("GET", "/api/update/status", undefined, 5000);
  }

  function showInstall(install) {
    const busy = install.event !== "none" && install.event !== "session_stop";
    const d = install.download;
    $("update-action").textContent = install.action === "none" ? "" :
      install.action.replace(/_/g, " ") + (failed(install.status) ? ": " + install.status.replace(/_/g, " ") : "") +
      (install.detail ? " (" + install.detail + ")" : "");
    $("update-action").dataset.action = install.action;
    seen.add(install.action);
    $("update-action").dataset.status = install.status;
    const progress = $("update-progress");
    progress.hidden = !(install.action === "download" && d.total_bytes > 0);
    if (d.total_bytes > 0) { progress.max = d.total_bytes; progress.value = d.received_bytes; }
    $("update-abort").hidden = !(busy && install.action === "download");
    return busy;
  }

  /* One reading of the updater; true while it is still at work. Once an
   * install was asked for, a device that stops answering is restarting. */
  async function poll() {
    let s;
    try {
      s = await status();
    } catch (error) {
      if (installing) {
        gone = true;
        say("The device is restarting into the new firmware\u2026", false);
        return true;
      }
      say(error.message, true);
      return false;
    }
    if (installing && gone) {
      installing = gone = false;
      await installed();
      say("Restarted with firmware " + $("update-installed").textContent, false);
    }
    const checking = s.check.event === "start";
    const working = showInstall(s.install);
    if (installing && !working && failed(s.install.status)) installing = false;
    $("update-install").disabled = !s.install.is_allowed || working || !s.check.available_version;
    if (s.check.event === "stop") {
      const result = s.check.status;
      $("update-found").dataset.result = result;
      if (result === "available") {
        $("update-found").textContent = s.check.available_version;
        if (found !== s.check.available_version) {
          found = s.check.available_version;
          await changelog(found);
        }
      } else {
        $("update-found").textContent = result === "not_available" ? "none, the firmware is up to date" : "the check failed";
        $("update-changelog").hidden = true;
        found = "";
      }
    }
    return checking || working || installing;
  }

  function watch() {
    clearTimeout(polling);
    const step = async () => {
      if (await poll()) polling = setTimeout(step, 500);
    };
    step();
  }

  async function act(method, path, text) {
    say(text, false);
    try {
      await Plumo.api.request(method, path);
      watch();
      return true;
    } catch (error) {
      installing = false;
      say(error.message, true);
      return false;
    }
  }

  function start() {
    $("update-check").addEventListener("click", async () => {
      $("update-found").textContent = "checking\u2026";
      if (await act("POST", "/api/update/check", "checking\u2026")) say("", false);
    });
    $("update-install").addEventListener("click", async () => {
      if (!found) return;
      installing = true;
      if (await act("POST", "/api/update/install?" + Plumo.api.query({ version: found }), "installing " + found + "\u2026")) {
        say("Installing " + found + "; the device restarts when it is done", false);
      }
    });
    $("update-abort").addEventListener("click", () => act("POST", "/api/update/abort_download", "stopping the download\u2026"));
    installed();
    watch();
    Plumo.api.onKeyChange(() => { installed(); watch(); });
  }

  return { start, seen: () => Array.from(seen) };
})();
Plumo.panels.push(Plumo.update);
