// Opening and scrolling a long ZAN conversation in the real program's WebKitGTK view, against
// the fake platform (on a free port the program hands the test build's page):
//   - open: from the click on a conversation to the first frame that shows its newest message,
//     for 200 messages beside 20 (the ratio shows what length costs: four pages read instead of
//     one, and the rows the virtualized list renders either way);
//   - scroll: frame times while the list is scrolled from the newest message to the oldest in
//     steps of 120 px per frame, beside the same 200 messages as plain paragraphs in a plain
//     scrolling box of the same size in the same view (the peer: no virtualization at all);
//   - memory: the resident size of the program and its WebKit processes after opening 1 and 20
//     conversations of 200 messages one after another.
// Ours and the peer alternate round by round; each round's figures and the program's processor
// time (the program and its web processes) give ours, the peer's and their ratio as median and
// range, with the load at the start and end. Needs a test build and a display and bus of its own:
//   scripts/build.sh test
//   xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \
//       node bench/assistant/bench_conversation.mjs build/test/src/main/merovant-vistrel [rounds]
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

const binary = path.resolve(process.argv[2] ?? "build/test/src/main/merovant-vistrel");
const rounds = Number(process.argv[3] ?? 7);

// A home of its own, so the keyring and the program's data start empty.
const room = mkdtempSync(path.join(tmpdir(), "vistrel-bench-"));
Object.assign(process.env, {
  HOME: `${room}/home`, XDG_DATA_HOME: `${room}/home/.local/share`, XDG_CONFIG_HOME: `${room}/home/.config`,
  XDG_CACHE_HOME: `${room}/home/.cache`, XDG_RUNTIME_DIR: `${room}/runtime`,
});
mkdirSync(`${room}/home`, { recursive: true });
mkdirSync(`${room}/runtime`, { recursive: true, mode: 0o700 });

const { answerEmpty, loadWebModule, servePlatform } = await import("../../tests/e2e/fake_platform.mjs");
const { startKeyring, storeSignedInSession } = await import("../../tests/e2e/keyring.mjs");
const { showSignedInShell, waitFor } = await import("../../tests/e2e/page_ui.mjs");
const { startApp } = await import("../../tests/e2e/webdriver.mjs");

const { MEDIAN_NOTE, comparisonText, loadText, median } = await import("../figures.mjs");
const { programCpuMs } = await import("../web_process.mjs");
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor((xs.length * p) / 100))];

const keyring = await startKeyring();
const { FakePlatform, FakeZan, FakeSurface, fakeJwt } = await loadWebModule("src/test/fakeZan.ts");
storeSignedInSession(fakeJwt, 7_200_000);
const platform = new FakePlatform();
answerEmpty(platform);
const zan = new FakeZan(platform);
const LONG = 22;
for (let i = 0; i < LONG; i++) zan.addLong(`long-${i}`, 200, `Long chat ${String(i).padStart(2, "0")}`);
for (let i = 0; i < 2; i++) zan.addLong(`short-${i}`, 20, `Short chat ${i}`);
new FakeSurface(platform);
await servePlatform(platform);

