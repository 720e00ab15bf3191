/* The device's buttons and switch positions through the /api/input socket:
 * {"name":1} holds a button, {"name":0} lets it go; the device lets go of
 * everything this socket held when it closes. */
"use strict";

Plumo.buttons = (function () {
  const KEYS = [
    { name: "up", label: "Up", keys: ["ArrowUp"] },
    { name: "down", label: "Down", keys: ["ArrowDown"] },
    { name: "ok", label: "OK", keys: ["Enter"] },
    { name: "back", label: "Back", keys: ["Escape", "Backspace"] },
    { name: "start", label: "Start", keys: ["s", "S"] },
  ];
  const SWITCH = [
    { name: "vorn", label: "Vorn", keys: ["1"] },
    { name: "custom", label: "Custom", keys: ["2"] },
    { name: "off", label: "Off", keys: ["3"] },
    { name: "apps", label: "Apps", keys: ["4"] },
    { name: "settings", label: "Settings", keys: ["5"] },
  ];
  let ws = null, retry = null;
  const held = new Set();
  const buttons = {};
  let errorBox;

  function connect() {
    clearTimeout(retry);
    if (ws) { ws.onclose = null; ws.close(); }
    ws = Plumo.api.socket("/api/input");
    let opened = false;
    ws.onopen = () => { opened = true; Plumo.api.say(errorBox, "", false); };
    ws.onclose = () => {
      // A refusal with a key is not repeated: each wrong key adds to the device's wait.
      const again = opened || !Plumo.api.key();
      Plumo.api.say(errorBox, (opened ? "The buttons' connection closed" : "The device refused the buttons' connection (access key?)") +
        (again ? ", trying again\u2026" : ""), true);
      held.clear();
      Object.values(buttons).forEach(b => b.classList.remove("held"));
      if (again) retry = setTimeout(connect, opened ? 3000 : 10000);
    };
  }

  function send(name, down) {
    if (!ws || ws.readyState !== WebSocket.OPEN) {
      Plumo.api.say(errorBox, "The buttons are not connected", true);
      return;
    }
    if (down === held.has(name)) return;
    if (down) held.add(name); else held.delete(name);
    buttons[name].classList.toggle("held", down);
    ws.send(JSON.stringify({ [name]: down ? 1 : 0 }));
  }

  function build(containerId, list, isSwitch) {
    const container = document.getElementById(containerId);
    list.forEach(item => {
      const b = document.createElement("button");
      b.type = "button";
      b.id = "button-" + item.name;
      b.textContent = item.label;
      b.dataset.name = item.name;
      b.addEventListener("pointerdown", e => { e.preventDefault(); send(item.name, true); });
      ["pointerup", "pointerleave", "pointercancel"].forEach(type => b.addEventListener(type, () => send(item.name, false)));
      if (isSwitch) b.addEventListener("click", () => {
        Object.values(buttons).forEach(o => { if (o.dataset.switch) o.classList.toggle("on", o === b); });
      });
      if (isSwitch) b.dataset.switch = "1";
      buttons[item.name] = b;
      container.appendChild(b);
    });
  }

  function keyOf(event) {
    return KEYS.concat(SWITCH).find(item => item.keys.indexOf(event.key) >= 0);
  }

  function typing(event) {
    const t = event.target;
    return t && (t.tagName === "INPUT" || t.tagName === "SELECT" || t.tagName === "TEXTAREA");
  }

  function start() {
    errorBox = document.getElementById("buttons-error");
    build("buttons-keys", KEYS, false);
    build("buttons-switch", SWITCH, true);
    document.addEventListener("keydown", e => {
      const item = keyOf(e);
      if (!item || typing(e) || e.ctrlKey || e.metaKey || e.altKey) return;
      e.preventDefault();
      if (!e.repeat) send(item.name, true);
    });
    document.addEventListener("keyup", e => {
      const item = keyOf(e);
      if (item && !typing(e)) send(item.name, false);
    });
    window.addEventListener("blur", () => Array.from(held).forEach(name => send(name, false)));
    connect();
    Plumo.api.onKeyChange(connect);
  }

  return { start };
})();
Plumo.panels.push(Plumo.buttons);
