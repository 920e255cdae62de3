// The live panel page: builds its controls from /api/description, follows /events and
// shows each new picture as soon as the host has drawn it (pushed down /pictures). Everything it needs comes from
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
  shownPatches: 0,    // frames drawn as changed boxes since the last whole picture
  editing: new Set(), // token ids whose control the user is moving
  marksKey: "",
  hovered: null,      // index of the gauge under the pointer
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
// that a fast drag arrives in order and the last value wins. A refused request shows the
// server's reason beside each control it named, and those controls go back to the values
// in force.
const tokenQueue = { pending: null, busy: false };
async function sendTokens(values) {
  tokenQueue.pending = Object.assign(tokenQueue.pending || {}, values);
  for (const id of Object.keys(values)) page.localUntil[id] = Date.now() + 600;
  if (tokenQueue.busy) return;
  tokenQueue.busy = true;
  while (tokenQueue.pending) {
    const body = tokenQueue.pending;
    tokenQueue.pending = null;
    const error = await post("/api/tokens", body);
    for (const id of Object.keys(body)) {
      showError(id, error);
      if (error) { delete page.localUntil[id]; showTokenValue(id); }
    }
  }
  tokenQueue.busy = false;
}

// Posts a JSON body; resolves to null when the server took it, or to its reason.
async function post(route, body) {
  try {
    const response = await fetch(route, {
      method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body),
    });
    if (response.ok) return null;
    const text = await response.text();
    try { return JSON.parse(text).error || text; } catch { return text || response.status + " " + response.statusText; }
  } catch (error) {
    return "the server did not answer: " + error.message;
  }
}

// The reason beside a control ([data-error-for=ID]); null clears it.
function showError(id, reason) {
  for (const place of document.querySelectorAll('[data-error-for="' + id + '"]')) {
    place.textContent = reason || "";
    place.hidden = !reason;
  }
}

function formatNumber(value, step) {
  if (value == null || !Number.isFinite(value)) return "";
  const digits = Math.max(0, Math.min(6, -Math.floor(Math.log10(step || 1))));
  return Number(value.toFixed(digits)).toString();
}

// A converted value without the binary noise of the conversion (80 °C is 635.67 °R, not
// 635.6700000000001): twelve significant digits are more than any dial shows.
function clean(value) { return Number(value.toPrecision(12)); }

// ---- what a number box holds ------------------------------------------------------------
// The text of a box as a number, or why it is none: nothing typed is ever dropped or
// guessed past. A comma is the decimal point it means (50,5 is 50.5) where it is the only
// separator; where it could as well part thousands (1,000), or stands beside a point, the
// text is refused with the reason.
function readNumberBox(text) {
  const typed = text.trim();
  if (typed === "") return { empty: true };
  let number = typed;
  const commas = (typed.match(/,/g) || []).length;
  if (commas > 0) {
    if (commas > 1 || typed.includes("."))
      return { error: "'" + typed + "' is not a number: give one decimal point or comma, no thousands separators (50.5 or 50,5)" };
    if (/^[+-]?\d{1,3},\d{3}$/.test(typed))
      return { error: "'" + typed + "' could be " + typed.replace(",", "") + " or " + typed.replace(",", ".") +
        ": write it without the comma, or with a point" };
    number = typed.replace(",", ".");
  }
  if (!/^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/.test(number))
    return { error: "'" + typed + "' is not a number: write it as 50.5, 50,5 or 5e1" };
  const value = Number(number);
  if (!Number.isFinite(value)) return { error: "'" + typed + "' is too large for any value (the largest is about 1.8e308)" };
  return { value };
}

// A box's text sent as the token's value in the host's unit (`toHost` from the box's unit),
// or its reason shown beside the control; an emptied box shows the value in force.
function takeNumberBox(id, box, toHostUnit, send) {
  const read = readNumberBox(box.value);
  if (read.empty) { showError(id, null); showTokenValue(id); return; }
  if (read.error) { showError(id, read.error); return; }
  send(toHostUnit(read.value), box);
}

// ---- controls ------------------------------------------------------------------------

// The server's conversion between a token's host unit and its dial's (host = scale * dial + offset).
function dialOf(token) { return token.dial && token.dial.unit ? token.dial : null; }
function toDial(token, host) { const d = dialOf(token); return d ? clean((host - d.offset) / d.scale) : host; }
function toHost(token, value) { const d = dialOf(token); return d ? clean(d.scale * value + d.offset) : value; }
function showsDialBox(token) { const d = dialOf(token); return d != null && d.unit !== token.unit; }

