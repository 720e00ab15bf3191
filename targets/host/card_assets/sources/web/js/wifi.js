/* Wi-Fi (/api/wifi/...): the connection's state, the networks around (a
 * scan, which the device makes only while it is not connected), connecting
 * with a passphrase by DHCP or with static addresses, and disconnecting. */
"use strict";

Plumo.wifi = (function () {
  const $ = id => document.getElementById(id);
  const SECURITY = ["Open", "WPA", "WPA2", "WEP", "WPA/WPA2", "WPA3", "WPA2/WPA3"];

  function say(text, isError) {
    Plumo.api.say($("wifi-note"), text, isError);
  }

  function describe(s) {
    if (s.state !== "connected") return s.state.charAt(0).toUpperCase() + s.state.slice(1);
    const ip = s.ip_config || {};
    return "Connected to " + s.ssid + " (" + s.security + ", channel " + s.channel + ", " + s.rssi + " dBm), " +
      ip.address + " " + (ip.ip_method === "static" ? "static" : "by DHCP");
  }

  async function status() {
    try {
      const s = await Plumo.api.json("GET", "/api/wifi/status");
      const element = $("wifi-status");
      element.textContent = describe(s);
      element.dataset.state = s.state;
      element.dataset.address = s.ip_config ? s.ip_config.address : "";
      $("wifi-disconnect").disabled = s.state !== "connected";
      return s;
    } catch (error) {
      $("wifi-status").textContent = error.message;
      $("wifi-status").dataset.state = "";
      return null;
    }
  }

  function choose(network) {
    $("wifi-ssid").value = network.ssid;
    $("wifi-security").value = SECURITY.indexOf(network.security) >= 0 ? network.security : "WPA2";
    $("wifi-password").value = "";
    $("wifi-password").focus();
  }

  async function scan() {
    const body = $("wifi-networks").tBodies[0];
    say("scanning\u2026", false);
    try {
      const reply = await Plumo.api.json("GET", "/api/wifi/networks");
      body.textContent = "";
      reply.networks.slice().sort((a, b) => b.rssi - a.rssi).forEach(network => {
        const tr = body.insertRow();
        tr.dataset.ssid = network.ssid;
        tr.insertCell().textContent = network.ssid;
        tr.insertCell().textContent = network.security;
        tr.insertCell().textContent = network.rssi + " dBm";
        const use = document.createElement("button");
        use.type = "button";
        use.textContent = "Use";
        use.addEventListener("click", () => choose(network));
        tr.insertCell().appendChild(use);
      });
      $("wifi-networks").hidden = false;
      say(reply.count + (reply.count === 1 ? " network" : " networks"), false);
    } catch (error) {
      say(error.message, true);
    }
  }

  /* The connect body; an empty address field is left out, so that the
   * device names what is missing. */
  function connectBody() {
    const ip = { ip_method: $("wifi-method").value };
    if (ip.ip_method === "static") {
      ip.ip_type = "ipv4";
      ["address", "mask", "gateway"].forEach(name => {
        const value = $("wifi-" + name).value.trim();
        if (value) ip[name] = value;
      });
    }
    return { ssid: $("wifi-ssid").value, password: $("wifi-password").value, security: $("wifi-security").value, ip_config: ip };
  }

  function start() {
    const security = $("wifi-security");
    SECURITY.forEach(name => {
      const o = document.createElement("option");
      o.value = name;
      o.textContent = name;
      security.appendChild(o);
    });
    security.value = "WPA2";
    $("wifi-method").addEventListener("change", () => { $("wifi-static").hidden = $("wifi-method").value !== "static"; });
    $("wifi-scan").addEventListener("click", scan);
    $("wifi-disconnect").addEventListener("click", async () => {
      say("disconnecting\u2026", false);
      try {
        await Plumo.api.request("POST", "/api/wifi/disconnect");
        say("Disconnected", false);
      } catch (error) {
        say(error.message, true);
      }
      await status();
    });
    $("wifi-form").addEventListener("submit", async e => {
      e.preventDefault();
      const body = connectBody();
      say("connecting to " + body.ssid + "\u2026", false);
      try {
        await Plumo.api.json("POST", "/api/wifi/connect", body);
        say("Connected to " + body.ssid, false);
        $("wifi-password").value = "";
      } catch (error) {
        say(error.message, true);
      }
      await status();
    });
    status();
    setInterval(() => { if (!document.hidden) status(); }, 10000);
    Plumo.api.onKeyChange(status);
  }

  return { start, status };
})();
Plumo.panels.push(Plumo.wifi);
