// The live panel page: builds its controls from /api/description, follows /events and
// shows each new frame as soon as the host has drawn it. Everything it needs comes from
// the gauge-host that serves it.
"use strict";

const page = {
  scale: 1,
  overlay: false,
  description: null,
  descriptionVersion: -1,
  state: null,
  shownPicture: -1,   // picture version, scale and overlay of the frame on screen
  shownKey: "",
  loading: false,
  editing: new Set(), // token ids whose control the user is moving
  marksKey: "",
  localUntil: {},     // token id -> time until which the control's own value stands
};
// For tests and the curious: [picture version, milliseconds from its update to the frame on screen].
window.qelFrameLatencies = [];

const $ = (id) => document.getElementById(id);

function element(tag, attributes = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attributes)) {
    if (key === "class") node.className = value;
    else if (key === "text") node.textContent = value;
    else node.setAttribute(key, value);
  }
  for (const child of children) if (child != null) node.append(child);
  return node;
}

// Token changes go out one request at a time, later values merged into the next one, so
// that a fast drag arrives in order and the last value wins.
const tokenQueue = { pending: null, busy: false };
async function sendTokens(values) {
  tokenQueue.pending = Object.assign(tokenQueue.pending || {}, values);
  for (const id of Object.keys(values)) page.localUntil[id] = Date.now() + 600;
  if (tokenQueue.busy) return;
  tokenQueue.busy = true;
  while (tokenQueue.pending) {
    const body = tokenQueue.pending;
    tokenQueue.pending = null;
    await post("/api/tokens", body).catch((error) => console.warn("tokens", error));
  }
  tokenQueue.busy = false;
}

async function post(route, body) {
  const response = await fetch(route, {
    method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body),
  });
  if (!response.ok) {
    const text = await response.text();
    console.warn(route, response.status, text);
  }
}

function formatNumber(value, step) {
  if (value == null || !Number.isFinite(value)) return "";
  const digits = Math.max(0, Math.min(6, -Math.floor(Math.log10(step || 1))));
  return Number(value.toFixed(digits)).toString();
}

// ---- controls ------------------------------------------------------------------------

function tokenControl(token) {
  const id = String(token.token);
  const unit = token.unit ? token.unit : "";
  const label = element("div", { class: "label" },
    element("span", {}, element("b", { text: id }), token.quantity,
      unit ? element("span", { class: "unit", text: " (" + unit + (token.dial_unit ? ", dial in " + token.dial_unit : "") + ")" }) : null),
    token.dial_unit ? element("span", { class: "dial", "data-dial": id, title: "the value the needle shows" }) : null);
  const row = element("div", { class: token.switch ? "token switch" : "token" }, label);
  row.title = "read by " + token.read_by.join(", ");
  if (token.switch) {
    const box = element("input", { type: "checkbox", "data-token": id, "aria-label": "token " + id });
    box.addEventListener("change", () => sendTokens({ [id]: box.checked ? 1 : 0 }));
    label.firstChild.prepend(box);
    label.firstChild.classList.add("check");
    return row;
  }
  const slider = element("input", {
    type: "range", min: token.min, max: token.max, step: token.step, value: token.min,
    "data-token": id, "aria-label": "token " + id + " slider",
  });
  const number = element("input", {
    type: "number", step: "any", value: formatNumber(token.min, token.step),
    "data-token": id, "aria-label": "token " + id + " in " + (unit || "its unit"),
  });
  const send = (value) => { if (Number.isFinite(value)) sendTokens({ [id]: value }); };
  slider.addEventListener("input", () => {
    number.value = formatNumber(Number(slider.value), token.step);
    send(Number(slider.value));
  });
  number.addEventListener("change", () => {
    slider.value = number.value;
    send(Number(number.value));
  });
  for (const input of [slider, number]) {
    input.addEventListener("focus", () => page.editing.add(id));
    input.addEventListener("blur", () => page.editing.delete(id));
  }
  row.append(slider, number);
  return row;
}

const failureMeaning = { 20: "lamps dark, engine needles to rest" };

function buildControls(description) {
  const tokens = $("tokens");
  tokens.replaceChildren(...description.tokens.map(tokenControl));
  const failures = $("failures");
  failures.replaceChildren(...description.failures.map((key) => {
    const box = element("input", { type: "checkbox", "data-failure": String(key) });
    box.addEventListener("change", () => post("/api/failures", { [key]: box.checked }));
    return element("label", { class: "check" }, box, "failure " + key,
      failureMeaning[key] ? element("span", { class: "unit", text: " (" + failureMeaning[key] + ")" }) : null);
  }));
  if (description.failures.length === 0) failures.textContent = "no gauge lists a failure";
}

// ---- gauges: the inspect summary and the check verdicts --------------------------------

