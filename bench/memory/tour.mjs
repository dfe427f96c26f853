// What a walk through the window keeps: the real program, signed in at the fake platform, opens
// every entry of the sections nav one after the other (a dialog an entry opens is closed again
// with Escape), back to the first entry, and that is one tour. After each tour the web process's
// resident memory (VmRSS, summed over the program's web processes) is read once it stops moving
// (the page cannot start a collection itself; the engine collects as the tours allocate). The
// peer is the same program's first tour: a second tour should add next to nothing, since every
// view and store that closed gave back what it held.
//
// Beside the memory, the page counts what it holds that would keep a closed view alive: event
// listeners added and not removed (by target and event), intervals and timeouts pending, object
// URLs not revoked, native listeners not unlistened, and DOM nodes. The counting wraps the
// browser's own functions from the start of the first tour, so it sees only what the tours add.
//
// Each run is a fresh program on a home folder of its own; runs print a line per tour with the machine's load and the
// processor time of the program and its web processes over the tour; the close gives the second
// tour (ours) against the first (the peer), run by run, as median and range. With
// JSC_logGC=1 in the environment the engine logs its collections, and each tour's line adds the
// JavaScript heap after the last collection before it was read.
//
//   scripts/build.sh test
//   flock /tmp/vistrel-browser.lock bash bench/memory/tour.sh build/test [runs=3] [tours=3]
import os from "node:os";
import { setTimeout as sleep } from "node:timers/promises";

import { startDesktopSession } from "../../tests/e2e/desktop_session.mjs";
import { findAll, viewTitle } from "../../tests/e2e/page_ui.mjs";
import { MEDIAN_NOTE, comparisonText, loadText, spread, spreadText } from "../figures.mjs";
import { freshHome } from "../home.mjs";
import { jsHeapMiB, programCpuMs, webProcessKinds, webProcessMiB } from "../web_process.mjs";

const runs = Number(process.argv[2] ?? 3);
const tours = Number(process.argv[3] ?? 3);
if (!(tours >= 2)) throw new Error("at least 2 tours: the second is measured against the first");
const NAV = "//nav[@aria-label='Sections']//div[contains(@class,'nav-scroll')]//button";
const ESCAPE = "\uE00C";

// Reads the memory until two readings two seconds apart are within 1 MiB.
async function settledMiB(app) {
  let last = Infinity;
  for (let i = 0; i < 30; i++) {
    await sleep(2000);
    const now = webProcessMiB(app);
    if (Math.abs(now - last) < 1) return now;
    last = now;
  }
  return last;
}

// Wraps the functions through which a page holds on to things, and counts what stays held. A
// listener counts while its target lives and, for an element, while it is in the document (an
// element's listeners go with it). Listeners on anything else keep where they were added.
const COUNTING = `
  if (window.__held) return;
  const held = (window.__held = { listeners: new Set(), intervals: new Set(), timeouts: new Set(), urls: new Set(), native: 0 });
  const found = (target, type, fn, capture) => {
    for (const l of held.listeners) if (l.fn === fn && l.type === type && l.capture === capture && l.target.deref() === target) return l;
    return null;
  };
  const add = EventTarget.prototype.addEventListener;
  const remove = EventTarget.prototype.removeEventListener;
  EventTarget.prototype.addEventListener = function (type, fn, options) {
    const capture = typeof options === "boolean" ? options : !!options?.capture;
    if (fn && !(this instanceof Node && this.isConnected === false && this !== document) && !found(this, type, fn, capture)) {
      const l = { target: new WeakRef(this), type, fn, capture, stack: this instanceof Node ? "" : new Error().stack };
      held.listeners.add(l);
      if (options?.once) { const wrapped = () => held.listeners.delete(l); add.call(this, type, wrapped, { once: true, capture }); }
      options?.signal?.addEventListener("abort", () => held.listeners.delete(l));
    }
    return add.call(this, type, fn, options);
  };
  EventTarget.prototype.removeEventListener = function (type, fn, options) {
    const capture = typeof options === "boolean" ? options : !!options?.capture;
    const l = found(this, type, fn, capture);
    if (l) held.listeners.delete(l);
    return remove.call(this, type, fn, options);
  };
  const [setI, clearI, setT, clearT] = [window.setInterval, window.clearInterval, window.setTimeout, window.clearTimeout];
  window.setInterval = function (...a) { const id = setI.apply(window, a); held.intervals.add(id); return id; };
  window.clearInterval = function (id) { held.intervals.delete(id); return clearI.call(window, id); };
  window.setTimeout = function (fn, ...rest) {
    const id = setT.call(window, (...a) => { held.timeouts.delete(id); return typeof fn === "function" ? fn(...a) : undefined; }, ...rest);
    held.timeouts.add(id);
    return id;
  };
  window.clearTimeout = function (id) { held.timeouts.delete(id); return clearT.call(window, id); };
  const [create, revoke] = [URL.createObjectURL, URL.revokeObjectURL];
  URL.createObjectURL = (o) => { const u = create.call(URL, o); held.urls.add(u); return u; };
  URL.revokeObjectURL = (u) => { held.urls.delete(u); return revoke.call(URL, u); };
  const listen = window.__VISTREL__.listen;
  window.__VISTREL__.listen = async function (...a) {
    const unlisten = await listen.apply(this, a);
    held.native += 1;
    let done = false;
    return (...b) => { if (!done) { done = true; held.native -= 1; } return unlisten(...b); };
  };`;