// The value a control puts back when it is not being moved: the one in force, or nothing.
function showTokenValue(id) {
  const value = page.state && id in page.state.tokens ? page.state.tokens[id] : null;
  const token = page.description && page.description.tokens.find((t) => String(t.token) === id);
  for (const input of document.querySelectorAll('[data-token="' + id + '"], [data-dial-input="' + id + '"]')) {
    if (input.type === "checkbox") input.checked = value != null && value !== 0;
    else if (input.type === "range") input.value = value == null ? 0 : value;  // not set: where the gauge reads it, 0
    else if (input.dataset.dialInput) input.value = value == null || !token ? "" : formatNumber(toDial(token, value), 1e-6);
    else input.value = value == null ? "" : formatNumber(value, 1e-6);
  }
}

// The slider's keys step it in the dial's unit (1 °C, 1 psi, 10 rpm), onto round values.
function keyboardStep(token, slider, event) {
  const steps = { ArrowUp: 1, ArrowRight: 1, ArrowDown: -1, ArrowLeft: -1, PageUp: 10, PageDown: -10 }[event.key];
  if (!steps) return null;
  const step = (dialOf(token) && token.dial.step) || token.step;
  const dial = toDial(token, Number(slider.value)) / step;
  const next = steps > 0 ? Math.floor(dial + 1e-6) + steps : Math.ceil(dial - 1e-6) + steps;
  const host = toHost(token, clean(next * step));
  return Math.min(Number(slider.max), Math.max(Number(slider.min), host));
}

function tokenControl(token) {
  const id = String(token.token);
  const unit = token.unit ? token.unit : "";
  const label = element("div", { class: "label" },
    element("span", {}, element("b", { text: id }), token.quantity,
      unit ? element("span", { class: "unit", text: " (" + unit + (token.dial_unit ? ", dial in " + token.dial_unit : "") + ")" }) : null),
    token.dial_unit ? element("span", { class: "dial", "data-dial": id, title: "the value the needle shows" }) : null);
  const row = element("div", { class: token.switch ? "token switch" : "token" }, label);
  const error = element("div", { class: "refusal", "data-error-for": id, role: "alert", hidden: "" });
  row.title = "read by " + token.read_by.join(", ");
  if (token.switch) {
    const box = element("input", { type: "checkbox", "data-token": id, "aria-label": "token " + id });
    box.addEventListener("change", () => sendTokens({ [id]: box.checked ? 1 : 0 }));
    label.firstChild.prepend(box);
    label.firstChild.classList.add("check");
    row.append(error);
    return row;
  }
  const slider = element("input", {
    type: "range", min: token.min, max: token.max, step: token.step, value: 0,
    "data-token": id, "aria-label": "token " + id + " slider",
  });
  // Text boxes, not number inputs: a number input hides what was typed (1e400 comes out
  // empty, 50,5 as 505), and the page must say what it could not read.
  const number = element("input", {
    type: "text", inputmode: "decimal", placeholder: "not set",
    "data-token": id, "aria-label": "token " + id + " in " + (unit || "its unit"),
  });
  const boxes = element("span", { class: "boxes" }, element("label", {}, number, unit ? element("span", { class: "unit", text: unit }) : null));
  const dialBox = showsDialBox(token) ? element("input", {
    type: "text", inputmode: "decimal", placeholder: "not set",
    "data-dial-input": id, "aria-label": "token " + id + " in " + token.dial.unit,
  }) : null;
  if (dialBox) boxes.append(element("label", {}, dialBox, element("span", { class: "unit", text: token.dial.unit })));
  // Each control shows the value in the others' units as it moves, and sends it in the host's.
  const show = (host, except) => {
    if (except !== slider) slider.value = host;
    if (except !== number) number.value = formatNumber(host, 1e-6);
    if (dialBox && except !== dialBox) dialBox.value = formatNumber(toDial(token, host), 1e-6);
  };
  const send = (host, from) => {
    if (!Number.isFinite(host)) { showError(id, "not a number: give a finite value"); showTokenValue(id); return; }
    show(host, from);
    sendTokens({ [id]: host });
  };
  slider.addEventListener("input", () => send(Number(slider.value), slider));
  slider.addEventListener("keydown", (event) => {
    const host = keyboardStep(token, slider, event);
    if (host == null) return;
    event.preventDefault();
    send(host, null);
  });
  number.addEventListener("change", () => takeNumberBox(id, number, (v) => v, send));
  if (dialBox) dialBox.addEventListener("change", () => takeNumberBox(id, dialBox, (v) => toHost(token, v), send));
  for (const input of [slider, number, dialBox].filter(Boolean)) {
    input.addEventListener("focus", () => page.editing.add(id));
    input.addEventListener("blur", () => page.editing.delete(id));
  }
  row.append(element("div", { class: "inputs" }, slider, boxes), error);
  return row;
}

