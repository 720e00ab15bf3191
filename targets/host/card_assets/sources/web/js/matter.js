/* Matter (/api/matter/commissioning): the fabrics the device is in, the last
 * pairing's result, and a pairing window with its codes: the manual code and
 * the QR code, drawn here from the payload the device gives. */
"use strict";

Plumo.matter = (function () {
  const $ = id => document.getElementById(id);

  function say(text, isError) {
    Plumo.api.say($("matter-note"), text, isError);
  }

  async function load() {
    try {
      const c = await Plumo.api.json("GET", "/api/matter/commissioning");
      $("matter-fabrics").textContent = String(c.fabric_count);
      $("matter-last").textContent = c.latest_commissioning_status.value.replace(/_/g, " ");
      $("matter-last").dataset.value = c.latest_commissioning_status.value;
    } catch (error) {
      say(error.message, true);
    }
  }

  /* "34970112332" as people type it: 3497-011-2332 (21 digits: 3497-0112-3324-1234-0000). */
  function grouped(code) {
    return code.length === 11 ? code.slice(0, 4) + "-" + code.slice(4, 7) + "-" + code.slice(7)
      : code.replace(/(\d{4})(?=\d)/g, "$1-");
  }

  /* The window's end from the device's uptime (both count from its start). */
  async function minutesLeft(availableUntil) {
    try {
      const system = await Plumo.api.json("GET", "/api/status/system");
      const m = /(\d+)d (\d+)h (\d+)m (\d+)s/.exec(system.uptime);
      if (!m) return null;
      const uptimeMs = (((Number(m[1]) * 24 + Number(m[2])) * 60 + Number(m[3])) * 60 + Number(m[4])) * 1000;
      return Math.max(0, Math.round((Number(availableUntil) - uptimeMs) / 60000));
    } catch (_) {
      return null;
    }
  }

  async function open() {
    say("opening\u2026", false);
    try {
      const w = await Plumo.api.json("POST", "/api/matter/commissioning");
      $("matter-manual").textContent = grouped(w.manual_code);
      $("matter-manual").dataset.code = w.manual_code;
      $("matter-payload").textContent = w.qr_code;
      Plumo.qr.draw($("matter-qr"), w.qr_code, 6);
      $("matter-codes").hidden = false;
      const left = await minutesLeft(w.available_until);
      say(left === null ? "Pairing window open" : "Pairing window open for about " + left + " min", false);
      await load();
    } catch (error) {
      say(error.message, true);
    }
  }

  function start() {
    $("matter-open").addEventListener("click", open);
    load();
    Plumo.api.onKeyChange(load);
  }

  return { start, load };
})();
Plumo.panels.push(Plumo.matter);