function summary(inspect) {
  const list = element("dl");
  const add = (term, value) => { if (value != null && value !== "") list.append(element("dt", { text: term }), element("dd", { text: String(value) })); };
  if (inspect.error) { add("inspect", inspect.error); return list; }
  const header = inspect.gauge_header || {};
  add("gauge name", header.gauge_name);
  const hex = (v) => typeof v === "number" ? "0x" + v.toString(16).padStart(8, "0") : v;
  add("image base", inspect.module && hex(inspect.module.image_base));
  const kinds = {};
  const walk = (e) => { if (!e || typeof e !== "object") return; kinds[e.kind] = (kinds[e.kind] || 0) + 1; (e.children || []).forEach(walk); };
  walk(inspect.elements);
  add("elements", Object.entries(kinds).map(([k, n]) => n + " " + k + (n > 1 ? "s" : "")).join(", "));
  const tokens = (inspect.token_variables || []).filter((t) => t.token != null).map((t) => t.token + " (" + t.read_by + ")");
  add("tokens", tokens.join(", "));
  const bitmaps = (inspect.resources || []).filter((r) => r.type === "RT_BITMAP").map((r) => r.id + ": " + r.width + "×" + r.height);
  add("bitmaps", bitmaps.join(", "));
  const version = inspect.version && inspect.version.fixed;
  add("version", version && version.file_version);
  return list;
}

function buildGauges(description) {
  $("gauges").replaceChildren(...description.gauges.map((gauge, index) => {
    const table = element("table", { class: "verdicts" });
    for (const rule of gauge.check)
      table.append(element("tr", {}, element("td", { class: rule.verdict, text: rule.verdict }),
        element("td", { text: rule.rule }), element("td", { class: "detail", text: rule.detail })));
    return element("article", { class: "card gauge", "data-gauge": String(index) },
      element("h3", { text: gauge.name || gauge.module }),
      element("div", { class: "module", text: gauge.module }),
      element("div", { class: "error", hidden: "" }),
      summary(gauge.inspect), table,
      element("details", {}, element("summary", { text: "everything inspect reads" }),
        element("pre", { text: JSON.stringify(gauge.inspect, null, 2) })));
  }));
}

async function loadDescription(version) {
  const response = await fetch("/api/description");
  const description = await response.json();
  page.description = description;
  page.descriptionVersion = version;
  buildControls(description);
  buildGauges(description);
  if (page.state) showState(page.state);
}

// ---- state ---------------------------------------------------------------------------

function showState(state) {
  $("update-number").textContent = state.update;
  $("pause").textContent = state.paused ? "Resume" : "Pause";
  $("pause").setAttribute("aria-pressed", state.paused ? "true" : "false");
  $("step").disabled = !state.paused;
  for (const input of document.querySelectorAll("[data-token]")) {
    const id = input.dataset.token;
    // Not while the user moves it, nor until the server has had time to take the new value.
    if (page.editing.has(id) || Date.now() < (page.localUntil[id] || 0) || !(id in state.tokens)) continue;
    const value = state.tokens[id];
    if (input.type === "checkbox") input.checked = value !== 0;
    else if (input.type === "range") input.value = value;
    else input.value = formatNumber(value, 1e-6);
  }
  for (const box of document.querySelectorAll("[data-failure]"))
    box.checked = state.failures.includes(Number(box.dataset.failure));
  for (const dial of document.querySelectorAll("[data-dial]")) {
    const token = Number(dial.dataset.dial);
    const control = page.description && page.description.tokens.find((t) => t.token === token);
    const needle = state.gauges.flatMap((g) => g.needles).find((n) => n.token === token && n.value != null);
    dial.textContent = needle && control ? "shows " + needle.value.toFixed(1) + " " + control.dial_unit : "";
  }
  state.gauges.forEach((gauge, index) => {
    const card = document.querySelector('[data-gauge="' + index + '"] .error');
    if (card && card.textContent !== gauge.error) { card.hidden = !gauge.error; card.textContent = gauge.error; }
  });
  // A stopped gauge is marked over the picture; rebuilt only when that changes.
  const marksKey = page.scale + JSON.stringify(state.gauges.map((g) => g.error));
  if (marksKey !== page.marksKey) {
    page.marksKey = marksKey;
    $("gauge-marks").replaceChildren(...state.gauges.filter((g) => g.error).map((gauge) => {
      const [x, y, w, h] = gauge.box.map((v) => v * page.scale);
      return element("div", { class: "stopped", style: `left:${x}px;top:${y}px;width:${w}px;height:${h}px`, text: gauge.error });
    }));
  }
  showReadings(state);
  if (state.play) showPlay(state.play);
}