// "Qel_Volts_Warn: lamp dark; Qel_Oil: 3 needles to rest", from what the modules list.
function failureMeaning(effects) {
  const counts = new Map();
  for (const effect of effects || []) {
    const key = effect.gauge + "\u0000" + effect.does;
    counts.set(key, (counts.get(key) || 0) + 1);
  }
  const byGauge = new Map();
  for (const [key, n] of counts) {
    const [gauge, does] = key.split("\u0000");
    const words = n > 1 ? n + " " + does.replace(/^(\w+)/, "$1s") : does;
    byGauge.set(gauge, (byGauge.has(gauge) ? byGauge.get(gauge) + ", " : "") + words);
  }
  return [...byGauge].map(([gauge, does]) => gauge + ": " + does).join("; ");
}

function failureControl(key, effects) {
  const box = element("input", { type: "checkbox", "data-failure": String(key) });
  const error = element("div", { class: "refusal", "data-error-for": "failure-" + key, role: "alert", hidden: "" });
  box.addEventListener("change", async () => {
    const reason = await post("/api/failures", { [key]: box.checked });
    showError("failure-" + key, reason);
    if (reason && page.state) box.checked = page.state.failures.includes(key);
  });
  const meaning = failureMeaning(effects);
  return element("div", { class: "failure" },
    element("label", { class: "check" }, box, "failure " + key,
      meaning ? element("span", { class: "unit", "data-failure-meaning": String(key), text: " (" + meaning + ")" }) : null),
    error);
}

function buildControls(description) {
  const tokens = $("tokens");
  tokens.replaceChildren(...description.tokens.map(tokenControl));
  const failures = $("failures");
  const effects = description.failure_effects || {};
  failures.replaceChildren(...description.failures.map((key) => failureControl(key, effects[key])));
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
  // Not while the user moves a control, nor until the server has had time to take its value.
  const ids = new Set([...document.querySelectorAll("[data-token]")].map((input) => input.dataset.token));
  for (const id of ids)
    if (!page.editing.has(id) && Date.now() >= (page.localUntil[id] || 0)) showTokenValue(id);
  for (const box of document.querySelectorAll("[data-failure]"))
    box.checked = state.failures.includes(Number(box.dataset.failure));
  for (const dial of document.querySelectorAll("[data-dial]")) {
    const token = Number(dial.dataset.dial);
    const control = page.description && page.description.tokens.find((t) => t.token === token);
    const needle = state.gauges.flatMap((g) => g.needles).find((n) => n.token === token && typeof n.value === "number");
    dial.textContent = needle && control ? "shows " + needle.value.toFixed(1) + " " + control.dial_unit : "";
  }
  state.gauges.forEach((gauge, index) => {
    const card = document.querySelector('[data-gauge="' + index + '"] .error');
    if (card && card.textContent !== gauge.error) { card.hidden = !gauge.error; card.textContent = gauge.error; }
  });
  // A stopped gauge is marked over the picture; rebuilt only when that changes. Its place is
  // in fractions of the panel, so that it follows the picture however large it is shown.
  const marksKey = JSON.stringify(state.gauges.map((g) => g.error));
  if (marksKey !== page.marksKey && page.description) {
    page.marksKey = marksKey;
    $("gauge-marks").replaceChildren(...state.gauges.filter((g) => g.error).map((gauge) =>
      element("div", { class: "stopped", style: boxStyle(gauge.box), text: gauge.error })));
  }
  showReadings(state);
  if (state.play) showPlay(state.play);
  if (state.feed) showFeed(state.feed);
  recordTrends(state);
  showGaugeTip();
  showCommand(state);
}

function boxStyle([x, y, w, h]) {
  const W = page.description.width, H = page.description.height;
  const percent = (v, of) => (100 * v / of) + "%";
  return `left:${percent(x, W)};top:${percent(y, H)};width:${percent(w, W)};height:${percent(h, H)}`;
}

// ---- hovering a gauge: its name, its needles' and lamps' values -------------------------

function gaugeAt(event) {
  if (!page.state || !page.description) return null;
  const picture = $("panel").getBoundingClientRect();
  if (!picture.width) return null;
  const x = (event.clientX - picture.left) * page.description.width / picture.width;
  const y = (event.clientY - picture.top) * page.description.height / picture.height;
  return page.state.gauges.findIndex(({ box: [bx, by, bw, bh] }) => x >= bx && x < bx + bw && y >= by && y < by + bh);
}

// A needle's dial unit as its words write it ("°C"), else as the state names it.
function unitOf(n) { return n.unit_symbol || n.unit; }

