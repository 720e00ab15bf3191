/* A text or a countdown on either display through /api/display/draw, under
 * this page's own application id. */
"use strict";

Plumo.draw = (function () {
  const APP_ID = "web_page";
  const $ = id => document.getElementById(id);

  function element() {
    const display = $("draw-display").value;
    const colour = "#" + $("draw-color").value.slice(1) + "ff";
    const timeout = Math.max(0, Math.floor(Number($("draw-timeout").value) || 0));
    const e = { id: "page_" + display, display: display, align: "center", color: colour };
    if (timeout > 0) e.timeout = timeout;
    if ($("draw-type").value === "countdown") {
      const minutes = Math.max(0, Number($("draw-minutes").value) || 0);
      e.type = "countdown";
      e.timestamp = String(Math.floor(Date.now() / 1000 + minutes * 60));
      e.direction = "time_left";
      e.show_hours = "when_non_zero";
    } else {
      e.type = "text";
      e.text = $("draw-text").value;
      e.font = $("draw-font").value;
    }
    return e;
  }

  function start() {
    const state = $("draw-state");
    $("draw-type").addEventListener("change", () => {
      const countdown = $("draw-type").value === "countdown";
      $("draw-text-row").hidden = countdown;
      $("draw-countdown-row").hidden = !countdown;
    });
    $("draw-form").addEventListener("submit", async e => {
      e.preventDefault();
      Plumo.api.say(state, "sending\u2026", false);
      try {
        await Plumo.api.json("POST", "/api/display/draw", { app_id: APP_ID, elements: [element()] });
        Plumo.api.say(state, "Shown", false);
      } catch (error) {
        Plumo.api.say(state, error.message, true);
      }
    });
    $("draw-clear").addEventListener("click", async () => {
      try {
        await Plumo.api.request("DELETE", "/api/display/draw?" + Plumo.api.query({ app_id: APP_ID }));
        Plumo.api.say(state, "Removed", false);
      } catch (error) {
        Plumo.api.say(state, error.message, true);
      }
    });
  }

  return { start };
})();
Plumo.panels.push(Plumo.draw);
