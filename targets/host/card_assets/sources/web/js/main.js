/* The page's header (API version, access mode, the access key) and the start
 * of every panel. A panel is a script that adds an object with start() to
 * Plumo.panels. */
"use strict";

(function () {
  const $ = id => document.getElementById(id);

  async function header() {
    try {
      const v = await Plumo.api.json("GET", "/api/version");
      $("api-version").textContent = v.api_semver;
    } catch (error) {
      Plumo.api.say($("api-version"), error.message, true);
    }
    try {
      const a = await Plumo.api.json("GET", "/api/access");
      const text = { disabled: "off (USB only)", enabled: "open", key: "with an access key" }[a.mode] || a.mode;
      $("api-access").textContent = text;
      $("key-form").hidden = a.mode !== "key";
      if (a.mode === "key") checkKey();
    } catch (error) {
      Plumo.api.say($("api-access"), error.message, true);
    }
  }

  /* Whether this connection needs the key, and whether the one given works. */
  async function checkKey() {
    const state = $("key-state");
    try {
      await Plumo.api.request("GET", "/api/storage/status");
      Plumo.api.say(state, Plumo.api.key() ? "key accepted" : "not needed on this connection", false);
    } catch (error) {
      Plumo.api.say(state, (Plumo.api.key() ? "key refused: " : "key needed: ") + error.message, true);
    }
  }

  async function start() {
    // A key kept from before (this tab's session) is tried once before the
    // panels use it: the owner may have changed it meanwhile.
    if (Plumo.api.key()) {
      try {
        await Plumo.api.request("GET", "/api/storage/status");
      } catch (error) {
        if (error.status === 403 || error.status === 429) Plumo.api.setKey("");
      }
    }
    $("key-input").value = Plumo.api.key();
    $("key-form").addEventListener("submit", async e => {
      e.preventDefault();
      const state = $("key-state");
      Plumo.api.say(state, "checking\u2026", false);
      try {
        await Plumo.api.tryKey($("key-input").value);
        Plumo.api.say(state, "key accepted", false);
      } catch (error) {
        Plumo.api.say(state, "key refused: " + error.message, true);
      }
    });
    header();
    Plumo.panels.forEach(panel => panel.start());
  }

  start();
})();