function showGaugeTip() {
  const tip = $("gauge-tip");
  const gauge = page.state && page.hovered != null && page.hovered >= 0 ? page.state.gauges[page.hovered] : null;
  if (!gauge) { tip.hidden = true; return; }
  const lines = [element("b", { text: gauge.name }), element("span", { class: "unit", text: " " + gauge.module })];
  for (const n of gauge.needles)
    lines.push(element("div", { text: (n.label || n.id) + ": " + (n.given == null ? "not set" : valueText(n.given, unitOf(n)) + " given") +
      (n.reading == null ? "" : ", reads " + valueText(n.reading, unitOf(n))) +
      (readingMark(n) ? "; " + readingMark(n).words : "") }));
  for (const l of gauge.lamps) lines.push(element("div", { text: l.id + ": " + (l.lit ? "lit" : "dark") }));
  if (gauge.error) lines.push(element("div", { class: "refusal", text: gauge.error }));
  tip.replaceChildren(...lines);
  tip.setAttribute("style", boxStyle(gauge.box).replace(/width:[^;]*;height:[^;]*/, "") + ";");
  tip.hidden = false;
}

// ---- taking the state away: a command line and the picture ---------------------------

// One word for a POSIX shell: quoted unless it is plainly safe.
function shellWord(word) {
  return /^[A-Za-z0-9_.\/=:@%+,-]+$/.test(word) ? word : "'" + word.replace(/'/g, "'\\''") + "'";
}

// A token's value on the command line: the shortest text that reads back the same in the
// dial's unit (518.67, not 518.6700000000001, for 15 degrees C), as the page shows it.
function commandValue(id, value) {
  const token = page.description && page.description.tokens.find((t) => String(t.token) === id);
  const shown = (v) => clean(token ? toDial(token, v) : v);
  for (let digits = 1; digits <= 17; ++digits) {
    const text = String(Number(value.toPrecision(digits)));
    if (shown(Number(text)) === shown(value)) return text;
  }
  return String(value);
}

// `gauge-host panel` with the modules (or the layout) serve shows, the tokens set and the
// failures active: run, it draws the picture the page shows at 1x.
function commandLine(state) {
  const words = ["gauge-host", "panel", ...(page.description.panel_arguments || [])];
  for (const [id, value] of Object.entries(state.tokens).sort((a, b) => Number(a[0]) - Number(b[0])))
    words.push("--set", id + "=" + commandValue(id, value));
  for (const key of state.failures) words.push("--fail", String(key));
  words.push("-o", "panel.png");
  return words.map(shellWord).join(" ");
}

function showCommand(state) {
  if (!page.description) return;
  const text = commandLine(state);
  const place = document.querySelector("[data-copy-command]");
  if (place.textContent !== text) place.textContent = text;
}

async function copyCommand() {
  const text = document.querySelector("[data-copy-command]").textContent;
  let done = false;
  try {
    await navigator.clipboard.writeText(text);
    done = true;
  } catch {
    const range = document.createRange();  // where the clipboard is not offered: select it, copy the selection
    range.selectNodeContents(document.querySelector("[data-copy-command]"));
    getSelection().removeAllRanges();
    getSelection().addRange(range);
    done = document.execCommand("copy");
  }
  $("copy-state").textContent = done ? "copied" : "select it and copy";
  setTimeout(() => { $("copy-state").textContent = ""; }, 2000);
}

function showDownload() {
  const link = $("download");
  link.href = "/frame.png?scale=" + page.scale + (page.overlay ? "&overlay=1" : "");
  link.download = "panel" + (page.scale > 1 ? "@" + page.scale + "x" : "") + (page.overlay ? "-overlay" : "") + ".png";
}

// A needle's value as the state holds it: a number, "nan" or "inf" (JSON has none), or null.
function valueText(value, unit) {
  if (value == null) return "";
  return (typeof value === "number" ? value.toFixed(1) : String(value)) + (unit ? " " + unit : "");
}

// "divisions of 5 psi; within 2.5 psi (half a division)": the scale's smallest printed
// division and the tolerance the marks were judged by.
function divisionWords(n) {
  const within = n.tolerance ? "within " + n.tolerance : "";
  if (n.division == null) return within;
  return "divisions of " + String(n.division) + (unitOf(n) ? " " + unitOf(n) : "") + (within ? "; " + within : "");
}

function showReadings(state) {
  const rows = state.gauges.flatMap((g) => g.needles).map((n) => {
    const moving = Math.abs(n.drawn_deg - n.target_deg) > 1e-9;
    const mark = readingMark(n);
    return element("tr", { "data-needle": n.id },
      element("td", { text: n.label || n.id, title: n.id }), element("td", { text: String(n.token) }),
      element("td", { text: n.given == null ? "not set" : valueText(n.given, unitOf(n)) }),
      // What a pilot reads off the printed dial, marked where it is beyond or apart.
      element("td", { class: mark ? "reads-off " + mark.kind : "", "data-reads-off": n.reads_off ? "1" : "0",
                      "data-beyond-scale": n.beyond_scale ? "1" : "0",
                      title: n.reading == null ? "the dial's marks cannot be read" : mark ? mark.words : "",
                      text: n.reading == null ? "-" : valueText(n.reading, unitOf(n)) + (mark && mark.symbol ? " " + mark.symbol : "") }),
      element("td", { class: mark ? "mark " + mark.kind : "mark", "data-mark": mark ? mark.kind : "",
                      text: mark ? mark.words : divisionWords(n) }),
      element("td", { text: n.target_deg.toFixed(1) + "°" }),
      element("td", { class: moving ? "moving" : "", text: n.drawn_deg.toFixed(1) + "°" }));
  });
  $("readings").tBodies[0].replaceChildren(...rows);
  $("lamps").replaceChildren(...state.gauges.flatMap((g) => g.lamps).map((l) =>
    element("span", { class: l.lit ? "lamp lit" : "lamp", text: l.id + (l.lit ? " lit" : " dark") })));
}

// The two marks a needle may carry, as the server words them: beyond its scale (the value
// given lies past the printed scale, a fact about the engine: red, an arrow to the end the
// server says it passed) and reads apart (a pilot reads another value, a fact about the
// gauge: amber, ≠).
const beyondArrows = { above: "▲", below: "▼" };

function readingMark(n) {
  if (n.beyond_scale && n.beyond_words)
    return { kind: "beyond", symbol: beyondArrows[n.beyond_end] || "", words: "beyond its scale: " + n.beyond_words };
  if (n.reads_off && n.apart_words) return { kind: "apart", symbol: "≠", words: "reads apart: " + n.apart_words };
  return null;
}

// ---- live feed: the bar, and the tokens the feed drives -------------------------------
// A fed token belongs to the feed: its controls are disabled and say so (the server refuses
// an edit of it), so a value never snaps back behind the user's back.
function showFeed(feed) {
  $("feed").hidden = false;
  $("feed").classList.toggle("is-stale", feed.stale);
  $("feed").classList.toggle("is-waiting", feed.waiting);
  const sender = feed.source.startsWith("tcp:") && !feed.connected ? " (no sender connected)" : "";
  // Until the first row the feed is waiting (nothing was ever received, nothing is frozen).
  $("feed-source").textContent = (feed.waiting ? "waiting for the first row from " : "") + feed.source + sender;
  $("feed-rate").textContent = feed.waiting ? "" : feed.rows_per_s.toFixed(1) + " rows/s";
  $("feed-age").textContent = feed.age_s == null ? "" : "last row " + feed.age_s.toFixed(1) + " s ago";
  $("feed-stale").hidden = !feed.stale;
  showStaleVeil(feed);
  $("feed-counts").textContent = feed.rows + " rows, " + feed.bad_lines + " bad lines skipped" +
    (feed.cut_lines ? ", " + feed.cut_lines + " cut off before their end" : "") +
    (feed.last_bad ? " (last: " + feed.last_bad + ")" : "") + (feed.header_matched ? "; the sender's header matched" : "") +
    (feed.stopped_columns && feed.stopped_columns.length ? "; stopped, not in the sender's header: " + feed.stopped_columns.join(", ") : "");
  markFedTokens(feed.tokens, feed.source);
}

// Over the picture while the feed is stale, so that frozen values are not read as live ones;
// the page's own, never in a PNG the server draws.
function showStaleVeil(feed) {
  const veil = $("stale-veil");
  veil.hidden = !feed.stale;
  if (feed.stale) veil.textContent = "STALE: no row from " + feed.source + " for " + feed.age_s.toFixed(0) +
    " s; the values are frozen";
}

// The controls of the tokens a feed or a log drives (token id to column): disabled, and
// marked with the column, before an edit could be refused.
function markFedTokens(tokens, source) {
  for (const input of document.querySelectorAll("[data-token]")) {
    const column = tokens[input.dataset.token];
    if (column === undefined || input.disabled) continue;
    input.disabled = true;
    input.title = "fed by " + source + " (column " + column + "); the page cannot set it";
    const row = input.closest(".token");
    if (row && !row.classList.contains("fed-token")) {
      row.classList.add("fed-token");
      row.dataset.fedBy = column;
      row.querySelector(".label").append(element("span", { class: "fed", text: "fed: " + column }));
    }
  }
}

// ---- trends: each needle's last two minutes, the value given and the value read --------
// Each strip is drawn on its dial's own printed scale (fixed, never fitted to the values),
// with its unit and the scale's ends, a time axis over the last two minutes (labelled by the
// log's clock when a log with clock time plays), the beyond and apart spans shaded as the
// chart shades them, and "not fed" for a needle nothing has given a value.
const trends = { samples: new Map(), needles: new Map(), drawnAt: 0, seconds: 120 };
const trendColours = { given: "#5aa9e6", read: "#f07a3a", beyond: "rgba(224, 83, 58, .35)", apart: "rgba(232, 176, 48, .28)" };

function recordTrends(state) {
  const now = state.time_ms / 1000;
  trends.clock = state.play && state.play.clock ? { at: now, clock: state.play.clock } : null;
  for (const n of state.gauges.flatMap((g) => g.needles)) {
    if (!trends.samples.has(n.id)) trends.samples.set(n.id, []);
    trends.needles.set(n.id, n);
    const list = trends.samples.get(n.id);
    const number = (v) => (typeof v === "number" ? v : null);
    list.push([now, number(n.given), number(n.reading), n.beyond_scale === true, n.reads_off === true]);
    while (list.length && list[0][0] < now - trends.seconds) list.shift();
  }
  if (Date.now() - trends.drawnAt < 250) return;  // four pictures a second are plenty
  trends.drawnAt = Date.now();
  drawTrends(now);
}

// A tick's label: the log's clock at that moment ("14:07:10"), or how long ago ("-1:30").
function trendTickLabel(secondsAgo) {
  if (trends.clock) {
    const [h, m, s] = trends.clock.clock.split(":").map(Number);
    const t = ((h * 3600 + m * 60 + s - secondsAgo) % 86400 + 86400) % 86400;
    const two = (v) => String(Math.floor(v)).padStart(2, "0");
    return two(t / 3600) + ":" + two((t % 3600) / 60) + ":" + two(t % 60);
  }
  return secondsAgo === 0 ? "now" : "-" + Math.floor(secondsAgo / 60) + ":" + String(secondsAgo % 60).padStart(2, "0");
}

function drawTrendStrip(canvas, n, list, now) {
  const c = canvas.getContext("2d");
  const left = 40, right = canvas.width - 6, top = 6, bottom = canvas.height - 16;
  c.clearRect(0, 0, canvas.width, canvas.height);
  const x = (t) => left + (1 - (now - t) / trends.seconds) * (right - left);
  c.font = "10px DejaVu Sans, sans-serif";
  c.fillStyle = "#9aa3ab";
  // The time axis: a tick every 30 s over the last two minutes.
  for (let ago = 0; ago <= trends.seconds; ago += 30) {
    const tx = x(now - ago);
    c.fillRect(Math.round(tx), bottom, 1, 3);
    const label = trendTickLabel(ago);
    const w = c.measureText(label).width;
    c.fillText(label, Math.min(Math.max(tx - w / 2, 0), canvas.width - w), canvas.height - 2);
  }
  const fed = list.some((s) => s[1] != null);
  if (!n.scale || !fed) {
    c.fillStyle = "#c9d1d9";
    c.fillText(!fed ? "not fed: nothing gives this needle a value" : "no reading: the dial's marks cannot be read", left, (top + bottom) / 2);
    return;
  }
  const [lo, hi] = n.scale;
  const y = (v) => bottom - (Math.min(Math.max(v, lo), hi) - lo) / (hi - lo) * (bottom - top);
  // Beyond and apart spans, each from its sample to the next.
  for (let k = 0; k < list.length; ++k) {
    const kind = list[k][3] ? "beyond" : list[k][4] ? "apart" : null;
    if (!kind) continue;
    const x0 = x(list[k][0]), x1 = k + 1 < list.length ? x(list[k + 1][0]) : right;
    c.fillStyle = trendColours[kind];
    c.fillRect(x0, top, Math.max(1, x1 - x0), bottom - top);
  }
  c.fillStyle = "#9aa3ab";
  const unit = unitOf(n) ? " " + unitOf(n) : "";
  c.fillText(formatNumber(hi, n.division || 1) + unit, 2, top + 8);
  c.fillText(formatNumber(lo, n.division || 1) + unit, 2, bottom);
  c.strokeStyle = "#3a4147";
  c.strokeRect(left + 0.5, top + 0.5, right - left, bottom - top);
  for (const [index, colour, width] of [[1, trendColours.given, 3], [2, trendColours.read, 1.5]]) {
    c.strokeStyle = colour;
    c.lineWidth = width;
    c.beginPath();
    let drawing = false;
    for (const s of list) {
      if (s[index] == null || !Number.isFinite(s[index])) { drawing = false; continue; }
      if (drawing) c.lineTo(x(s[0]), y(s[index])); else c.moveTo(x(s[0]), y(s[index]));
      drawing = true;
    }
    c.stroke();
  }
}

function drawTrends(now) {
  $("trends").hidden = trends.samples.size === 0;
  const strips = $("trend-strips");
  for (const [id, list] of trends.samples) {
    const n = trends.needles.get(id);
    let canvas = strips.querySelector('canvas[data-trend="' + id + '"]');
    if (!canvas) {
      canvas = element("canvas", { width: 300, height: 84, "data-trend": id });
      strips.append(element("figure", { class: "trend" }, canvas,
        element("figcaption", { text: (n.label || id) + (n.scale ? ", " + n.scale[0] + " to " + n.scale[1] : ""), title: id })));
    }
    drawTrendStrip(canvas, n, list, now);
    canvas.dataset.samples = String(list.length);
    canvas.dataset.scale = n.scale ? n.scale.join(",") : "";
    canvas.dataset.fed = list.some((s) => s[1] != null) ? "1" : "0";
  }
}

// ---- frames --------------------------------------------------------------------------

function frameKey() { return page.scale + (page.overlay ? "o" : ""); }

// The pictures come pushed down a WebSocket of the view's scale and overlay (/pictures):
// the whole picture first, then each new picture's changed boxes, laid on the canvas in the
// order they come, so a large scale keeps up with no request of the page's own. A socket
// that closes or is refused is opened again 1 s later, then twice as long each time up to
// 30 s; another scale or overlay opens the socket of that view. ?pictures=zlib in the
// page's address asks for compressed pixels (slower on loopback, for a slow link).
const kFirstPictureRetryMs = 1000, kLongestPictureRetryMs = 30000;
const pictures = {
  socket: null,
  key: "",
  retryMs: kFirstPictureRetryMs,
  retry: 0,
  laying: Promise.resolve(),  // each message laid after the one before
  coding: new URLSearchParams(location.search).get("pictures") === "zlib" ? "zlib" : "raw",
};

function followPictures() {
  const key = frameKey();
  if (pictures.socket && pictures.key === key) return;
  if (pictures.socket) { pictures.socket.onclose = null; pictures.socket.close(); }
  clearTimeout(pictures.retry);
  const socket = new WebSocket((location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/pictures?scale=" +
    page.scale + (page.overlay ? "&overlay=1" : "") + "&coding=" + pictures.coding);
  socket.binaryType = "arraybuffer";
  pictures.socket = socket;
  pictures.key = key;
  socket.onmessage = (message) => {
    pictures.retryMs = kFirstPictureRetryMs;
    pictures.laying = pictures.laying.then(() => layPicture(message.data, key)).catch((error) => console.warn("picture", error));
  };
  socket.onclose = () => {
    if (pictures.socket !== socket) return;
    pictures.socket = null;
    pictures.retry = setTimeout(followPictures, pictures.retryMs);
    pictures.retryMs = Math.min(kLongestPictureRetryMs, pictures.retryMs * 2);
  };
}

// One message (host/serve/picture_message.h): a 24-byte head, the boxes, their pixels.
async function layPicture(buffer, key) {
  const view = new DataView(buffer);
  const whole = view.getUint8(0) === 0, zlib = view.getUint8(1) === 1, count = view.getUint16(2, true);
  const picture = view.getUint32(4, true), updateTime = view.getFloat64(8, true);
  const width = view.getUint32(16, true), height = view.getUint32(20, true);
  let pixels = new Uint8ClampedArray(buffer, 24 + count * 16);
  if (zlib)
    pixels = new Uint8ClampedArray(await new Response(
      new Blob([pixels]).stream().pipeThrough(new DecompressionStream("deflate"))).arrayBuffer());
  if (key !== frameKey()) return;  // the view changed meanwhile: its own socket brings its pictures
  const canvas = $("panel");
  if (whole && (canvas.width !== width || canvas.height !== height)) {
    canvas.width = width;
    canvas.height = height;
  }
  const context = canvas.getContext("2d");
  let offset = 0;
  for (let i = 0; i < count; ++i) {
    const [x, y, w, h] = [0, 4, 8, 12].map((at) => view.getUint32(24 + i * 16 + at, true));
    context.putImageData(new ImageData(pixels.subarray(offset, offset + w * h * 4), w, h), x, y);
    offset += w * h * 4;
  }
  requestAnimationFrame(() => {
    window.qelFrameLatencies.push([picture, Date.now() - updateTime]);
    if (window.qelFrameLatencies.length > 2000) window.qelFrameLatencies.splice(0, 1000);
  });
  page.shownPicture = picture;
  page.shownKey = key;
  page.shownPatches = whole ? 0 : page.shownPatches + 1;
  if (heldState.state && heldState.state.picture <= picture) showHeldState(heldState.state);
}

// ---- play ----------------------------------------------------------------------------

function clock(seconds) {
  const s = Math.max(0, Math.floor(seconds));
  const h = Math.floor(s / 3600), m = Math.floor((s % 3600) / 60), r = s % 60;
  return (h ? h + ":" + String(m).padStart(2, "0") : m) + ":" + String(r).padStart(2, "0");
}

function showPlay(play) {
  $("play").hidden = false;
  if (play.tokens) markFedTokens(play.tokens, "the log");
  $("play-toggle").textContent = play.playing ? "Pause log" : "Play log";
  const slider = $("play-time");
  slider.min = play.from_s;
  slider.max = play.duration_s;
  if (document.activeElement !== slider) slider.value = play.time_s;
  // A log that keeps clock time: its own clock beside the time into it.
  $("play-clock").textContent = clock(play.time_s) + " / " + clock(play.duration_s) +
    (play.clock ? " \u00b7 " + play.clock : "");
}

// ---- start ---------------------------------------------------------------------------

// A stream the server refused (503 past its cap) or closed (one that fell behind) is
// opened again by the page itself, after 1 s, then twice as long each time up to 30 s;
// the browser alone would give up on a refusal for good.
const kFirstRetryMs = 1000, kLongestRetryMs = 30000;
let retryMs = kFirstRetryMs;

function connect() {
  const events = new EventSource("/events");
  events.onopen = () => {
    retryMs = kFirstRetryMs;
    $("connection").textContent = "live"; $("connection").className = "connection live";
  };
  events.onerror = () => {
    $("connection").textContent = "reconnecting"; $("connection").className = "connection lost";
    page.shownPicture = -1;  // a server started again counts its pictures afresh: the whole picture next
    events.close();
    setTimeout(connect, retryMs);
    retryMs = Math.min(kLongestRetryMs, retryMs * 2);
  };
  events.onmessage = (message) => {
    const state = JSON.parse(message.data);
    page.state = state;
    if (state.description !== page.descriptionVersion) {
      page.descriptionVersion = state.description;
      loadDescription(state.description);
    }
    followPictures();
    showStateWithPicture(state);
  };
}

// A state whose picture is on its way is shown when that picture is laid, in the same
// frame: the readings change with the needles, and the page does not lay out and paint the
// readings in a frame of their own just before the picture comes (a large picture would wait
// for that frame). One that waits past kStateWaitMs is shown without it.
const kStateWaitMs = 100;
const heldState = { state: null, timer: 0 };

function showStateWithPicture(state) {
  const coming = pictures.socket && pictures.socket.readyState === WebSocket.OPEN && page.shownKey === frameKey() &&
    state.picture > page.shownPicture;
  if (!coming) return showHeldState(state);
  heldState.state = state;
  if (!heldState.timer) heldState.timer = setTimeout(() => showHeldState(heldState.state), kStateWaitMs);
}

function showHeldState(state) {
  clearTimeout(heldState.timer);
  heldState.timer = 0;
  heldState.state = null;
  if (state) showState(state);
}

// A refused control shows the server's reason beside it; the next state puts it back.
async function postShowingRefusal(id, route, body) {
  const reason = await post(route, body);
  showError(id, reason);
  if (reason && page.state) showState(page.state);
}

$("pause").addEventListener("click", () => postShowingRefusal("control", "/api/control", { paused: !(page.state && page.state.paused) }));
$("step").addEventListener("click", () => postShowingRefusal("control", "/api/control", { step: 1 }));
$("overlay").addEventListener("change", () => { page.overlay = $("overlay").checked; showDownload(); followPictures(); });
for (const button of document.querySelectorAll("button.scale"))
  button.addEventListener("click", () => {
    page.scale = Number(button.dataset.scale);
    for (const b of document.querySelectorAll("button.scale")) b.setAttribute("aria-pressed", b === button ? "true" : "false");
    if (page.state) showState(page.state);
    showDownload();
    followPictures();
  });
// The picture fits the stage's width unless the user asks for its actual size.
$("actual-size").addEventListener("change", () => $("panel-frame").classList.toggle("actual", $("actual-size").checked));
$("panel-frame").addEventListener("mousemove", (event) => {
  const hovered = gaugeAt(event);
  if (hovered !== page.hovered) { page.hovered = hovered; showGaugeTip(); }
});
$("panel-frame").addEventListener("mouseleave", () => { page.hovered = null; showGaugeTip(); });
$("copy-command").addEventListener("click", copyCommand);
$("play-toggle").addEventListener("click", () =>
  postShowingRefusal("play", "/api/play", { playing: !(page.state && page.state.play && page.state.play.playing) }));
$("play-time").addEventListener("change", () =>
  postShowingRefusal("play", "/api/play", { time_s: Number($("play-time").value) }));
showDownload();
connect();
