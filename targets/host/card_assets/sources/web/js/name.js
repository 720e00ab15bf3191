/* The device's name (/api/name): shown, and changed; the device's name
 * service says what it refuses. */
"use strict";

Plumo.name = (function () {
  const $ = id => document.getElementById(id);

  async function load() {
    try {
      const reply = await Plumo.api.json("GET", "/api/name");
      $("name-input").value = reply.name;
      $("name-current").textContent = reply.name;
      Plumo.api.say($("name-note"), "", false);
    } catch (error) {
      Plumo.api.say($("name-note"), error.message, true);
    }
  }

  function start() {
    $("name-form").addEventListener("submit", async e => {
      e.preventDefault();
      const note = $("name-note");
      Plumo.api.say(note, "saving\u2026", false);
      try {
        await Plumo.api.json("POST", "/api/name", { name: $("name-input").value });
        await load();
        Plumo.api.say(note, "Saved", false);
      } catch (error) {
        Plumo.api.say(note, error.message, true);
      }
    });
    load();
    Plumo.api.onKeyChange(load);
  }

  return { start };
})();
Plumo.panels.push(Plumo.name);