function showReadings(state) {
  const unitOf = (token) => {
    const control = page.description && page.description.tokens.find((t) => t.token === token);
    return control ? (control.dial_unit || control.unit) : "";
  };
  const rows = state.gauges.flatMap((g) => g.needles).map((n) => {
    const moving = Math.abs(n.drawn_deg - n.target_deg) > 1e-9;
    return element("tr", {},
      element("td", { text: n.id }), element("td", { text: String(n.token) }),
      element("td", { text: n.value == null ? "" : n.value.toFixed(1) + " " + unitOf(n.token) }),
      element("td", { text: n.target_deg.toFixed(1) + "°" }),
      element("td", { class: moving ? "moving" : "", text: n.drawn_deg.toFixed(1) + "°" }));
  });
  $("readings").tBodies[0].replaceChildren(...rows);
  $("lamps").replaceChildren(...state.gauges.flatMap((g) => g.lamps).map((l) =>
    element("span", { class: l.lit ? "lamp lit" : "lamp", text: l.id + (l.lit ? " lit" : " dark") })));
}

// ---- frames --------------------------------------------------------------------------

function frameKey() { return page.scale + (page.overlay ? "o" : ""); }

async function showLatestFrame() {
  if (page.loading || !page.state) return;
  const state = page.state;
  const key = frameKey();
  if (state.picture === page.shownPicture && key === page.shownKey) return;
  page.loading = true;
  let failed = false;
  try {
    const response = await fetch("/frame.png?scale=" + page.scale + (page.overlay ? "&overlay=1" : "") + "&v=" + state.picture);
    if (response.ok) {
      const picture = Number(response.headers.get("X-Picture"));
      const updateTime = Number(response.headers.get("X-Update-Time"));
      const url = URL.createObjectURL(await response.blob());
      const panel = $("panel");
      const old = panel.src;
      panel.src = url;
      await panel.decode();
      if (old.startsWith("blob:")) URL.revokeObjectURL(old);
      requestAnimationFrame(() => {
        window.qelFrameLatencies.push([picture, Date.now() - updateTime]);
        if (window.qelFrameLatencies.length > 2000) window.qelFrameLatencies.splice(0, 1000);
      });
      page.shownPicture = picture;
      page.shownKey = key;
    } else {
      failed = true;
    }
  } catch (error) {
    console.warn("frame", error);
    failed = true;
  } finally {
    page.loading = false;
  }
  if (failed) setTimeout(showLatestFrame, 500);
  else if (page.state.picture !== page.shownPicture || frameKey() !== page.shownKey) showLatestFrame();
}

// ---- play ----------------------------------------------------------------------------

function clock(seconds) {
  const s = Math.max(0, Math.floor(seconds));
  const h = Math.floor(s / 3600), m = Math.floor((s % 3600) / 60), r = s % 60;
  return (h ? h + ":" + String(m).padStart(2, "0") : m) + ":" + String(r).padStart(2, "0");
}

function showPlay(play) {
  $("play").hidden = false;
  $("play-toggle").textContent = play.playing ? "Pause log" : "Play log";
  const slider = $("play-time");
  slider.min = play.from_s;
  slider.max = play.duration_s;
  if (document.activeElement !== slider) slider.value = play.time_s;
  $("play-clock").textContent = clock(play.time_s) + " / " + clock(play.duration_s);
}

// ---- start ---------------------------------------------------------------------------

function connect() {
  const events = new EventSource("/events");
  events.onopen = () => { $("connection").textContent = "live"; $("connection").className = "connection live"; };
  events.onerror = () => { $("connection").textContent = "reconnecting"; $("connection").className = "connection lost"; };
  events.onmessage = (message) => {
    const state = JSON.parse(message.data);
    page.state = state;
    if (state.description !== page.descriptionVersion) {
      page.descriptionVersion = state.description;
      loadDescription(state.description);
    }
    showState(state);
    showLatestFrame();
  };
}

$("pause").addEventListener("click", () => post("/api/control", { paused: !(page.state && page.state.paused) }));
$("step").addEventListener("click", () => post("/api/control", { step: 1 }));
$("overlay").addEventListener("change", () => { page.overlay = $("overlay").checked; showLatestFrame(); });
for (const button of document.querySelectorAll("button.scale"))
  button.addEventListener("click", () => {
    page.scale = Number(button.dataset.scale);
    for (const b of document.querySelectorAll("button.scale")) b.setAttribute("aria-pressed", b === button ? "true" : "false");
    if (page.state) showState(page.state);
    showLatestFrame();
  });
$("play-toggle").addEventListener("click", () => post("/api/play", { playing: !(page.state && page.state.play && page.state.play.playing) }));
$("play-time").addEventListener("change", () => post("/api/play", { time_s: Number($("play-time").value) }));
connect();
