// Opening an app chat with 5,000 events in the real program's WebKitGTK view: the member is in
// 50 channels of 100 messages each (every message's signature is checked before it is shown).
// Timed in the page from the click on the chat to its first message on screen and to every
// channel's history in, with the longest pause of the page's frames meanwhile and the web
// process's peak memory. Side by side, in alternating runs of a fresh program: the checks in
// workers (as shipped) and the same page with workers taken away (checks in slices on the
// page's own thread), and the ratio of the two. Memory is the web process's peak (VmHWM) before
// the click and after the chat is in.
//
//   scripts/build.sh test
//   xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \
//       env VISTREL_BINARY=build/test/src/main/merovant-vistrel node bench/chats/open_chat.mjs [runs=3] [channels=50]
//
// Prints one JSON line of medians. On this machine (3 runs, 5,000 events): workers: first
// messages 0.55 s, all channels 11.5 s, longest pause 0.33 s, peak 605 MiB (326 before); on the
// page's thread: 1.0 s, 36.3 s, 3.9 s, 922 MiB (318 before).
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";

import { finalizeEvent, generateSecretKey, GENERAL, getPublicKey, now, startChatWorld } from "../../tests/e2e/chat_world.mjs";
import { click, waitFor } from "../../tests/e2e/page_ui.mjs";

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

function descendants(pid) {
  const rows = execFileSync("ps", ["-eo", "pid=,ppid=,comm="], { encoding: "utf8" }).trim().split("\n")
    .map((l) => l.trim().split(/\s+/)).map(([p, pp, comm]) => ({ pid: Number(p), ppid: Number(pp), comm }));
  const out = [];
  const walk = (p) => rows.filter((r) => r.ppid === p).forEach((r) => (out.push(r), walk(r.pid)));
  walk(pid);
  return out;
}

function webProcessPeakMiB(driverPid) {
  const web = descendants(driverPid).filter((r) => r.comm.startsWith("WebKitWebProces"));
  let peak = 0;
  for (const r of web) {
    const status = readFileSync(`/proc/${r.pid}/status`, "utf8");
    const kib = Number(/VmHWM:\s+(\d+)/.exec(status)?.[1] ?? 0);
    peak = Math.max(peak, kib / 1024);
  }
  return peak;
}

async function once(workers) {
  const world = await startChatWorld({
    seed: (w) => {
      for (let c = 1; c < channels; c++) w.channel(channelId(c), `channel-${c}`);
      for (const e of history) w.relay.store(e);
      for (const a of authors) w.relay.store(finalizeEvent({ kind: 0, content: JSON.stringify({ name: `Member ${getPublicKey(a).slice(0, 4)}` }), tags: [], created_at: now() - 600 }, a));
    },
  });
  try {
    const { app } = world;
    // The chat is in the list already; the run starts when the person clicks it.
    // The chat is listed but not loaded: it connects when the person loads it.
    await app.execute(`localStorage.setItem("plim.chats.v1", JSON.stringify({ apps: [{ clientKey: arguments[0], name: "Harbor",
      chatUrl: "https://harbor.example", enabled: false, notify: "mentions", lastUsed: 0, addedAt: 0 }], keepAlive: 5 }));`, ["merovant_e2e-chat-room"]);
    await app.request("POST", "/refresh", {});
    await waitFor(app, "//nav[@aria-label='Sections']", { timeoutMs: 30000 });
    await app.execute(`
      if (!arguments[0]) window.Worker = undefined;
      else {
        // Counts the workers the page starts (the checks start them on their first batch).
        const Real = window.Worker;
        window.__workers = 0;
        window.Worker = class extends Real { constructor(...a) { super(...a); window.__workers++; } };
      }
      window.__bench = { click: 0, first: 0, gap: 0, last: performance.now() };
      const b = window.__bench;
      const beat = () => { const t = performance.now(); if (b.click) b.gap = Math.max(b.gap, t - b.last); b.last = t; requestAnimationFrame(beat); };
      requestAnimationFrame(beat);
      document.addEventListener("click", (e) => {
        if (e.target.closest("button")?.textContent === "Load this chat") { b.click = performance.now(); b.last = b.click; }
      }, true);
      new MutationObserver(() => { if (b.click && !b.first && document.querySelector("[role=log] article")) b.first = performance.now(); })
        .observe(document.body, { subtree: true, childList: true });`, [workers]);
    const baseMiB = webProcessPeakMiB(app.driver.pid);
    // From the screen: the chat's row, then "Load this chat" (the timed click).
    await click(app, "//button[@title='Harbor']");
    await click(app, "//button[normalize-space(.)='Load this chat']");
    const done = await app.until(async () => {
      const b = await app.execute(`const b = window.__bench; const marks = performance.getEntriesByName("chats:channel-loaded");
        return { click: b.click, first: b.first, gap: b.gap, loaded: marks.length, lastLoaded: marks.length ? marks[marks.length - 1].startTime : 0 };`);
      return b.first && b.loaded >= channels ? b : null;
    }, { timeoutMs: 180000, intervalMs: 100 });
    // A moment for checks still under way after the last first page, then the pause and memory.
    await new Promise((r) => setTimeout(r, 1500));
    const gap = await app.execute("return window.__bench.gap;");
    // Whether the checks really ran in workers.
    const started = await app.execute("return window.__workers ?? 0;");
    if ((started > 0) !== workers) console.error(`workers ${workers ? "expected but not started" : "started though taken away"}`);
    return {
      firstMs: done.first - done.click,
      allMs: done.lastLoaded - done.click,
      longestPauseMs: gap,
      webPeakMiB: webProcessPeakMiB(app.driver.pid),
      webPeakBeforeMiB: baseMiB,
    };
  } finally {
    await world.stop();
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const results = { workers: [], page: [] };
for (let r = 0; r < runs; r++) {
  results.workers.push(await once(true));
  results.page.push(await once(false));
}
const summary = (rows) => Object.fromEntries(Object.keys(rows[0]).map((k) => [k, Math.round(median(rows.map((x) => x[k])) * 10) / 10]));
const w = summary(results.workers);
const p = summary(results.page);
console.log(JSON.stringify({
  events: channels * PER_CHANNEL, runs, workers: w, pageThread: p,
  ratio: { firstMs: Math.round((w.firstMs / p.firstMs) * 100) / 100, allMs: Math.round((w.allMs / p.allMs) * 100) / 100, longestPauseMs: Math.round((w.longestPauseMs / p.longestPauseMs) * 100) / 100 },
}));
