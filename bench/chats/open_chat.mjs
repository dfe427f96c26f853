// Opening an app chat with 5,000 events in the real program's WebKitGTK view: the member is in
// 50 channels of 100 messages each (every message's signature is checked before it is shown).
// Timed in the page from the click on the chat to its first message on screen and to every
// channel's history in, with the longest pause of the page's frames meanwhile and the web
// process's peak memory (VmHWM) before the click and after the chat is in.
//
// The peer is nostr-tools verifying the same 5,000 events in the same engine: its browser
// bundle runs in the program's page (a fresh program each run, as ours). Ours and the peer
// alternate run by run (the order flips every pair); each pair prints its ratio and the
// machine's load, then the medians.
//
//   scripts/build.sh test
//   xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \
//       env VISTREL_BINARY=build/test/src/main/merovant-vistrel node bench/chats/open_chat.mjs [pairs=3] [channels=50]
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { finalizeEvent, generateSecretKey, GENERAL, getPublicKey, now, startChatWorld } from "../../tests/e2e/chat_world.mjs";
import { click, waitFor } from "../../tests/e2e/page_ui.mjs";
import { programCpuMs, webProcessPeakMiB } from "../web_process.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
// The package's browser bundle (not among its exports, so found next to its entry point).
const peerEntry = createRequire(path.join(here, "../../tests/node/package.json")).resolve("nostr-tools");
const peerBundle = readFileSync(path.join(peerEntry.slice(0, peerEntry.lastIndexOf("/lib/") + 5), "nostr.bundle.js"), "utf8");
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

async function ours() {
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
      window.__bench = { click: 0, first: 0, gap: 0, last: performance.now() };
      const b = window.__bench;
      const beat = () => { const t = performance.now(); if (b.click) b.gap = Math.max(b.gap, t - b.last); b.last = t; requestAnimationFrame(beat); };
      requestAnimationFrame(beat);
      document.addEventListener("click", (e) => {
        if (e.target.closest("button")?.textContent === "Load this chat") { b.click = performance.now(); b.last = b.click; }
      }, true);
      new MutationObserver(() => { if (b.click && !b.first && document.querySelector("[role=log] article")) b.first = performance.now(); })
        .observe(document.body, { subtree: true, childList: true });`);
    const baseMiB = webProcessPeakMiB(app);
    const cpuBefore = programCpuMs(app);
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
    return {
      firstMs: done.first - done.click,
      allMs: done.lastLoaded - done.click,
      longestPauseMs: gap,
      cpuMs: programCpuMs(app) - cpuBefore,
      webPeakMiB: webProcessPeakMiB(app),
      webPeakBeforeMiB: baseMiB,
    };
  } finally {
    await world.stop();
  }
}

// The peer: nostr-tools' verifyEvent over the same events, in the program's own page.
async function peer() {
  const world = await startChatWorld({});
  try {
    const { app } = world;
    await waitFor(app, "//nav[@aria-label='Sections']", { timeoutMs: 30000 });
    await app.execute(`${peerBundle};\nwindow.__peer = NostrTools;`);
    await app.execute("window.__events = JSON.parse(arguments[0]);", [JSON.stringify(history)]);
    const cpuBefore = programCpuMs(app);
    const result = await app.execute(`
      // Fresh copies: the library remembers on the object that it checked it.
      const events = window.__events.map((e) => ({ ...e }));
      const started = performance.now();
      let valid = 0;
      for (const e of events) if (window.__peer.verifyEvent(e)) valid++;
      return { verifyMs: performance.now() - started, valid };`);
    return { ...result, cpuMs: programCpuMs(app) - cpuBefore };
  } finally {
    await world.stop();
  }
}

const load = () => os.loadavg().map((x) => Math.round(x * 10) / 10);
const round = (x, digits = 2) => Math.round(x * 10 ** digits) / 10 ** digits;
// With an even count, the lower of the two middle values: two runs never report their larger one.
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor((xs.length - 1) / 2)];
const rows = [];
console.log(JSON.stringify({ events: channels * PER_CHANNEL, pairs: runs, cores: os.cpus().length, load: load() }));
for (let r = 0; r < runs; r++) {
  let mine;
  let theirs;
  if (r % 2 === 0) {
    mine = await ours();
    theirs = await peer();
  } else {
    theirs = await peer();
    mine = await ours();
  }
  if (theirs.valid !== history.length) console.error(`the peer found ${theirs.valid} of ${history.length} events valid`);
  const row = {
    pair: r + 1, order: r % 2 === 0 ? "ours, peer" : "peer, ours", load: load(),
    firstMs: round(mine.firstMs, 0), allMs: round(mine.allMs, 0), peerVerifyMs: round(theirs.verifyMs, 0),
    allVsPeer: round(mine.allMs / theirs.verifyMs), cpuMs: round(mine.cpuMs, 0), peerCpuMs: round(theirs.cpuMs, 0),
    cpuVsPeer: round(mine.cpuMs / theirs.cpuMs), longestPauseMs: round(mine.longestPauseMs, 0),
    webMiB: round(mine.webPeakMiB, 0), webBeforeMiB: round(mine.webPeakBeforeMiB, 0),
    webAddedMiB: round(mine.webPeakMiB - mine.webPeakBeforeMiB, 0),
  };
  rows.push(row);
  console.log(JSON.stringify(row));
}
const keys = ["firstMs", "allMs", "peerVerifyMs", "allVsPeer", "cpuMs", "peerCpuMs", "cpuVsPeer", "longestPauseMs", "webAddedMiB"];
const summary = (pick) => Object.fromEntries(keys.map((k) => [k, pick(rows.map((x) => x[k]))]));
console.log(JSON.stringify({
  median: summary(median),
  min: summary((xs) => Math.min(...xs)),
  max: summary((xs) => Math.max(...xs)),
  goals: { firstMs: 1000, allVsPeer: 2, longestPauseMs: 100, webAddedMiB: 100 },
  load: load(),
}));