// What is held now: counts, listeners by target and event, and where the non-element ones were added.
const HELD = `
  const held = window.__held;
  const byKind = {};
  const stacks = {};
  for (const l of held.listeners) {
    const t = l.target.deref();
    if (!t || (t instanceof Node && !t.isConnected && t !== document)) continue;
    const kind = (t === window ? "window" : t === document ? "document" : t.constructor?.name ?? "?") + " " + l.type;
    byKind[kind] = (byKind[kind] ?? 0) + 1;
    if (l.stack) {
      const where = l.stack.split("\\n").slice(2, 6).map((f) => f.replace(/\\?v=[^:]*/, "").replace(/^.*\\/assets\\//, "")).join(" < ");
      stacks[kind + " from " + where] = (stacks[kind + " from " + where] ?? 0) + 1;
    }
  }
  return { listeners: Object.values(byKind).reduce((a, b) => a + b, 0), byKind, stacks,
    intervals: held.intervals.size, timeouts: held.timeouts.size, objectUrls: held.urls.size, native: held.native,
    nodes: document.getElementsByTagName("*").length };`;

async function pressEscape(app) {
  await app.request("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions: [{ type: "keyDown", value: ESCAPE }, { type: "keyUp", value: ESCAPE }] }] });
}

// Waits until what an entry opened has drawn: no spinner for a moment, two frames.
async function settle(app) {
  await app.until(async () => await app.executeAsync(`const done = arguments[0];
    requestAnimationFrame(() => requestAnimationFrame(() => done(!document.querySelector("[role=status][aria-busy=true], .spinner"))));`),
  { timeoutMs: 20000, intervalMs: 200 }).catch(() => {});
}

// Answers the entries' names and what the web process grew by while each was open.
async function tour(app) {
  const entries = await findAll(app, NAV);
  const names = [];
  const added = [];
  for (let i = 1; i <= entries.length; i++) {
    const [id] = await findAll(app, `(${NAV})[${i}]`);
    if (!id) break;
    names.push((await app.request("GET", `/element/${id}/text`)).trim() || (await app.request("GET", `/element/${id}/attribute/title`)));
    const before = webProcessMiB(app);
    await app.request("POST", `/element/${id}/click`, {});
    await settle(app);
    for (let tries = 0; tries < 5 && (await findAll(app, "//*[@role='dialog' or @role='alertdialog']")).length > 0; tries++) {
      await pressEscape(app);
      await settle(app);
    }
    await sleep(1000);
    added.push(webProcessMiB(app) - before);
  }
  const [first] = await findAll(app, `(${NAV})[1]`);
  await app.request("POST", `/element/${first}/click`, {});
  await settle(app);
  return { names, added };
}

// Every place the sidebar can list, shown: the walk covers all of them (the default lists only
// the places this window draws).
const PLACES = ["overview", "decisions", "activity", "workflows", "connections", "models", "organization", "vault", "chat", "plim",
  "tickets", "staff", "apps", "media", "runners", "registry", "quality", "billing", "sovalt"];

async function oneRun(run) {
  // A home of the run's own: a tour leaves the page's stored state behind.
  const home = freshHome("vistrel-tour-");
  let session;
  try {
    session = await startDesktopSession();
    const { app, platform } = session;
    const org = platform.identity.organization.uuid.replace(/-/g, "").toLowerCase();
    await app.execute("localStorage.setItem(arguments[0], JSON.stringify({ shown: arguments[1] }));", [`nav.${org}`, PLACES]);
    await app.request("POST", "/refresh", {});
    await app.until(async () => (await findAll(app, NAV)).length > PLACES.length, { timeoutMs: 60000 });
    await app.request("POST", "/window/rect", { width: 1280, height: 820 });
    await app.until(async () => (await viewTitle(app)) !== null, { timeoutMs: 30000 });
    await settle(app);
    await app.execute(COUNTING);
    const rows = [{ tour: 0, mib: await settledMiB(app), kinds: webProcessKinds(app), js: jsHeapMiB(app), held: await app.execute(HELD) }];
    let names = [];
    const steps = [];
    for (let t = 1; t <= tours; t++) {
      let added;
      const cpuBefore = programCpuMs(app);
      ({ names, added } = await tour(app));
      const cpuMs = programCpuMs(app) - cpuBefore;
      steps.push(added);
      rows.push({ tour: t, mib: await settledMiB(app), kinds: webProcessKinds(app), js: jsHeapMiB(app), held: await app.execute(HELD), load: os.loadavg()[0], cpuMs });
    }
    console.log(`run ${run}: ${names.length} entries: ${names.join(", ")}`);
    console.log("tour   web process   added   added / first tour   listeners  intervals  timeouts  object URLs  native  DOM nodes   load  cpu s   JS heap");
    const firstAdded = rows[1].mib - rows[0].mib;
    for (const [i, r] of rows.entries()) {
      const added = i === 0 ? 0 : r.mib - rows[i - 1].mib;
      console.log(`${String(r.tour).padStart(4)}  ${r.mib.toFixed(1).padStart(9)} MiB  ${i === 0 ? "      " : `${added >= 0 ? "+" : ""}${added.toFixed(1)}`.padStart(6)}  ` +
        `${i === 0 ? "" : `${(added / firstAdded).toFixed(2)}x`.padStart(19)}${i === 0 ? " ".repeat(19) : ""}  ${String(r.held.listeners).padStart(9)}  ` +
        `${String(r.held.intervals).padStart(9)}  ${String(r.held.timeouts).padStart(8)}  ${String(r.held.objectUrls).padStart(11)}  ` +
        `${String(r.held.native).padStart(6)}  ${String(r.held.nodes).padStart(9)}  ${(r.load ?? os.loadavg()[0]).toFixed(1).padStart(5)}` +
        `  ${i === 0 ? "     " : (r.cpuMs / 1000).toFixed(1).padStart(5)}` +
        `${r.js === null ? "" : `  ${r.js.toFixed(1).padStart(6)} MiB`}`);
    }
    // What kind of memory each tour added (from smaps, read right after the settled reading).
    const kinds = [...new Set(rows.flatMap((r) => Object.keys(r.kinds)))].sort();
    console.log(`${"what the web process holds (MiB)".padEnd(30)}  ${"start".padStart(7)}${rows.slice(1).map((r) => `tour ${r.tour}`.padStart(9)).join("")}`);
    for (const k of kinds) {
      const at = (i) => rows[i].kinds[k] ?? 0;
      console.log(`${k.padEnd(30)}  ${at(0).toFixed(1).padStart(7)}${rows.slice(1).map((_, i) => {
        const d = at(i + 1) - at(i);
        return `${d >= 0 ? "+" : ""}${d.toFixed(1)}`.padStart(9);
      }).join("")}`);
    }
    // The entries the web process grew most with, tour by tour (unsettled readings: a guide).
    for (const [t, added] of steps.entries()) {
      const top = names.map((n, i) => [n, added[i]]).sort((a, b) => b[1] - a[1]).slice(0, 5);
      console.log(`tour ${t + 1} grew most with: ${top.map(([n, mib]) => `${n} ${mib >= 0 ? "+" : ""}${mib.toFixed(1)}`).join(", ")}`);
    }
    for (const part of ["byKind", "stacks"]) {
      const last = rows.at(-1).held[part];
      const before = rows[1].held[part];
      const grew = Object.entries(last).filter(([k, n]) => n > (before[k] ?? 0)).map(([k, n]) => `  ${k}: ${before[k] ?? 0} → ${n}`);
      if (grew.length) console.log(`listeners still growing after the first tour${part === "stacks" ? ", where they were added" : ""}:\n${grew.join("\n")}`);
    }
    return rows;
  } finally {
    await session?.stop();
    home.remove();
  }
}

console.log(`tours of the sections nav: ${runs} runs of ${tours} tours (${MEDIAN_NOTE})`);
console.log(`start: ${loadText()}`);
const firsts = [];
const seconds = [];
const lasts = [];
const cpu = { first: [], second: [] };
for (let run = 1; run <= runs; run++) {
  const rows = await oneRun(run);
  firsts.push(rows[1].mib - rows[0].mib);
  seconds.push(rows[2].mib - rows[1].mib);
  lasts.push(rows.at(-1).mib - rows.at(-2).mib);
  cpu.first.push(rows[1].cpuMs);
  cpu.second.push(rows[2].cpuMs);
}
const list = (v) => v.map((x) => x.toFixed(1)).join(", ");
console.log(`second tour adds (MiB) per run: ${list(seconds)}; ${spreadText(spread(seconds, "the second tour"), 1)} (goal ≤ 5)`);
console.log(comparisonText("web process added, second tour (ours) / first tour (peer)", seconds, firsts, "MiB", 1));
console.log(comparisonText("processor time of the program and its web processes, second tour / first", cpu.second, cpu.first, "ms", 0));
if (tours > 2) console.log(`the last tour (${tours}) adds (MiB) per run: ${list(lasts)}; ${spreadText(spread(lasts, "the last tour"), 1)}`);
console.log(`end: ${loadText()}`);
