/* Talking to the device: every request and WebSocket carries the access key
 * when one was given; a refusal becomes an Error holding the device's text. */
"use strict";
window.Plumo = window.Plumo || { panels: [] };

Plumo.api = (function () {
  let key = sessionStorage.getItem("plumo-key") || "";
  const keyListeners = [];

  function setKey(value) {
    key = value || "";
    if (key) sessionStorage.setItem("plumo-key", key); else sessionStorage.removeItem("plumo-key");
    keyListeners.forEach(listener => listener(key));
  }

  function headers(extra, withKey) {
    const h = Object.assign({}, extra || {});
    const k = withKey === undefined ? key : withKey;
    if (k) h["X-API-Token"] = k;
    return h;
  }

  /* The device's error text of a refused reply ({"error":"..."}), else its status line. */
  async function refusal(reply) {
    let text = reply.status + " " + reply.statusText;
    try {
      const body = await reply.text();
      try {
        const json = JSON.parse(body);
        if (json && typeof json.error === "string") text = reply.status + " " + json.error;
      } catch (_) {
        if (body.trim()) text = reply.status + " " + body.trim();
      }
    } catch (_) { /* the status is all there is */ }
    const error = new Error(text);
    error.status = reply.status;
    return error;
  }

  /* At most a few requests at a time: the device takes 8 connections over
   * Wi-Fi, and the page's three WebSockets hold three of them. */
  const MAX_REQUESTS = 3; // and room for one more client (a second tab, a script)
  let running = 0;
  const waiting = [];

  async function slot() {
    if (running < MAX_REQUESTS) { running++; return; }
    await new Promise(resolve => waiting.push(resolve)); // the finished request hands its slot over
  }

  function release() {
    const next = waiting.shift();
    if (next) next(); else running--;
  }

  /* A request that gets no answer in `timeoutMs` (default a minute) is given
   * up, so that a device gone away holds no slot for ever. */
  async function request(method, path, body, extraHeaders, withKey, timeoutMs) {
    await slot();
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(), timeoutMs || 60000);
    try {
      let reply;
      try {
        reply = await fetch(path, { method: method, headers: headers(extraHeaders, withKey), body: body, cache: "no-store",
          signal: abort.signal });
      } catch (e) {
        throw new Error("The device does not answer (" + (abort.signal.aborted ? "no reply in time" : e.message) + ")");
      }
      if (!reply.ok) throw await refusal(reply);
      return reply;
    } finally {
      clearTimeout(timer);
      release();
    }
  }

  async function json(method, path, body, timeoutMs) {
    const reply = await request(method, path, body === undefined ? undefined : JSON.stringify(body),
      body === undefined ? undefined : { "Content-Type": "application/json" }, undefined, timeoutMs);
    return reply.json();
  }

  /* A new key is tried with one request before the panels use it: every
   * wrong key counts towards the device's wait for this address, so a wrong
   * one must not be sent by every panel at once. */
  async function tryKey(candidate) {
    await request("GET", "/api/storage/status", undefined, undefined, candidate);
    setKey(candidate);
  }

  /* A POST of a file with its progress (fetch reports none for uploads). */
  function upload(path, file, onProgress) {
    return new Promise((resolve, reject) => {
      const xhr = new XMLHttpRequest();
      xhr.open("POST", path);
      const h = headers();
      Object.keys(h).forEach(name => xhr.setRequestHeader(name, h[name]));
      xhr.upload.onprogress = e => { if (e.lengthComputable) onProgress(e.loaded / e.total); };
      xhr.onload = () => {
        if (xhr.status >= 200 && xhr.status < 300) { onProgress(1); resolve(); return; }
        let text = xhr.status + " " + xhr.statusText;
        try { text = xhr.status + " " + JSON.parse(xhr.responseText).error; } catch (_) { /* keep the status */ }
        const error = new Error(text);
        error.status = xhr.status;
        reject(error);
      };
      xhr.onerror = () => reject(new Error("The upload was cut off"));
      xhr.send(file);
    });
  }

  /* A WebSocket on the device; a browser cannot set headers there, so the key goes in the query. */
  function socket(path) {
    const url = new URL(path, location.href);
    url.protocol = location.protocol === "https:" ? "wss:" : "ws:";
    if (key) url.searchParams.set("x-api-token", key);
    const ws = new WebSocket(url.href);
    ws.binaryType = "arraybuffer";
    return ws;
  }

  /* Shows a message in an element; errors in red. */
  function say(element, text, isError) {
    element.textContent = text;
    element.classList.toggle("error", !!isError);
    element.classList.toggle("ok", !isError && !!text);
    element.hidden = !text;
  }

  return {
    request, json, upload, socket, say, setKey, tryKey,
    key: () => key,
    onKeyChange: listener => keyListeners.push(listener),
    query: params => new URLSearchParams(params).toString(),
  };
})();
