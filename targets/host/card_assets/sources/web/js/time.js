/* The device's clock and time zone (/api/time...): its local time, the zone
 * picked from the device's own list of zones, and its clock set from this
 * computer's. */
"use strict";

Plumo.time = (function () {
  const $ = id => document.getElementById(id);
  let zonesLoaded = false;

  function say(text, isError) {
    Plumo.api.say($("time-note"), text, isError);
  }

  async function clock() {
    try {
      const reply = await Plumo.api.json("GET", "/api/time");
      $("time-now").textContent = reply.timestamp.replace("T", " ");
      $("time-now").dataset.timestamp = reply.timestamp;
    } catch (error) {
      say(error.message, true);
    }
  }

  function option(value, text) {
    const o = document.createElement("option");
    o.value = value;
    o.textContent = text;
    return o;
  }

  /* The zone list, with the device's zone chosen; a zone that is not in the
   * list (a default such as "Universal") is shown first as it is. */
  async function zones() {
    try {
      const [list, current] = await Promise.all([Plumo.api.json("GET", "/api/time/tzlist"),
        Plumo.api.json("GET", "/api/time/timezone")]);
      const select = $("time-zone");
      select.textContent = "";
      if (!list.some(z => z.name === current.timezone)) select.appendChild(option(current.timezone, current.timezone));
      list.forEach(z => select.appendChild(option(z.name, "UTC" + z.offset + "  " + z.name + " (" + z.abbr + ")")));
      select.value = current.timezone;
      $("time-zone-current").textContent = current.timezone;
      zonesLoaded = true;
    } catch (error) {
      say(error.message, true);
    }
  }

  /* This computer's time with its offset, as the device takes it. */
  function localTimestamp() {
    const now = new Date();
    const pad = n => String(Math.floor(Math.abs(n))).padStart(2, "0");
    const offset = -now.getTimezoneOffset();
    return now.getFullYear() + "-" + pad(now.getMonth() + 1) + "-" + pad(now.getDate()) + "T" + pad(now.getHours()) + ":" +
      pad(now.getMinutes()) + ":" + pad(now.getSeconds()) + (offset < 0 ? "-" : "+") + pad(offset / 60) + ":" + pad(offset % 60);
  }

  function start() {
    $("time-zone-set").addEventListener("click", async () => {
      const zone = $("time-zone").value;
      say("setting\u2026", false);
      try {
        await Plumo.api.request("POST", "/api/time/timezone?" + Plumo.api.query({ timezone: zone }));
        await zones();
        await clock();
        say("Time zone set to " + zone, false);
      } catch (error) {
        say(error.message, true);
      }
    });
    $("time-sync").addEventListener("click", async () => {
      say("setting\u2026", false);
      try {
        await Plumo.api.request("POST", "/api/time/timestamp?" + Plumo.api.query({ timestamp: localTimestamp() }));
        await clock();
        say("Clock set from this computer", false);
      } catch (error) {
        say(error.message, true);
      }
    });
    clock();
    zones();
    setInterval(() => { if (!document.hidden) clock(); }, 5000);
    Plumo.api.onKeyChange(() => { clock(); zones(); });
  }

  return { start, loaded: () => zonesLoaded };
})();
Plumo.panels.push(Plumo.time);
