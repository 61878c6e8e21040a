/*
 * Holds the live page, one HTML document with its styles and script inline, and hands it out as a
 * string for the endpoint to serve. In the browser, each /status answer goes to render, which
 * fills the header and redraws the map dots, the scoreboard and the vote. When the answer names a
 * map revision other than the loaded one, render starts loadPlan. Each admin action posts one text
 * line to /admin with the token as a bearer credential. These come from the admin section's
 * buttons and from each player row's kick, tell and ban buttons. A 401 answer drops the token and
 * hides the admin controls again.
 */
#include "server/web/live_page.h"

// The page polls /status ten times a second (each poll starts 100 ms after the
// last answer, so a slow server is never asked twice at once) and redraws the
// dots, the scoreboard, the clock and the vote from it; it fetches /plan.svg
// again only when the map revision changes. Every text from the server goes
// into the page as text (textContent), never as markup. The admin token is
// kept in the tab's session storage, which no request carries by itself.

namespace {

const char* const kPage = R"PAGE(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>qv-server</title>
<style>
:root { color-scheme: dark; }
* { box-sizing: border-box; }
body { margin: 0; font: 14px/1.4 system-ui, sans-serif; background: #15181c; color: #e4e6e8; }
header { display: flex; flex-wrap: wrap; align-items: baseline; gap: 6px 20px;
  padding: 10px 16px; background: #1f2429; border-bottom: 1px solid #2e353c; }
header h1 { font-size: 18px; margin: 0; }
.muted { color: #98a2ab; }
#clock { font: 600 26px/1 ui-monospace, monospace; margin-left: auto; }
#phase { font-weight: 600; }
#link.down { color: #ff7b72; }
main { display: flex; flex-wrap: wrap; gap: 16px; padding: 16px; align-items: flex-start; }
#mapbox { flex: 3 1 480px; background: #0d0f12; border: 1px solid #2e353c; border-radius: 6px;
  padding: 8px; position: relative; }
#mapbox svg { display: block; width: 100%; height: auto; max-height: 78vh; margin: 0 auto; }
#maplabel { position: absolute; left: 16px; top: 12px; padding: 2px 8px; border-radius: 4px;
  background: rgba(0,0,0,.55); pointer-events: none; }
#hover { position: absolute; display: none; padding: 2px 8px; border-radius: 4px;
  background: #fff; color: #111; font-weight: 600; pointer-events: none; white-space: nowrap; }
.dot { stroke: #000; stroke-width: 0.18; cursor: pointer; }
.dot.human { fill: #ffb000; }
.dot.bot { fill: #34c3ff; }
.dot.dead { fill: #777; opacity: .5; }
.dot.hl { stroke: #fff; stroke-width: 0.4; }
.aim { stroke: #000; stroke-width: 0.22; stroke-linecap: round; pointer-events: none; }
aside { flex: 1 1 340px; display: flex; flex-direction: column; gap: 16px; }
section { background: #1f2429; border: 1px solid #2e353c; border-radius: 6px; padding: 10px 12px; }
section h2 { font-size: 14px; margin: 0 0 8px; text-transform: uppercase; letter-spacing: .05em;
  color: #98a2ab; }
table { width: 100%; border-collapse: collapse; }
th, td { text-align: left; padding: 3px 6px; white-space: nowrap; }
th { color: #98a2ab; font-weight: 500; border-bottom: 1px solid #2e353c; }
td.num, th.num { text-align: right; font-variant-numeric: tabular-nums; }
tbody tr:hover { background: #2a3138; }
.kind { font-size: 11px; padding: 0 5px; border-radius: 3px; }
.kind.human { background: #5a4300; color: #ffd466; }
.kind.bot { background: #0b3d52; color: #8fdcff; }
.admin-only { display: none; }
body.admin .admin-only { display: revert; }
button { font: inherit; background: #2e353c; color: inherit; border: 1px solid #46505a;
  border-radius: 4px; padding: 2px 8px; cursor: pointer; }
button:hover { background: #3a434c; }
button.danger { border-color: #8b3a36; }
input { font: inherit; background: #0d0f12; color: inherit; border: 1px solid #46505a;
  border-radius: 4px; padding: 3px 6px; }
.row { display: flex; gap: 6px; margin-top: 6px; }
.row input { flex: 1; min-width: 0; }
#reply { white-space: pre-wrap; font: 12px/1.3 ui-monospace, monospace; margin: 8px 0 0;
  color: #c9d1d9; min-height: 1em; }
.bar { height: 6px; background: #34c3ff; border-radius: 3px; }
#vote li { margin: 4px 0; list-style: none; }
#vote ul { padding: 0; margin: 0; }
</style>
</head>
<body>
<header>
  <h1 id="name">qv-server</h1>
  <span class="muted">map <b id="map">-</b> &middot; mode <span id="mode">-</span> &middot;
    <span id="count">-</span> &middot; release <span id="release">-</span></span>
  <span id="link" class="muted">connecting&hellip;</span>
  <span id="phase"></span><span id="clock">--:--</span>
</header>
<main>
  <div id="mapbox"><div id="plan"></div><span id="maplabel"></span><span id="hover"></span></div>
  <aside>
    <section>
      <h2>Scoreboard</h2>
      <table>
        <thead><tr><th>Player</th><th></th><th class="num">Score</th><th class="num">K</th>
          <th class="num">D</th><th class="num" title="round trip">Ping</th>
          <th class="num">Loss</th><th class="admin-only"></th></tr></thead>
        <tbody id="scores"></tbody>
      </table>
    </section>
    <section id="vote" hidden>
      <h2>Vote for the next map</h2>
      <ul id="options"></ul>
    </section>
    <section>
      <h2>Admin</h2>
      <div class="row"><input id="token" type="password" autocomplete="off"
        placeholder="token from admin.token"><button id="usetoken">Use</button></div>
      <div class="admin-only">
        <div class="row"><input id="say" maxlength="200" placeholder="message to every player">
          <button id="saybtn">Say</button></div>
        <div class="row"><input id="mapname" list="maplist" placeholder="map name">
          <datalist id="maplist"></datalist>
          <button id="mapbtn" class="danger">Change map now</button></div>
        <div class="row"><input id="timelimit" type="number" min="0" max="65535"
          placeholder="time limit of this match, s (0: none)"><button id="timebtn">Set</button></div>
        <div class="row"><input id="fraglimit" type="number" min="0" max="9999"
          placeholder="frag limit of this match (0: none)"><button id="fragbtn">Set</button></div>
        <div class="row"><input id="banaddr" placeholder="address or prefix, 203.0.113.0/24">
          <input id="banfor" placeholder="30s, 10m, 2h, 7d, forever" value="1d">
          <button id="banbtn" class="danger">Ban</button></div>
        <div class="row"><input id="banwhy" maxlength="200" placeholder="reason of the ban"></div>
        <div class="row"><button id="next" class="danger">End the match now</button>
          <button id="forget">Forget token</button></div>
      </div>
      <p id="reply" class="muted"></p>
    </section>
  </aside>
</main>
<script>
"use strict";
const SVG = "http://www.w3.org/2000/svg";
const $ = (id) => document.getElementById(id);
let revision = -1;
let dots = null;
let planLoading = false;
let token = sessionStorage.getItem("qvToken") || "";
let highlighted = -1;

function clock(seconds) {
  const s = Math.max(0, Math.floor(seconds));
  return Math.floor(s / 60) + ":" + String(s % 60).padStart(2, "0");
}

function setAdmin() {
  document.body.classList.toggle("admin", token !== "");
  $("token").value = "";
  $("token").placeholder = token ? "token in use" : "token from admin.token";
  if (token) loadMaps();
}

// The maps the admin may choose, for the map field's suggestions.
async function loadMaps() {
  try {
    const answer = await fetch("/admin", {
      method: "POST", cache: "no-store",
      headers: {"Authorization": "Bearer " + token, "Content-Type": "text/plain"},
      body: "json maps"});
    if (!answer.ok) return;
    const reply = await answer.json();
    $("maplist").replaceChildren(...reply.maps.map((m) => {
      const option = document.createElement("option");
      option.value = m.name;
      return option;
    }));
  } catch (e) {
    // The field still takes any name; the server says which exist.
  }
}

// How many addresses "a.b.c.d/bits" covers; 1 for a single address.
function addressesCovered(target) {
  const slash = target.indexOf("/");
  const bits = slash < 0 ? 32 : Number(target.slice(slash + 1));
  return Number.isInteger(bits) && bits >= 0 && bits <= 32 ? 2 ** (32 - bits) : 1;
}

// Asks for a duration, confirms the ban with it, and a second time for a prefix
// wider than /16, which the server takes only with --force.
function ban(target, label, duration, reason) {
  if (duration === null) {
    duration = prompt("Ban " + label + " for how long? (30s, 10m, 2h, 7d or forever)", "1d");
  }
  if (duration === null || duration.trim() === "") return;
  duration = duration.trim();
  const covered = addressesCovered(target);
  let line = "ban " + target + " " + duration + (reason ? " " + reason : "");
  if (!confirm("Ban " + label + " for " + duration + (reason ? " (" + reason + ")" : "") + "?")) {
    return;
  }
  if (covered > 65536) {
    if (!confirm(target + " covers " + covered.toLocaleString("en") +
                 " addresses. Ban every one of them?")) return;
    line = "ban --force " + line.slice(4);
  }
  admin(line);
}

async function loadPlan(wanted) {
  planLoading = true;
  try {
    const answer = await fetch("/plan.svg", {cache: "no-store"});
    if (!answer.ok) return;
    const text = await answer.text();
    const doc = new DOMParser().parseFromString(text, "image/svg+xml");
    const svg = doc.documentElement;
    if (svg.nodeName !== "svg") return;
    svg.removeAttribute("width");
    svg.removeAttribute("height");
    dots = document.createElementNS(SVG, "g");
    dots.id = "dots";
    svg.appendChild(dots);
    const plan = $("plan");
    plan.replaceChildren(document.importNode(svg, true));
    dots = plan.querySelector("#dots");
    revision = wanted;
  } finally {
    planLoading = false;
  }
}

function placeDot(p) {
  let g = dots.querySelector("#dot-" + p.id);
  if (!g) {
    g = document.createElementNS(SVG, "g");
    g.id = "dot-" + p.id;
    const aim = document.createElementNS(SVG, "line");
    aim.setAttribute("class", "aim");
    const c = document.createElementNS(SVG, "circle");
    c.setAttribute("r", "0.8");
    const title = document.createElementNS(SVG, "title");
    c.appendChild(title);
    g.append(aim, c);
    c.addEventListener("mouseenter", () => showHover(g));
    c.addEventListener("mouseleave", () => { $("hover").style.display = "none"; });
    dots.appendChild(g);
  }
  const [aim, c] = g.children;
  const x = p.x.toFixed(2), z = p.z.toFixed(2);
  const a = p.yaw * Math.PI / 180;
  c.setAttribute("cx", x);
  c.setAttribute("cy", z);
  c.setAttribute("class", "dot " + p.kind + (p.alive ? "" : " dead") +
                 (p.id === highlighted ? " hl" : ""));
  c.dataset.name = p.name;
  c.firstChild.textContent = p.name;
  aim.setAttribute("x1", x);
  aim.setAttribute("y1", z);
  aim.setAttribute("x2", (p.x + Math.cos(a) * 1.3).toFixed(2));
  aim.setAttribute("y2", (p.z + Math.sin(a) * 1.3).toFixed(2));
  aim.style.display = p.alive ? "" : "none";
}

function showHover(g) {
  const c = g.children[1];
  const box = c.getBoundingClientRect(), outer = $("mapbox").getBoundingClientRect();
  const hover = $("hover");
  hover.textContent = c.dataset.name;
  hover.style.left = (box.right - outer.left + 4) + "px";
  hover.style.top = (box.top - outer.top - 4) + "px";
  hover.style.display = "block";
}

function drawDots(players) {
  if (!dots) return;
  const seen = new Set();
  for (const p of players) {
    seen.add("dot-" + p.id);
    placeDot(p);
  }
  for (const g of [...dots.children]) if (!seen.has(g.id)) g.remove();
}

function cell(text, cls) {
  const td = document.createElement("td");
  td.textContent = text;
  if (cls) td.className = cls;
  return td;
}

function actionButton(label, action, danger) {
  const b = document.createElement("button");
  b.textContent = label;
  if (danger) b.className = "danger";
  b.addEventListener("click", action);
  return b;
}

function roundTrip(p) {
  return p.roundTrip === null || p.roundTrip === undefined ? "\u2013"
                                                           : Math.round(p.roundTrip * 1000) + " ms";
}

function loss(p) {
  return p.loss === null || p.loss === undefined ? "\u2013" : Math.round(p.loss * 100) + "%";
}

function drawScores(players) {
  const sorted = [...players].sort((a, b) =>
    b.score - a.score || b.frags - a.frags || a.deaths - b.deaths || a.id - b.id);
  const rows = [];
  for (const p of sorted) {
    const tr = document.createElement("tr");
    tr.dataset.id = p.id;
    const kind = document.createElement("span");
    kind.className = "kind " + p.kind;
    kind.textContent = p.kind;
    const k = document.createElement("td");
    k.appendChild(kind);
    const name = cell(p.name, "name");
    if (p.kind === "human") name.title = p.address;
    const actions = document.createElement("td");
    actions.className = "admin-only";
    actions.append(actionButton("kick", () => admin("kick " + p.id), false));
    if (p.kind === "human") {
      actions.append(" ", actionButton("tell", () => {
        const text = prompt("Message to " + p.name + " alone:");
        if (text && text.trim()) admin("tell " + p.id + " " + text.trim());
      }, false), " ", actionButton("ban", () => ban(String(p.id), p.name, null, ""), true));
    }
    tr.append(name, k, cell(p.score, "num score"), cell(p.frags, "num"), cell(p.deaths, "num"),
              cell(p.kind === "human" ? roundTrip(p) : "", "num rtt"),
              cell(p.kind === "human" ? loss(p) : "", "num loss"), actions);
    tr.addEventListener("mouseenter", () => { highlighted = p.id; });
    tr.addEventListener("mouseleave", () => { highlighted = -1; });
    rows.push(tr);
  }
  $("scores").replaceChildren(...rows);
}

function drawVote(s) {
  $("vote").hidden = !s.intermission || s.vote.length === 0;
  const total = s.vote.reduce((n, o) => n + o.votes, 0);
  const items = s.vote.map((o) => {
    const li = document.createElement("li");
    li.textContent = o.map + " \u2014 " + o.votes + (o.votes === 1 ? " vote" : " votes");
    const bar = document.createElement("div");
    bar.className = "bar";
    bar.style.width = (total ? 100 * o.votes / total : 0) + "%";
    li.appendChild(bar);
    return li;
  });
  $("options").replaceChildren(...items);
}

function render(s) {
  document.title = s.name + " \u2014 " + s.map;
  $("name").textContent = s.name;
  $("map").textContent = s.map;
  $("maplabel").textContent = s.map;
  $("mode").textContent = s.mode;
  $("release").textContent = s.release + (s.updateReady ? " (update ready)" : "");
  $("count").textContent = s.humans + " humans, " + s.bots + " bots of " + s.slots;
  $("phase").textContent = s.intermission ? "Intermission" : "Match";
  $("clock").textContent = clock(s.intermission ? s.intermissionLeft : s.timeLeft);
  if (s.mapRevision !== revision && !planLoading) loadPlan(s.mapRevision);
  drawDots(s.players);
  drawScores(s.players);
  drawVote(s);
}

async function poll() {
  try {
    const answer = await fetch("/status", {cache: "no-store"});
    if (answer.ok) {
      render(await answer.json());
      $("link").textContent = "live";
      $("link").className = "muted";
    }
  } catch (e) {
    $("link").textContent = "no answer from the server";
    $("link").className = "down";
  }
  setTimeout(poll, 100);
}

async function admin(line) {
  const reply = $("reply");
  try {
    const answer = await fetch("/admin", {
      method: "POST", cache: "no-store",
      headers: {"Authorization": "Bearer " + token, "Content-Type": "text/plain"},
      body: line});
    const text = await answer.text();
    if (answer.status === 401) {
      token = "";
      sessionStorage.removeItem("qvToken");
      setAdmin();
    }
    reply.textContent = "> " + line + "\n" + text;
  } catch (e) {
    reply.textContent = "> " + line + "\nno answer from the server";
  }
}

$("usetoken").addEventListener("click", () => {
  token = $("token").value.trim();
  if (token) sessionStorage.setItem("qvToken", token);
  setAdmin();
});
$("forget").addEventListener("click", () => {
  token = "";
  sessionStorage.removeItem("qvToken");
  setAdmin();
});
$("saybtn").addEventListener("click", () => {
  const text = $("say").value.trim();
  if (text) admin("say " + text);
  $("say").value = "";
});
$("next").addEventListener("click", () => {
  if (confirm("End the match now?")) admin("next");
});
$("mapbtn").addEventListener("click", () => {
  const map = $("mapname").value.trim();
  if (map && confirm("Change the map to " + map + " now? The match starts again.")) {
    admin("map " + map);
  }
});
$("timebtn").addEventListener("click", () => {
  const seconds = $("timelimit").value.trim();
  if (seconds) admin("timelimit " + seconds);
});
$("fragbtn").addEventListener("click", () => {
  const frags = $("fraglimit").value.trim();
  if (frags) admin("fraglimit " + frags);
});
$("banbtn").addEventListener("click", () => {
  const target = $("banaddr").value.trim();
  if (target) ban(target, target, $("banfor").value.trim() || null, $("banwhy").value.trim());
});
setAdmin();
poll();
</script>
</body>
</html>
)PAGE";

}  // namespace

// Returns a reference to one string built from kPage on the first call. Every later call returns
// that same object, which lives until the program ends, so a caller may keep the reference instead
// of copying the page.
const std::string& livePageHtml() {
    // A function-local static is initialised once, even when several threads make the first call
    // together (C++11 and later), so the page is copied out of kPage a single time.
    static const std::string page = kPage;
    return page;
}