const app = await startApp({ binary });
let exitCode = 0;
try {
  await app.request("POST", "/window/rect", { width: 1280, height: 800 });
  await showSignedInShell(app, { timeoutMs: 30000 });
  await app.execute("[...document.querySelectorAll('nav button')].find((b) => b.textContent.trim() === 'Chat').click();");
  await waitFor(app, "//*[@role='option'][contains(., 'Long chat 21')]", { timeoutMs: 30000 });

  /** Clicks the conversation and answers the milliseconds to the first frame with its newest message. */
  const open = (title, newest) => app.executeAsync(`
    const [title, newest, done] = arguments;
    const row = [...document.querySelectorAll('[role=option]')].find((r) => r.textContent.includes(title));
    const t0 = performance.now();
    row.click();
    const check = () => {
      const log = document.querySelector('[role=log]');
      const heading = document.getElementById('view-title');
      if (log && heading && heading.textContent === title && log.textContent.includes(newest)) {
        requestAnimationFrame(() => done({ ms: performance.now() - t0, rows: log.querySelectorAll('[data-index]').length, nodes: document.getElementsByTagName('*').length }));
      } else requestAnimationFrame(check);
    };
    requestAnimationFrame(check);`, [title, newest]);

  const longNewest = "Answer 199: ";
  const shortNewest = "Answer 19: ";
  console.log(`start: ${loadText()}`);
  const opens = { long: [], short: [], longCpu: [], shortCpu: [], rows: 0, nodes: 0 };
  const timedCpu = async (fn) => {
    const before = programCpuMs(app);
    const got = await fn();
    return [got, programCpuMs(app) - before];
  };
  for (let r = 0; r < rounds; r++) {
    // Alternate between two of each, so that each open reads its conversation afresh; which
    // length goes first alternates too.
    const openLong = async () => {
      const [long, cpu] = await timedCpu(() => open(`Long chat ${String(r % 2).padStart(2, "0")}`, longNewest));
      opens.long.push(long.ms);
      opens.longCpu.push(cpu);
      opens.rows = long.rows;
      opens.nodes = long.nodes;
    };
    const openShort = async () => {
      const [short, cpu] = await timedCpu(() => open(`Short chat ${r % 2}`, shortNewest));
      opens.short.push(short.ms);
      opens.shortCpu.push(cpu);
    };
    if (r % 2 === 0) await openLong(), await openShort();
    else await openShort(), await openLong();
  }

  /** Scrolls a box from its bottom to its top, 120 px a frame; answers the frame intervals. */
  const scroll = (selector) => app.executeAsync(`
    const [selector, done] = arguments;
    const box = document.querySelector(selector);
    box.scrollTop = box.scrollHeight;
    const frames = [];
    let last = null;
    const step = (t) => {
      if (last !== null) frames.push(t - last);
      last = t;
      if (box.scrollTop <= 0) return done(frames);
      box.scrollTop = Math.max(0, box.scrollTop - 120);
      requestAnimationFrame(step);
    };
    requestAnimationFrame(() => requestAnimationFrame(step));`, [selector]);

  await open("Long chat 00", longNewest);
  const texts = zan.conversations.get("long-0").messages.map((m) => m.content);
  const ours = [];
  const peer = [];
  const perRound = { ours: [], peer: [], oursP95: [], peerP95: [], oursCpu: [], peerCpu: [] };
  const scrollOurs = async () => {
    const [frames, cpu] = await timedCpu(() => scroll("[role=log]"));
    ours.push(...frames);
    perRound.ours.push(median(frames, "scroll frames"));
    perRound.oursP95.push(pct(frames, 95));
    perRound.oursCpu.push(cpu);
  };
  const scrollPeer = async () => {
    // The peer: the same messages as plain paragraphs, in a box of the log's size over it.
    await app.execute(`
      const log = document.querySelector('[role=log]');
      const box = document.createElement('div');
      box.id = 'bench-peer';
      const r = log.getBoundingClientRect();
      Object.assign(box.style, { position: 'fixed', left: r.left + 'px', top: r.top + 'px', width: r.width + 'px', height: r.height + 'px', overflowY: 'auto', background: 'var(--bg)' });
      for (const text of arguments[0]) {
        const p = document.createElement('p');
        p.textContent = text;
        p.style.whiteSpace = 'pre-wrap';
        box.appendChild(p);
      }
      document.body.appendChild(box);`, [texts]);
    const [frames, cpu] = await timedCpu(() => scroll("#bench-peer"));
    peer.push(...frames);
    perRound.peer.push(median(frames, "scroll frames"));
    perRound.peerP95.push(pct(frames, 95));
    perRound.peerCpu.push(cpu);
    await app.execute("document.getElementById('bench-peer').remove();");
  };
  for (let r = 0; r < rounds; r++) {
    if (r % 2 === 0) await scrollOurs(), await scrollPeer();
    else await scrollPeer(), await scrollOurs();
  }

  // Memory: the program and every process under it (the WebKit web and network processes).
  const programPid = readdirSync("/proc").filter((p) => /^\d+$/.test(p)).find((p) => {
    try {
      return readFileSync(`/proc/${p}/cmdline`, "utf8").split("\0").includes("--automation")
        && readFileSync(`/proc/${p}/cmdline`, "utf8").startsWith(binary);
    } catch {
      return false;
    }
  });
  if (!programPid) throw new Error("the program's process can't be found: its memory can't be measured");
  const rss = () => {
    const parents = new Map();
    for (const p of readdirSync("/proc").filter((x) => /^\d+$/.test(x))) {
      try {
        const stat = readFileSync(`/proc/${p}/stat`, "utf8");
        parents.set(p, stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      } catch { /* gone */ }
    }
    const under = (p) => p === programPid || (parents.has(p) && parents.get(p) !== "0" && parents.get(p) !== "1" && under(parents.get(p)));
    let total = 0;
    let web = 0;
    for (const p of parents.keys()) {
      if (!under(p)) continue;
      try {
        const kb = Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${p}/status`, "utf8"))?.[1] ?? 0);
        total += kb;
        if (readFileSync(`/proc/${p}/cmdline`, "utf8").includes("WebKitWebProcess")) web += kb;
      } catch { /* gone */ }
    }
    return { total: total / 1024, web: web / 1024 };
  };
  const settleGc = () => app.executeAsync("const done = arguments[0]; setTimeout(done, 1500);");
  await open("Long chat 02", longNewest);
  await settleGc();
  const afterOne = rss();
  for (let i = 3; i < LONG; i++) await open(`Long chat ${String(i).padStart(2, "0")}`, longNewest);
  await settleGc();
  const afterTwenty = rss();
  const nodesAfter = await app.execute("return document.getElementsByTagName('*').length;");

  const f = (x) => x.toFixed(1);
  console.log(`Conversation of 200 messages in the WebKitGTK view, ${rounds} alternating rounds (${MEDIAN_NOTE})`);
  console.log(comparisonText("open to first paint, 200 messages (ours) / 20 (peer)", opens.long, opens.short, "ms", 1));
  console.log(comparisonText("  processor time of the open (program and web processes)", opens.longCpu, opens.shortCpu, "ms", 0));
  console.log(comparisonText("scroll frame time median, virtualized (ours) / plain (peer)", perRound.ours, perRound.peer, "ms", 1));
  console.log(comparisonText("scroll frame time p95, virtualized / plain", perRound.oursP95, perRound.peerP95, "ms", 1));
  console.log(comparisonText("  processor time of the scroll (program and web processes)", perRound.oursCpu, perRound.peerCpu, "ms", 0));
  console.log("all frames together:");
  console.log(`open to first paint:     200 messages ${f(median(opens.long))} ms, 20 messages ${f(median(opens.short))} ms, ratio ${f(median(opens.long) / median(opens.short))}`);
  console.log(`rows in the page:        ${opens.rows} of 200 (page elements ${opens.nodes})`);
  console.log(`scroll frame time:       virtualized median ${f(median(ours))} ms, p95 ${f(pct(ours, 95))} ms, max ${f(Math.max(...ours))} ms (${ours.length} frames)`);
  console.log(`                         plain 200 median ${f(median(peer))} ms, p95 ${f(pct(peer, 95))} ms, max ${f(Math.max(...peer))} ms (${peer.length} frames)`);
  console.log(`                         p95 ratio virtualized / plain ${f(pct(ours, 95) / pct(peer, 95))}`);
  console.log(`memory (RSS):            after 1 conversation ${f(afterOne.total)} MiB (web process ${f(afterOne.web)} MiB)`);
  console.log(`                         after 20 conversations ${f(afterTwenty.total)} MiB (web process ${f(afterTwenty.web)} MiB), page elements ${nodesAfter}`);
  console.log(`end: ${loadText()}`);
} catch (error) {
  console.error(error);
  exitCode = 1;
} finally {
  await app.stop();
  await platform.stop();
  keyring.stop();
  rmSync(room, { recursive: true, force: true });
}
process.exit(exitCode);
