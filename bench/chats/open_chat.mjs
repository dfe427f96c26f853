// Opening an app chat with 5,000 events in the real program's WebKitGTK view: the member is in
// 50 channels of 100 messages each (every message's signature is checked before it is shown).
// Timed in the page from the click on the chat to its first message on screen and to every
// channel's history in, with the longest pause of the page's frames meanwhile, the program's
// processor time, and the memory of the program and every process under it (the UI, web and
// network processes): resident at the click, resident once the chat is in and the memory has
// settled, and the sum of the processes' peaks; for ours also the native checks' calls and waits
// (where the time goes). The web process's growth is also told per event and by where it lies
// (the C library's heap, other anonymous memory); a run with 200 channels (20,000 events) beside
// one with 50 gives the growth per event.
//
// Every run has a home folder of its own (the program keeps the chat's list and its last use
// there, and a program started on a home where the chat was used loads it at start-up), and a
// run stops with the reason when anything of the chat was loaded before the timed click. With VISTREL_BENCH_HEAPTRACK=<folder> (heaptrack installed), each of our runs
// attaches heaptrack to the web process just before the click; its files are left in that folder.
//
// The peer is the same open with the checks stubbed: each of the page's calls of the native
// check (`plim_verify_events`) makes its round trip with no events and is answered in the page,
// every event valid (the page still writes each batch into its call, as ours does). Answered
// without the round trip, the page gets its events one at a time and the open takes several
// times longer, so the round trip stays in the stub. Ours and the
// stubbed open alternate run by run (the order flips every pair); each pair prints its ratio
// and the machine's load, then the medians and ranges.
//
//   scripts/build.sh test
//   flock /tmp/vistrel-browser.lock xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \
//       env VISTREL_BINARY=build/test/src/main/merovant-vistrel node bench/chats/open_chat.mjs [pairs=3] [channels=50]
import { spawn } from "node:child_process";
import os from "node:os";
import path from "node:path";

import { finalizeEvent, generateSecretKey, GENERAL, getPublicKey, now, startChatWorld } from "../../tests/e2e/chat_world.mjs";
import { click, waitFor } from "../../tests/e2e/page_ui.mjs";
import { MEDIAN_NOTE, spread } from "../figures.mjs";
import { freshHome } from "../home.mjs";
import { jsHeapMiB, programCpuMs, programMiB, programPeakMiB, settledProgramMiB, webProcessPids, webProcessRegionsMiB } from "../web_process.mjs";

const runs = Number(process.argv[2] ?? 3);
const channels = Number(process.argv[3] ?? 50);
const PER_CHANNEL = 100;

function channelId(i) {
  return i === 0 ? GENERAL : `00000000-0000-4000-8000-${String(i).padStart(12, "0")}`;
}

// The whole history, signed once for every run.
const authors = Array.from({ length: 20 }, () => generateSecretKey());
const history = [];
for (let c = 0; c < channels; c++) {
  for (let m = 0; m < PER_CHANNEL; m++) {
    history.push(finalizeEvent({
      kind: 9, content: `Message ${m} in channel ${c}: ${"the tide comes in ".repeat(1 + (m % 5))}`,
      tags: [["h", channelId(c)]], created_at: now() - 10_000 + m,
    }, authors[(c + m) % authors.length]));
  }
}

// Stubs the page's native checks: each call still makes its round trip to the native side (an
// empty check, so the wait on the page's and the GTK thread stays), and answers every event valid.
const STUB = `
  const realFetch = window.fetch;
  window.fetch = function (url, init) {
    if (String(url) !== "ipc://localhost/plim_verify_events") return realFetch.apply(this, arguments);
    const { events } = JSON.parse(init.body);
    return realFetch.call(this, url, { ...init, body: '{"events":[]}' }).then(
      () => new Response(JSON.stringify(events.map(() => true)), { headers: { "Content-Type": "application/json" } }));
  };`;

// Times the page's native checks (for where the time goes): calls, events, and each call's wait.
const WATCH = `
  const realFetch = window.fetch;
  const w = (window.__checks = { calls: 0, events: 0, waitMs: 0, maxWaitMs: 0, firstAt: 0, lastAt: 0 });
  window.fetch = function (url, init) {
    if (String(url) !== "ipc://localhost/plim_verify_events") return realFetch.apply(this, arguments);
    const started = performance.now();
    w.calls++;
    w.events += JSON.parse(init.body).events.length;
    if (!w.firstAt) w.firstAt = started;
    return realFetch.apply(this, arguments).then((r) => {
      const t = performance.now();
      w.waitMs += t - started;
      w.maxWaitMs = Math.max(w.maxWaitMs, t - started);
      w.lastAt = t;
      return r;
    });
  };`;

