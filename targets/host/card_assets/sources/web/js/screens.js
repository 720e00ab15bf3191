/* Both displays, live from /api/screen/ws: one socket per display. Frames are
 * run-length packets (n in 3..127 then one block repeated n times, or 0x80|n
 * then n literal blocks); a block is one front pixel (B, G, R) or two back
 * pixels (4-bit grey, the first in the low nibble). */
"use strict";

Plumo.screens = (function () {
  const DISPLAYS = [
    { id: 0, name: "front", width: 72, height: 16, block: 3, bytes: 72 * 16 * 3, scale: 8 },
    { id: 1, name: "back", width: 160, height: 80, block: 2, bytes: 160 * 80 / 2, scale: 3 },
  ];

  function decode(data, block, size) {
    const out = new Uint8Array(size);
    let at = 0;
    for (let i = 0; i < data.length && at < size;) {
      const head = data[i++];
      if (head & 0x80) {
        const n = (head & 0x7f) * block;
        out.set(data.subarray(i, Math.min(i + n, data.length)).subarray(0, size - at), at);
        at += n;
        i += n;
      } else {
        const one = data.subarray(i, i + block);
        for (let k = 0; k < head && at + block <= size; k++, at += block) out.set(one, at);
        i += block;
      }
    }
    return at === size ? out : null;
  }

  /* The front panel as round LEDs on black. */
  function drawFront(ctx, frame, d) {
    const s = d.scale;
    ctx.fillStyle = "#000";
    ctx.fillRect(0, 0, d.width * s, d.height * s);
    for (let y = 0; y < d.height; y++) {
      for (let x = 0; x < d.width; x++) {
        const p = (y * d.width + x) * 3;
        const b = frame[p], g = frame[p + 1], r = frame[p + 2];
        ctx.fillStyle = r | g | b ? "rgb(" + r + "," + g + "," + b + ")" : "#151515";
        ctx.beginPath();
        ctx.arc(x * s + s / 2, y * s + s / 2, s * 0.42, 0, 2 * Math.PI);
        ctx.fill();
      }
    }
  }

  /* The back panel as square grey pixels. */
  function drawBack(ctx, frame, d, image) {
    const px = image.data;
    for (let i = 0; i < frame.length; i++) {
      const pair = frame[i];
      for (let half = 0; half < 2; half++) {
        const grey = ((half ? pair >> 4 : pair) & 0x0f) * 17;
        const x = (2 * i + half) % d.width, y = Math.floor((2 * i + half) / d.width);
        for (let dy = 0; dy < d.scale; dy++) {
          let o = ((y * d.scale + dy) * d.width * d.scale + x * d.scale) * 4;
          for (let dx = 0; dx < d.scale; dx++, o += 4) {
            px[o] = px[o + 1] = px[o + 2] = grey;
            px[o + 3] = 255;
          }
        }
      }
    }
    ctx.putImageData(image, 0, 0);
  }

  const last = [null, null]; // the last decoded frame of each display

  function watch(d) {
    const canvas = document.getElementById("screen-" + d.name);
    const state = document.getElementById("screen-" + d.name + "-state");
    const ctx = canvas.getContext("2d");
    const image = d.id === 1 ? ctx.createImageData(d.width * d.scale, d.height * d.scale) : null;
    let ws = null, retry = null, frames = 0, total = 0, since = performance.now();
    canvas.dataset.frames = "0";

    function connect() {
      clearTimeout(retry);
      if (ws) { ws.onclose = null; ws.close(); }
      Plumo.api.say(state, "connecting\u2026", false);
      let opened = false, refused = "";
      ws = Plumo.api.socket("/api/screen/ws");
      ws.onopen = () => { opened = true; ws.send(JSON.stringify({ display: d.id })); };
      ws.onmessage = event => {
        if (typeof event.data === "string") {
          if (event.data !== "Start streaming..." && event.data !== "Change screen" && event.data !== "Same screen ignore") {
            Plumo.api.say(state, event.data, true);
          }
          return;
        }
        const frame = decode(new Uint8Array(event.data), d.block, d.bytes);
        if (!frame) return;
        last[d.id] = frame;
        if (d.id === 0) drawFront(ctx, frame, d); else drawBack(ctx, frame, d, image);
        frames++;
        total++;
        canvas.dataset.frames = String(total);
        canvas.dataset.signature = signature(frame);
        const now = performance.now();
        if (now - since > 2000) {
          Plumo.api.say(state, "live, " + (frames * 1000 / (now - since)).toFixed(1) + " frames/s", false);
          frames = 0; since = now;
        } else if (state.textContent.indexOf("live") !== 0) {
          Plumo.api.say(state, "live", false);
        }
      };
      ws.onerror = () => { refused = opened ? "connection lost" : "refused (wrong or missing key, or four viewers already)"; };
      ws.onclose = () => {
        // A refusal with a key is not repeated: each wrong key adds to the device's wait.
        const again = opened || !Plumo.api.key();
        Plumo.api.say(state, (refused || "closed") + (again ? ", trying again\u2026" : ""), true);
        if (again) retry = setTimeout(connect, opened ? 3000 : 10000);
      };
    }
    connect();
    return { reconnect: connect };
  }

  /* A short fingerprint of a frame, for tests and for telling frames apart. */
  function signature(frame) {
    let h = 2166136261;
    for (let i = 0; i < frame.length; i++) h = Math.imul(h ^ frame[i], 16777619);
    return (h >>> 0).toString(16);
  }

  function start() {
    const watchers = DISPLAYS.map(watch);
    Plumo.api.onKeyChange(() => watchers.forEach(w => w.reconnect()));
  }

  return { start, decode, last };
})();
Plumo.panels.push(Plumo.screens);
