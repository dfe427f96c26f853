// Checking signed chat events in the real program's WebKitGTK page: our checker (the page's own
// `relay/verifier.ts`, bundled for the page: in the app it hands the events to the native
// `plim_verify_events`, many per call) against nostr-tools' `verifyEvent` (its browser bundle) on
// the page's thread, over the same 5,000 events (20 authors, 50 channels). Runs alternate: ours
// then the peer, then the peer then ours, and so on, each on fresh copies of the events
// (nostr-tools remembers on the object that it checked it). Each run prints its ratio, the
// program's processor time for each and the machine's load, then the medians; a last part times
// the small batches a chat's first messages come in.
//
//   scripts/build.sh test
//   flock /tmp/vistrel-browser.lock xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \
//       env VISTREL_BINARY=build/test/src/main/merovant-vistrel node bench/chats/verify_events.mjs [runs=6] [events=5000]
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { finalizeEvent, generateSecretKey, GENERAL, now, startChatWorld } from "../../tests/e2e/chat_world.mjs";
import { waitFor } from "../../tests/e2e/page_ui.mjs";
import { MEDIAN_NOTE, spread } from "../figures.mjs";
import { programCpuMs } from "../web_process.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const webRequire = createRequire(path.join(here, "../../web/package.json"));
const peerEntry = createRequire(path.join(here, "../../tests/node/package.json")).resolve("nostr-tools");
const peerBundle = readFileSync(path.join(peerEntry.slice(0, peerEntry.lastIndexOf("/lib/") + 5), "nostr.bundle.js"), "utf8");
const { build } = webRequire("esbuild");
const ours = await build({
  entryPoints: [path.join(here, "../../web/src/features/chats/relay/verifier.ts")],
  bundle: true, format: "iife", globalName: "Ours", write: false, target: "es2022", minify: true, logLevel: "error",
});
const oursBundle = ours.outputFiles[0].text;

const runs = Number(process.argv[2] ?? 6);
const count = Number(process.argv[3] ?? 5000);
const authors = Array.from({ length: 20 }, () => generateSecretKey());
const channelId = (i) => (i === 0 ? GENERAL : `00000000-0000-4000-8000-${String(i).padStart(12, "0")}`);
const events = Array.from({ length: count }, (_, i) => finalizeEvent({
  kind: 9, content: `Message ${i}: ${"the tide comes in ".repeat(1 + (i % 5))}`,
  tags: [["h", channelId(i % 50)], ...(i % 5 ? [] : [["e", "a".repeat(64), "", "reply"]])], created_at: now() - 10_000 + i,
}, authors[i % authors.length]));

const load = () => os.loadavg().map((x) => Math.round(x * 10) / 10);
const round = (x, digits = 2) => Math.round(x * 10 ** digits) / 10 ** digits;

const world = await startChatWorld({});
try {
  const { app } = world;
  await waitFor(app, "//nav[@aria-label='Sections']", { timeoutMs: 30000 });
  await app.execute(`${peerBundle};\nwindow.__peer = NostrTools;`);
  await app.execute(`${oursBundle};\nwindow.__ours = Ours;`);
  await app.execute("window.__events = JSON.parse(arguments[0]);", [JSON.stringify(events)]);
  await app.execute("window.__verify = window.__ours.pageVerifier();");
  const run = async (who) => {
    const cpuBefore = programCpuMs(app);
    const got = await app.executeAsync(`
      const done = arguments[arguments.length - 1];
      const events = window.__events.map((e) => ({ ...e }));
      const started = performance.now();
      const finish = (results) => done({ ms: performance.now() - started, valid: results.filter((x) => x === true).length });
      if (arguments[0] === "peer") finish(events.map((e) => window.__peer.verifyEvent(e)));
      else window.__verify(events).then(finish, (e) => done({ error: String(e) }));`, [who]);
    if (got.error) throw new Error(got.error);
    return { ...got, cpuMs: programCpuMs(app) - cpuBefore };
  };
  console.log(JSON.stringify({ events: count, runs, cores: os.cpus().length, load: load() }));
  const rows = [];
  for (let r = 0; r < runs; r++) {
    const order = r % 2 === 0 ? ["ours", "peer"] : ["peer", "ours"];
    const got = {};
    for (const who of order) got[who] = await run(who);
    for (const who of order) if (got[who].valid !== count) throw new Error(`${who}: ${got[who].valid} of ${count} valid`);
    const row = {
      run: r + 1, order: order.join(", "), load: load(), oursMs: round(got.ours.ms, 0), peerMs: round(got.peer.ms, 0),
      ratio: round(got.ours.ms / got.peer.ms, 3), oursCpuMs: round(got.ours.cpuMs, 0), peerCpuMs: round(got.peer.cpuMs, 0),
    };
    rows.push(row);
    console.log(JSON.stringify(row));
  }
  // The first messages: batches of 1, 16 and 64 events, one after the other, 20 of each.
  const small = await app.executeAsync(`
    const done = arguments[arguments.length - 1];
    (async () => {
      const out = {};
      for (const size of [1, 16, 64]) {
        const times = [];
        for (let i = 0; i < 20; i++) {
          const batch = window.__events.slice(i * size, (i + 1) * size).map((e) => ({ ...e }));
          const started = performance.now();
          const results = await window.__verify(batch);
          if (results.some((x) => x !== true)) throw new Error("an event did not verify");
          times.push(performance.now() - started);
        }
        times.sort((a, b) => a - b);
        out[size] = { medianMs: Math.round(times[10] * 100) / 100, maxMs: Math.round(times[19] * 100) / 100 };
      }
      return out;
    })().then(done, (e) => done({ error: String(e) }));`);
  const pick = (key) => rows.map((x) => x[key]);
  const keys = ["oursMs", "peerMs", "ratio", "oursCpuMs", "peerCpuMs"];
  const figures = Object.fromEntries(keys.map((k) => [k, spread(pick(k), k)]));
  console.log(JSON.stringify({
    median: Object.fromEntries(keys.map((k) => [k, figures[k].median])),
    range: Object.fromEntries(keys.map((k) => [k, [figures[k].min, figures[k].max]])),
    medianIs: MEDIAN_NOTE,
    firstBatches: small, load: load(),
  }));
} finally {
  await world.stop();
}
