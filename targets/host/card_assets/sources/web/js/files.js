/* The card's files through /api/storage (list, read, write, remove, status)
 * and /api/assets/upload (an application's own upload folder). */
"use strict";

Plumo.files = (function () {
  const $ = id => document.getElementById(id);
  let folder = "/ext";

  function join(dir, name) {
    return dir.replace(/\/+$/, "") + "/" + name;
  }

  function size(bytes) {
    if (bytes < 1024) return bytes + " B";
    if (bytes < 1024 * 1024) return (bytes / 1024).toFixed(1) + " KiB";
    return (bytes / 1024 / 1024).toFixed(1) + " MiB";
  }

  function say(text, isError) {
    Plumo.api.say($("files-state"), text, isError);
  }

  async function usage() {
    try {
      const s = await Plumo.api.json("GET", "/api/storage/status");
      $("files-usage").textContent = size(s.free_bytes) + " free of " + size(s.total_bytes);
    } catch (error) {
      $("files-usage").textContent = "";
    }
  }

  async function list(dir) {
    const body = $("files-table").tBodies[0];
    try {
      const reply = await Plumo.api.json("GET", "/api/storage/list?" + Plumo.api.query({ path: dir }));
      folder = dir.length > 1 ? dir.replace(/\/+$/, "") : dir;
      $("files-path").value = folder;
      body.textContent = "";
      const entries = reply.list.slice().sort((a, b) => (a.type === b.type ? a.name.localeCompare(b.name) : a.type === "dir" ? -1 : 1));
      entries.forEach(entry => body.appendChild(row(entry)));
      if (!entries.length) {
        const tr = body.insertRow();
        const td = tr.insertCell();
        td.colSpan = 3;
        td.className = "note";
        td.textContent = "(empty)";
      }
      say("", false);
      usage();
    } catch (error) {
      say("Listing " + dir + ": " + error.message, true);
    }
  }

  function button(text, action) {
    const b = document.createElement("button");
    b.type = "button";
    b.textContent = text;
    b.addEventListener("click", action);
    return b;
  }

  function row(entry) {
    const tr = document.createElement("tr");
    tr.dataset.name = entry.name;
    const name = tr.insertCell();
    const path = join(folder, entry.name);
    if (entry.type === "dir") {
      const a = document.createElement("a");
      a.className = "dir";
      a.textContent = entry.name + "/";
      a.addEventListener("click", () => list(path));
      name.appendChild(a);
    } else {
      name.textContent = entry.name;
    }
    tr.insertCell().textContent = entry.type === "dir" ? "" : size(entry.size);
    const actions = tr.insertCell();
    if (entry.type !== "dir") actions.appendChild(button("Download", () => download(path, entry.name)));
    actions.appendChild(button("Remove", () => remove(path, entry)));
    return tr;
  }

  async function download(path, name) {
    say("downloading " + name + "\u2026", false);
    try {
      const reply = await Plumo.api.request("GET", "/api/storage/read?" + Plumo.api.query({ path: path }));
      const url = URL.createObjectURL(await reply.blob());
      const a = document.createElement("a");
      a.href = url;
      a.download = name;
      document.body.appendChild(a);
      a.click();
      a.remove();
      setTimeout(() => URL.revokeObjectURL(url), 60000);
      say("Downloaded " + name, false);
    } catch (error) {
      say("Downloading " + name + ": " + error.message, true);
    }
  }

  async function remove(path, entry) {
    if (entry.type === "dir" && !confirm("Remove the folder " + path + " and everything in it?")) return;
    try {
      await Plumo.api.request("DELETE", "/api/storage/remove?" + Plumo.api.query({ path: path }));
      await list(folder);
      say("Removed " + entry.name, false);
    } catch (error) {
      say("Removing " + entry.name + ": " + error.message, true);
    }
  }

  async function upload(e) {
    e.preventDefault();
    const file = $("files-choose").files[0];
    if (!file) { say("Choose a file first", true); return; }
    const assets = $("files-target").value === "assets";
    const app = $("files-app").value.trim();
    const path = assets ? "/api/assets/upload?" + Plumo.api.query({ app_id: app, file: file.name })
      : "/api/storage/write?" + Plumo.api.query({ path: join(folder, file.name) });
    const progress = $("files-progress");
    progress.hidden = false;
    progress.value = 0;
    say("uploading " + file.name + "\u2026", false);
    try {
      await Plumo.api.upload(path, file, fraction => { progress.value = fraction; });
      if (assets) await list("/ext/assets/" + app); else await list(folder);
      say("Uploaded " + file.name, false);
    } catch (error) {
      say("Uploading " + file.name + ": " + error.message, true);
    }
  }

  function start() {
    $("files-open").addEventListener("click", () => list($("files-path").value.trim() || "/ext"));
    $("files-path").addEventListener("keydown", e => { if (e.key === "Enter") { e.preventDefault(); list($("files-path").value.trim()); } });
    $("files-up").addEventListener("click", () => {
      const up = folder.replace(/\/[^/]*$/, "");
      list(up.length >= 4 ? up : "/ext");
    });
    $("files-target").addEventListener("change", () => { $("files-app").hidden = $("files-target").value !== "assets"; });
    $("files-upload").addEventListener("submit", upload);
    list(folder);
    Plumo.api.onKeyChange(() => list(folder));
  }

  return { start, list };
})();
Plumo.panels.push(Plumo.files);
