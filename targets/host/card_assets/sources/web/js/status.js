/* The device's state as /api/status gives it: the firmware's version and
 * build, the uptime, the battery and the USB supply. */
"use strict";

Plumo.status = (function () {
  const $ = id => document.getElementById(id);
  const POWER_STATES = { charged: "charged", charging: "charging", discharging: "on battery" };

  function show(status) {
    const s = status.system, p = status.power;
    $("status-version").textContent = s.version;
    $("status-build").textContent = s.branch + ", " + s.build_date + ", " + s.commit_hash;
    $("status-uptime").textContent = s.uptime;
    $("status-battery").textContent = p.battery_charge + " %, " + (POWER_STATES[p.state] || p.state);
    $("status-battery").dataset.state = p.state;
    $("status-cell").textContent = p.battery_voltage + " mV, " + p.battery_current + " mA";
    $("status-usb").textContent = p.usb_voltage + " mV";
  }

  async function refresh() {
    const note = $("status-note");
    try {
      show(await Plumo.api.json("GET", "/api/status"));
      Plumo.api.say(note, "", false);
    } catch (error) {
      Plumo.api.say(note, error.message, true);
    }
  }

  function start() {
    $("status-refresh").addEventListener("click", refresh);
    refresh();
    setInterval(() => { if (!document.hidden) refresh(); }, 10000);
    Plumo.api.onKeyChange(refresh);
  }

  return { start, refresh };
})();
Plumo.panels.push(Plumo.status);