// What of the chat is there before the timed click: the page's loaded channels and shown
// messages, and the member's connections and queries at the relay (the second member's own
// connection aside). Empty when nothing is.
async function loadedBeforeClick(world) {
  const page = await world.app.execute(`return { marks: performance.getEntriesByName("chats:channel-loaded").length,
    messages: document.querySelectorAll("[role=log] article").length };`);
  const spoiled = [];
  if (page.marks) spoiled.push(`${page.marks} channels loaded in the page`);
  if (page.messages) spoiled.push(`${page.messages} messages on screen`);
  if (world.relay.connectionsMade > 1) spoiled.push(`${world.relay.connectionsMade - 1} connections of the member at the relay`);
  const reqs = world.relay.frames("REQ").length;
  if (reqs) spoiled.push(`${reqs} queries at the relay`);
  return spoiled;
}

async function open({ stubbed }) {
  let profiler = null;
  const home = freshHome("vistrel-open-chat-");
  let world;
  try {
    world = await startChatWorld({
      seed: (w) => {
        for (let c = 1; c < channels; c++) w.channel(channelId(c), `channel-${c}`);
        for (const e of history) w.relay.store(e);
        for (const a of authors) w.relay.store(finalizeEvent({ kind: 0, content: JSON.stringify({ name: `Member ${getPublicKey(a).slice(0, 4)}` }), tags: [], created_at: now() - 600 }, a));
      },
    });
    const { app } = world;
    // The chat is in the list already; the run starts when the person clicks it.
    // The chat is listed but not loaded: it connects when the person loads it.
    await app.execute(`localStorage.setItem("plim.chats.v1", JSON.stringify({ apps: [{ clientKey: arguments[0], name: "Harbor",
      chatUrl: "https://harbor.example", enabled: false, notify: "mentions", lastUsed: 0, addedAt: 0 }], keepAlive: 5 }));`, ["merovant_e2e-chat-room"]);
    await app.request("POST", "/refresh", {});
    await waitFor(app, "//nav[@aria-label='Sections']", { timeoutMs: 30000 });
    await app.execute(stubbed ? STUB : WATCH);
    await app.execute(`
      window.__bench = { click: 0, first: 0, gap: 0, last: performance.now() };
      const b = window.__bench;
      const beat = () => { const t = performance.now(); if (b.click) b.gap = Math.max(b.gap, t - b.last); b.last = t; requestAnimationFrame(beat); };
      requestAnimationFrame(beat);
      document.addEventListener("click", (e) => {
        if (e.target.closest("button")?.textContent === "Load this chat") { b.click = performance.now(); b.last = b.click; }
      }, true);
      new MutationObserver(() => { if (b.click && !b.first && document.querySelector("[role=log] article")) b.first = performance.now(); })
        .observe(document.body, { subtree: true, childList: true });`);
    profiler = process.env.VISTREL_BENCH_HEAPTRACK && !stubbed ? await attachHeaptrack(webProcessPids(app)) : null;
    // From the screen: the chat's row, then "Load this chat" (the timed click).
    await click(app, "//button[@title='Harbor']");
    await waitFor(app, "//button[normalize-space(.)='Load this chat']", { timeoutMs: 30000 });
    const spoiled = await loadedBeforeClick(world);
    if (spoiled.length) throw new Error(`the chat was loaded before the timed click (${spoiled.join(", ")}): this run can't time its open`);
    const atClickMiB = programMiB(app);
    const regionsBefore = webProcessRegionsMiB(app);
    const cpuBefore = programCpuMs(app);
    await click(app, "//button[normalize-space(.)='Load this chat']");
    const done = await app.until(async () => {
      const b = await app.execute(`const b = window.__bench; const marks = performance.getEntriesByName("chats:channel-loaded");
        return { click: b.click, first: b.first, gap: b.gap, loaded: marks.length, lastLoaded: marks.length ? marks[marks.length - 1].startTime : 0 };`);
      return b.first && b.loaded >= channels ? b : null;
    }, { timeoutMs: 180000, intervalMs: 100 });
    // A moment for checks still under way after the last first page, then the pause and memory.
    await new Promise((r) => setTimeout(r, 1500));
    const gap = await app.execute("return window.__bench.gap;");
    const cpuMs = programCpuMs(app) - cpuBefore;
    const settledMiB = await settledProgramMiB(app);
    const peakMiB = programPeakMiB(app);
    const regionsAfter = webProcessRegionsMiB(app);
    const jsHeapAfter = jsHeapMiB(app);
    const checks = stubbed ? null : await app.execute(`const w = window.__checks;
      return { ...w, firstAt: w.firstAt - window.__bench.click, lastAt: w.lastAt - window.__bench.click };`);
    return {
      firstMs: done.first - done.click,
      allMs: done.lastLoaded - done.click,
      longestPauseMs: gap,
      cpuMs,
      atClickMiB,
      settledMiB,
      peakMiB,
      checks,
      heapAddedMiB: regionsAfter.heap - regionsBefore.heap,
      anonAddedMiB: regionsAfter.anon - regionsBefore.anon,
      jsHeapMiB: jsHeapAfter,
    };
  } finally {
    await world?.stop();
    // heaptrack writes its file once the web process is gone.
    if (profiler && profiler.exitCode === null) await new Promise((resolve) => profiler.on("exit", resolve));
    home.remove();
  }
}

