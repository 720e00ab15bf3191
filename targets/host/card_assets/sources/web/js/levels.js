/* The brightness of both displays (/api/display/brightness: a percentage
 * or "auto", which follows the light sensor) and the speaker's volume
 * (/api/audio/volume). A change is sent when a slider is let go. */
"use strict";

Plumo.levels = (function () {
  const $ = id => document.getElementById(id);
  const DISPLAYS = ["front", "back"];

  function say(text, isError) {
    Plumo.api.say($("levels-note"), text, isError);
  }

  function showDisplay(display, value) {
    const auto = value === "auto";
    $("bright-" + display + "-auto").checked = auto;
    $("bright-" + display).disabled = auto;
    if (!auto) $("bright-" + display).value = value;
    $("bright-" + display + "-value").textContent = auto ? "auto" : value + " %";
  }

  async function load() {
    try {
      const b = await Plumo.api.json("GET", "/api/display/brightness");
      DISPLAYS.forEach(d => showDisplay(d, b[d]));
      const v = await Plumo.api.json("GET", "/api/audio/volume");
      $("volume").value = v.volume;
      $("volume-value").textContent = v.volume + " %";
      say("", false);
    } catch (error) {
      say(error.message, true);
    }
  }

  async function send(path, params, done) {
    say("setting\u2026", false);
    try {
      await Plumo.api.request("POST", path + "?" + Plumo.api.query(params));
      await load();
      say(done, false);
    } catch (error) {
      say(error.message, true);
    }
  }

  function start() {
    DISPLAYS.forEach(display => {
      const label = display === "front" ? "Front" : "Back";
      const slider = $("bright-" + display), auto = $("bright-" + display + "-auto");
      slider.addEventListener("input", () => { $("bright-" + display + "-value").textContent = slider.value + " %"; });
      slider.addEventListener("change", () =>
        send("/api/display/brightness", { [display]: slider.value }, label + " brightness " + slider.value + " %"));
      auto.addEventListener("change", () => {
        const value = auto.checked ? "auto" : slider.value;
        send("/api/display/brightness", { [display]: value }, label + " brightness " + (auto.checked ? "auto" : value + " %"));
      });
    });
    const volume = $("volume");
    volume.addEventListener("input", () => { $("volume-value").textContent = volume.value + " %"; });
    volume.addEventListener("change", () => send("/api/audio/volume", { volume: volume.value }, "Volume " + volume.value + " %"));
    load();
    Plumo.api.onKeyChange(load);
  }

  return { start };
})();
Plumo.panels.push(Plumo.levels);
