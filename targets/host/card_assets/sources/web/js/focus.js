/* The focus timer through its snapshot (/api/vorn/snapshot): its state as
 * the device gives it, a start made of a snapshot of the page's own (a
 * single countdown, intervals, or occupied without an end), a pause or a
 * resume (the timer's own snapshot, paused or not) and a stop (a snapshot of
 * a timer not started).
 *
 * The timer takes a snapshot only when it is later, by the device's clock,
 * than the last action on the device itself (or it is taken for an echo of
 * its own), and only when it is valid (a well-formed card id, 5 minutes to 8
 * hours per interval, 2 to 35 cycles, at most 24 hours of countdown); it
 * answers OK in every case, so the page reads the state back to tell. */
"use strict";

Plumo.focus = (function () {
  const $ = id => document.getElementById(id);
  let cardId = null;

  function say(text, isError) {
    Plumo.api.say($("focus-note"), text, isError);
  }

  function clock(ms) {
    const s = Math.floor(ms / 1000);
    const h = Math.floor(s / 3600), m = Math.floor(s / 60) % 60, r = s % 60;
    return (h ? h + ":" + String(m).padStart(2, "0") : String(m)) + ":" + String(r).padStart(2, "0");
  }

  function describe(snapshot) {
    const s = snapshot.snapshot;
    const paused = s.is_paused ? ", paused" : "";
    switch (s.type) {
      case "NOT_STARTED": return "Not running";
      case "INFINITE": return "Busy, no end" + paused;
      case "SIMPLE": return "Countdown, " + clock(s.time_left_ms) + " left" + paused;
      case "INTERVAL": {
        const work = s.current_interval % 2 === 0;
        const cycle = Math.floor(s.current_interval / 2) + 1;
        return (work ? "Work " : "Rest ") + cycle + " of " + s.interval_settings.interval_work_cycles_count + ", " +
          clock(s.current_interval_time_left_ms) + " left" + paused;
      }
      default: return s.type;
    }
  }

  /* The device's snapshot with the device's clock at the time of reading. */
  async function read() {
    const sent = Date.now();
    const snapshot = await Plumo.api.json("GET", "/api/vorn/snapshot");
    snapshot.read_at = sent + (Date.now() - sent) / 2;
    return snapshot;
  }

  function show(snapshot) {
    const state = $("focus-state");
    state.textContent = describe(snapshot);
    state.dataset.type = snapshot.snapshot.type;
    state.dataset.paused = snapshot.snapshot.is_paused ? "1" : "0";
    const pause = $("focus-pause");
    pause.disabled = snapshot.snapshot.type === "NOT_STARTED";
    pause.textContent = snapshot.snapshot.is_paused ? "Resume" : "Pause";
  }

  async function refresh() {
    try {
      show(await read());
    } catch (error) {
      say(error.message, true);
    }
  }

  /* An identifier of this page in the form the timer checks (random, version 4). */
  function makeCardId() {
    const b = crypto.getRandomValues(new Uint8Array(16));
    b[6] = (b[6] & 0x0f) | 0x40;
    b[8] = (b[8] & 0x3f) | 0x80;
    const hex = Array.from(b, x => x.toString(16).padStart(2, "0")).join("");
    return hex.slice(0, 8) + "-" + hex.slice(8, 12) + "-" + hex.slice(12, 16) + "-" + hex.slice(16, 20) + "-" + hex.slice(20);
  }

  function minutes(id, low, high) {
    const value = Number($(id).value);
    if (!Number.isFinite(value) || value < low || value > high) {
      throw new Error($(id).dataset.label + " must be " + low + " to " + high);
    }
    return Math.round(value * 60000);
  }

  /* The timer part of a snapshot for the chosen mode, checked as the device will. */
  function timerPart(mode) {
    const common = { card_id: cardId, is_paused: false };
    if (mode === "SIMPLE") return Object.assign({ type: "SIMPLE" }, common, { time_left_ms: minutes("focus-minutes", 1, 1440) });
    if (mode === "INFINITE") return Object.assign({ type: "INFINITE" }, common);
    const work = minutes("focus-work", 5, 480), rest = minutes("focus-rest", 5, 480);
    const cycles = Number($("focus-cycles").value);
    if (!Number.isInteger(cycles) || cycles < 2 || cycles > 35) throw new Error("Cycles must be 2 to 35");
    return Object.assign({ type: "INTERVAL" }, common, {
      current_interval: 0, current_interval_time_total_ms: work, current_interval_time_left_ms: work,
      interval_settings: { type: "INTERVAL", interval_work_ms: work, interval_rest_ms: rest,
        interval_work_cycles_count: cycles, is_autostart_enabled: $("focus-autostart").checked },
    });
  }

  /* Sends a snapshot stamped just after the device's present time, then
   * reads back what the timer made of it. `make` turns the device's present
   * snapshot into the one to send. */
  async function apply(make, verb, done) {
    say(verb + "\u2026", false);
    try {
      const now = await read();
      const part = make(now.snapshot);
      const stamp = Math.max(now.snapshot_timestamp_ms + 1,
        Math.round(now.snapshot_timestamp_ms + (Date.now() - now.read_at)));
      await Plumo.api.request("PUT", "/api/vorn/snapshot", JSON.stringify({ snapshot: part, snapshot_timestamp_ms: stamp }),
        { "Content-Type": "application/json" });
      const after = await read();
      show(after);
      if (after.snapshot.type !== part.type || !!after.snapshot.is_paused !== !!part.is_paused) {
        throw new Error("The timer did not take it (" + describe(after) + ")");
      }
      say(typeof done === "function" ? done(part) : done, false);
    } catch (error) {
      say(error.message, true);
    }
  }

  function start() {
    cardId = sessionStorage.getItem("plumo-card-id") || makeCardId();
    sessionStorage.setItem("plumo-card-id", cardId);
    const mode = $("focus-mode");
    const fields = () => {
      $("focus-simple").hidden = mode.value !== "SIMPLE";
      $("focus-interval").hidden = mode.value !== "INTERVAL";
    };
    mode.addEventListener("change", fields);
    fields();
    $("focus-form").addEventListener("submit", e => {
      e.preventDefault();
      let part;
      try {
        part = timerPart(mode.value);
      } catch (error) {
        say(error.message, true);
        return;
      }
      apply(() => part, "starting", "Started");
    });
    $("focus-stop").addEventListener("click", () => apply(() => ({ type: "NOT_STARTED" }), "stopping", "Stopped"));
    // The running timer as it is, paused or going on.
    $("focus-pause").addEventListener("click", () => apply(current => {
      if (current.type === "NOT_STARTED") throw new Error("The timer is not running");
      return Object.assign({}, current, { card_id: cardId, is_paused: !current.is_paused });
    }, $("focus-pause").textContent === "Resume" ? "resuming" : "pausing", part => (part.is_paused ? "Paused" : "Resumed")));
    refresh();
    setInterval(() => { if (!document.hidden) refresh(); }, 3000);
    Plumo.api.onKeyChange(refresh);
  }

  return { start, refresh };
})();
Plumo.panels.push(Plumo.focus);