// heaptrack following the web process from now on; resolves once it is attached.
async function attachHeaptrack(pids) {
  if (pids.length !== 1) throw new Error(`expected one web process, found ${pids.length}`);
  const out = path.join(process.env.VISTREL_BENCH_HEAPTRACK, `heaptrack.web.${pids[0]}`);
  const child = spawn("heaptrack", ["-o", out, "-p", String(pids[0])], { stdio: ["ignore", "pipe", "inherit"] });
  await new Promise((resolve, reject) => {
    let text = "";
    child.stdout.on("data", (d) => {
      text += d;
      if (/injection finished/.test(text)) resolve();
    });
    child.on("exit", (code) => reject(new Error(`heaptrack ended (${code}) before it attached: ${text}`)));
  });
  return child;
}

const load = () => os.loadavg().map((x) => Math.round(x * 10) / 10);
const round = (x, digits = 2) => Math.round(x * 10 ** digits) / 10 ** digits;
const rows = [];
console.log(JSON.stringify({ events: channels * PER_CHANNEL, pairs: runs, cores: os.cpus().length, load: load() }));
for (let r = 0; r < runs; r++) {
  const order = r % 2 === 0 ? ["ours", "stubbed"] : ["stubbed", "ours"];
  const got = {};
  for (const who of order) got[who] = await open({ stubbed: who === "stubbed" });
  const mine = got.ours;
  const stub = got.stubbed;
  const row = {
    pair: r + 1, order: order.join(", "), load: load(),
    firstMs: round(mine.firstMs, 0), allMs: round(mine.allMs, 0), stubFirstMs: round(stub.firstMs, 0), stubAllMs: round(stub.allMs, 0),
    allVsStub: round(mine.allMs / stub.allMs), firstVsStub: round(mine.firstMs / stub.firstMs),
    longestPauseMs: round(mine.longestPauseMs, 0), stubLongestPauseMs: round(stub.longestPauseMs, 0),
    cpuMs: round(mine.cpuMs, 0), stubCpuMs: round(stub.cpuMs, 0), cpuVsStub: round(mine.cpuMs / stub.cpuMs),
    // The program's processes together: resident at the click, then added once settled and at the peak.
    atClickMiB: round(mine.atClickMiB, 0), settledAddedMiB: round(mine.settledMiB - mine.atClickMiB, 0),
    peakAddedMiB: round(mine.peakMiB - mine.atClickMiB, 0),
    stubSettledAddedMiB: round(stub.settledMiB - stub.atClickMiB, 0), stubPeakAddedMiB: round(stub.peakMiB - stub.atClickMiB, 0),
    settledAddedKiBPerEvent: round(((mine.settledMiB - mine.atClickMiB) * 1024) / history.length, 1),
    heapAddedMiB: round(mine.heapAddedMiB, 0), anonAddedMiB: round(mine.anonAddedMiB, 0),
    // With JSC_logGC=1: the JavaScript heap after the last collection once the chat is in.
    ...(mine.jsHeapMiB === null ? {} : { jsHeapMiB: round(mine.jsHeapMiB, 0), stubJsHeapMiB: round(stub.jsHeapMiB ?? NaN, 0) }),
  };
  rows.push(row);
  console.log(JSON.stringify(row));
  const c = mine.checks;
  console.log(JSON.stringify({ pair: r + 1, nativeChecks: { calls: c.calls, events: c.events, waitMs: round(c.waitMs, 0),
    maxWaitMs: round(c.maxWaitMs, 1), firstCallMs: round(c.firstAt, 0), lastAnswerMs: round(c.lastAt, 0) } }));
}
const keys = ["firstMs", "allMs", "stubFirstMs", "stubAllMs", "allVsStub", "firstVsStub", "longestPauseMs", "stubLongestPauseMs",
  "cpuMs", "stubCpuMs", "cpuVsStub", "atClickMiB", "settledAddedMiB", "peakAddedMiB", "stubSettledAddedMiB", "stubPeakAddedMiB",
  "settledAddedKiBPerEvent", "heapAddedMiB", "anonAddedMiB"];
// Every figure here is one where lower is better: an even count's median is the upper middle.
const figures = Object.fromEntries(keys.map((k) => [k, spread(rows.map((x) => x[k]), k)]));
const summary = (pick) => Object.fromEntries(keys.map((k) => [k, pick(figures[k])]));
console.log(JSON.stringify({
  median: summary((f) => f.median),
  min: summary((f) => f.min),
  max: summary((f) => f.max),
  medianIs: MEDIAN_NOTE,
  goals: { allVsStub: 1.3, firstMs: 500, longestPauseMs: 100, settledAddedMiB: 100 },
  load: load(),
}));
