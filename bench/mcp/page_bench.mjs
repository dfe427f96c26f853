// The web interface's share of an AI tool's call: the official SDK client calls "whoami" through
// "merovant-vistrel mcp", answered (a) by the headless test host, which answers at once, and (b)
// by the real program, whose real page judges the call and answers it from a fake platform that
// answers at once. Both run side by side; runs of calls alternate between them (the order
// swapped each round), so a drifting load moves both alike. Prints each round's ratio of the
// medians with the machine's load and each side's processor time (its program and the processes
// under it), then per round ours (the page), the peer (the host) and their ratio as median and
// range, and the medians and p99 of all calls and their ratios.
// Run it with page_bench.sh (a display, a session bus, a keyring).
//
// Then the throughput: 1, 8 and 64 AI tools at once (each its own "mcp" relay and client, each
// with one call in flight), calls answered a second by each side, runs alternating. The clients
// are spread over up to one client process a core (clients.mjs), the same for both sides, so that
// the clients' own Node process does not hold the host back; both sides' calls a second print.
//
// Then, to tell where the page's tail comes from, the page's calls once more with their time cut
// in two: from the client's send until the page sends "mcp_result" (the "mcp" mode, the
// connector, the program's main loop, the script run in the web process and the page's own
// handling), and from there to the client's answer (the request to the program, its main loop,
// the connector back). Clocks are the machine's wall clock on both sides. Printed: each part's
// median and p99, and the parts of the slowest calls.
//
//   bash bench/mcp/page_bench.sh build/test
// VISTREL_BENCH_PARTS (default "latency,throughput") picks the parts.
import { execFileSync, fork, spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { cpus, loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

import { MEDIAN_NOTE, comparisonText, loadText, spread, spreadText } from "../figures.mjs";
import { loadFakePlatform, servePlatform } from "../../tests/e2e/fake_platform.mjs";
import { startKeyring } from "../../tests/e2e/keyring.mjs";
import { button, click, reload, waitFor } from "../../tests/e2e/page_ui.mjs";
import { startApp } from "../../tests/e2e/webdriver.mjs";

const sdk = new URL("../../tests/node/node_modules/@modelcontextprotocol/sdk/dist/esm/", import.meta.url);
const { Client } = await import(new URL("client/index.js", sdk));
const { StdioClientTransport } = await import(new URL("client/stdio.js", sdk));

const [program, hostProgram] = process.argv.slice(2);
if (!program || !hostProgram) {
  console.error("usage: node bench/mcp/page_bench.mjs <merovant-vistrel (test build)> <mcp_test_host>");
  process.exit(2);
}
const ROUNDS = 11; // an odd count: the median is a run's own
const CALLS = 40; // per run
const WARM_UP = 20;
const CLIENTS = [1, 8, 64];
const THROUGHPUT_ROUNDS = 5;
const THROUGHPUT_MS = 2000; // per run
const PARTS = (process.env.VISTREL_BENCH_PARTS || "latency,throughput").split(",");

// The percentile of times (lower is better): the value at rank p% of the count, so p50 of an
// even count is the upper of the two middle values.
function pct(samples, p) {
  if (!samples.length) throw new Error("no samples were measured");
  const s = [...samples].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
}

async function connect(env) {
  const client = new Client({ name: "bench", version: "1" });
  await client.connect(new StdioClientTransport({ command: program, args: ["mcp"], env, stderr: "ignore" }));
  const call = async () => {
    const r = await client.callTool({ name: "whoami", arguments: {} });
    if (r.isError) throw new Error(`whoami failed: ${r.content[0]?.text}`);
  };
  return {
    client,
    call,
    async run(count) {
      const samples = [];
      for (let i = 0; i < count; i++) {
        const start = process.hrtime.bigint();
        await call();
        samples.push(Number(process.hrtime.bigint() - start) / 1e6);
      }
      return samples;
    },
  };
}

async function startHost(stops) {
  const dir = mkdtempSync(join(tmpdir(), "vistrel-page-bench-"));
  const env = { ...process.env, XDG_DATA_HOME: dir, HOME: dir };
  stops.push(() => rmSync(dir, { recursive: true, force: true }));
  const host = spawn(hostProgram, [], { env: { ...env, VISTREL_TEST_HOST_LIFETIME_MS: "3600000" }, stdio: "ignore" });
  // A host that can't start ends the benchmark through its stops, not past them.
  let failed = null;
  host.on("error", (e) => (failed = e));
  stops.push(() => host.kill("SIGKILL"));
  for (let i = 0; i < 400 && !existsSync(join(dir, "mcp-test-host.pid")); i++) {
    if (failed) throw new Error(`the test host did not start: ${failed.message}`);
    await sleep(25);
  }
  const side = await connect(env);
  stops.push(() => side.client.close());
  return { ...side, env, pid: host.pid };
}

async function startPage(stops) {
  const keyring = await startKeyring();
  stops.push(() => keyring.stop());
  const { FakePlatform, fakeJwt } = await loadFakePlatform();
  const record = JSON.stringify({
    accessToken: fakeJwt({ sub: "u1", exp: Math.floor(Date.now() / 1000) + 3600 }), refreshToken: "r", expiresAt: Date.now() + 3_600_000,
  });
  execFileSync("secret-tool", ["store", "--label=session", "service", "com.merovant.vistrel", "username", "cognito.session"], { input: record });
  const platform = new FakePlatform();
  const done = (state_data) => ({ is_terminal: true, state_data });
  const org = platform.identity.organization;
  for (const w of ["staff.get-active-pipelines", "data.agents.list-sessions", "data.runner.list-groups", "data.runner.list-executions"]) {
    platform.workflow(w, () => done({}));
  }
  platform.workflow("identity.membership.query-by-user", () => done({ memberships: [{ organization_uuid: org.uuid, organization_name: org.name }] }));
  platform.workflow("identity.user.whoami", () => done({ organization_uuid: org.uuid }));
  await servePlatform(platform);
  stops.push(() => platform.stop());
  const app = await startApp({ binary: program });
  stops.push(() => app.stop());
  await app.execute("localStorage.setItem('desktop.locale', 'en');");
  await reload(app);
  await waitFor(app, "//nav[@aria-label='Sections']", { timeoutMs: 60000 });
  const side = await connect(process.env);
  stops.push(() => side.client.close());
  // The first call asks; the person allows it, as in the app.
  const first = side.call();
  await click(app, `//*[@role='dialog']${button("Allow")}`, { timeoutMs: 60000 });
  await first;
  // The program and its web and network processes.
  const pids = () => {
    const found = [];
    const walk = (pid) => {
      found.push(pid);
      let children = "";
      try {
        children = readFileSync(`/proc/${pid}/task/${pid}/children`, "utf8");
      } catch {}
      for (const c of children.split(" ").filter(Boolean)) walk(Number(c));
    };
    for (const pid of app.program ? [app.program.pid] : []) walk(pid);
    return found;
  };
  return { ...side, app, pids };
}

// The page's calls cut in two (see the header): the page records when each call's answer
// leaves for the program.
async function segments(page, count) {
  await page.app.execute(`
    const seen = (window.__segments = []);
    const send = window.fetch;
    window.fetch = function (url, init) {
      if (String(url).endsWith("/mcp_result")) seen.push({ id: JSON.parse(init.body).id, answered: performance.timeOrigin + performance.now() });
      return send.apply(this, arguments);
    };`);
  const rows = [];
  for (let i = 0; i < count; i++) {
    const sent = performance.timeOrigin + performance.now();
    await page.call();
    rows.push({ sent, received: performance.timeOrigin + performance.now() });
  }
  const marks = await page.app.execute("return window.__segments.splice(0);");
  if (marks.length !== rows.length) throw new Error(`${marks.length} answers seen for ${rows.length} calls`);
  const parts = rows.map((r, i) => ({ total: r.received - r.sent, in: marks[i].answered - r.sent, out: r.received - marks[i].answered }));
  const ms = (v) => v.toFixed(2).padStart(8);
  console.log(`the page's ${parts.length} calls cut in two (ms, load ${loadavg()[0].toFixed(1)}):`);
  console.log("            total  to the answer  back to the client");
  for (const p of [50, 90, 99]) {
    console.log(`p${String(p).padEnd(3)}     ${ms(pct(parts.map((x) => x.total), p))}  ${ms(pct(parts.map((x) => x.in), p))}       ${ms(pct(parts.map((x) => x.out), p))}`);
  }
  const slow = [...parts].sort((a, b) => b.total - a.total).slice(0, Math.max(4, Math.ceil(parts.length / 100)));
  console.log("slowest    " + slow.map((x) => `${x.total.toFixed(1)} = ${x.in.toFixed(1)} + ${x.out.toFixed(1)}`).join("; "));
}

// `count` clients of one side (each its own relay) spread over client processes of their own, at
// most one a core: a single Node process calling for 64 clients limits the side it calls (the
// host did fewer calls at 64 clients than at 8). Resolves once every client made its first call.
async function clientProcesses(env, count, stops) {
  const processes = Math.min(count, cpus().length);
  const workers = [];
  for (let i = 0; i < processes; i++) {
    const share = Math.floor(count / processes) + (i < count % processes ? 1 : 0);
    const child = fork(new URL("clients.mjs", import.meta.url), [program, String(share)], { env, stdio: ["ignore", "ignore", "inherit", "ipc"] });
    stops.push(() => child.kill("SIGKILL"));
    workers.push({ child, next: () => new Promise((resolve, reject) => {
      const fail = (code) => reject(new Error(`a client process ended (${code})`));
      child.once("exit", fail);
      child.once("message", (m) => {
        child.off("exit", fail);
        if (m.error) reject(new Error(m.error));
        else resolve(m);
      });
    }) });
  }
  await Promise.all(workers.map((w) => w.next()));
  return {
    // Calls answered a second by all of them together, each client calling again as soon as its answer is in.
    async callsPerSecond() {
      const answers = workers.map((w) => w.next());
      const start = performance.now();
      for (const w of workers) w.child.send({ run: THROUGHPUT_MS });
      const calls = (await Promise.all(answers)).reduce((a, b) => a + b.calls, 0);
      return (calls * 1000) / (performance.now() - start);
    },
    close() {
      for (const w of workers) w.child.send({});
    },
  };
}

const TICKS_PER_S = Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).trim()) || 100;

// Processor time of the processes and their waited children, in s; a side whose processes are
// all gone can't be measured.
function cpuSeconds(pids) {
  let ticks = 0;
  let read = 0;
  for (const pid of pids) {
    try {
      const f = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
      ticks += Number(f[11]) + Number(f[12]) + Number(f[13]) + Number(f[14]); // utime stime cutime cstime
      read += 1;
    } catch {}
  }
  if (!read) throw new Error(`processes ${pids.join(", ")} are gone: their processor time can't be measured`);
  return ticks / TICKS_PER_S;
}

// The median of calls a second (more is better): the lower middle value for an even count.
function middle(values) {
  const s = [...values].sort((a, b) => a - b);
  return s[Math.floor((s.length - 1) / 2)];
}

async function throughput(host, page, stops) {
  const env = { host: host.env, page: process.env };
  console.log(`throughput: ${THROUGHPUT_ROUNDS} rounds of ${THROUGHPUT_MS} ms a side, alternating; each client one call in flight, ` +
    `the clients spread over up to ${cpus().length} client processes a side`);
  console.log("clients  round  first  host calls/s  page calls/s  page/host   load  cpu s host  cpu s page");
  const summary = [];
  for (const n of CLIENTS) {
    const sides = {};
    for (const name of ["host", "page"]) sides[name] = await clientProcesses(env[name], n, stops);
    const ratios = [];
    const rates = { host: [], page: [] };
    for (let round = 0; round < THROUGHPUT_ROUNDS; round++) {
      const order = round % 2 === 0 ? ["host", "page"] : ["page", "host"];
      const r = {};
      const cpu = {};
      for (const name of order) {
        const pids = name === "host" ? [host.pid] : page.pids();
        const before = cpuSeconds(pids);
        r[name] = await sides[name].callsPerSecond();
        cpu[name] = cpuSeconds(pids) - before;
        rates[name].push(r[name]);
      }
      ratios.push(r.page / r.host);
      console.log(`${String(n).padStart(7)}  ${String(round + 1).padStart(5)}  ${order[0]}  ${r.host.toFixed(0).padStart(12)}  ` +
        `${r.page.toFixed(0).padStart(12)}  ${(r.page / r.host).toFixed(2).padStart(8)}x  ${loadavg()[0].toFixed(1).padStart(5)}` +
        `  ${cpu.host.toFixed(2).padStart(10)}  ${cpu.page.toFixed(2).padStart(10)}`);
    }
    for (const side of Object.values(sides)) side.close();
    summary.push({ n, ratios, rates });
  }
  console.log("clients  host calls/s median (range)  page calls/s median (range)  page/host median (range)");
  const range = (v, d = 0) => `${middle(v).toFixed(d)} (${Math.min(...v).toFixed(d)}–${Math.max(...v).toFixed(d)})`;
  for (const { n, ratios, rates } of summary) {
    console.log(`${String(n).padStart(7)}  ${range(rates.host).padStart(28)}  ${range(rates.page).padStart(28)}  ${middle(ratios).toFixed(2)}x (${Math.min(...ratios).toFixed(2)}–${Math.max(...ratios).toFixed(2)})`);
  }
  console.log("(cpu s: the side's program and its child processes over the run; the relays and the clients are not counted)");
}

const stops = [];
try {
  const host = await startHost(stops);
  const page = await startPage(stops);
  if (PARTS.includes("latency")) await latency(host, page);
  if (PARTS.includes("throughput")) await throughput(host, page, stops);
  console.log(`end: ${loadText()}`);
} finally {
  for (const stop of stops.reverse()) await Promise.resolve().then(stop).catch(() => {});
}

async function latency(host, page) {
  await host.run(WARM_UP);
  await page.run(WARM_UP);
  const all = { host: [], page: [] };
  const ms = (v) => v.toFixed(2).padStart(8);
  const ratio = (v) => `${v.toFixed(2)}x`.padStart(7);
  console.log(`whoami through "mcp": ${ROUNDS} rounds of ${CALLS} calls each side, alternating (${cpus().length} cores; ${MEDIAN_NOTE})`);
  console.log(`start: ${loadText()}`);
  console.log("round  first   host median  page median   ratio   host p99  page p99   load  cpu s host  cpu s page");
  const rounds = { host: [], page: [], hostCpu: [], pageCpu: [] };
  for (let round = 0; round < ROUNDS; round++) {
    const order = round % 2 === 0 ? ["host", "page"] : ["page", "host"];
    const runs = {};
    const cpu = {};
    for (const side of order) {
      const pids = side === "host" ? [host.pid] : page.pids();
      const before = cpuSeconds(pids);
      runs[side] = await (side === "host" ? host : page).run(CALLS);
      cpu[side] = cpuSeconds(pids) - before;
    }
    all.host.push(...runs.host);
    all.page.push(...runs.page);
    const [h50, p50] = [pct(runs.host, 50), pct(runs.page, 50)];
    rounds.host.push(h50);
    rounds.page.push(p50);
    rounds.hostCpu.push(cpu.host * 1000);
    rounds.pageCpu.push(cpu.page * 1000);
    console.log(`${String(round + 1).padStart(5)}  ${order[0]}  ${ms(h50)}     ${ms(p50)}    ${ratio(p50 / h50)}  ` +
      `${ms(pct(runs.host, 99))}  ${ms(pct(runs.page, 99))}  ${loadavg()[0].toFixed(1).padStart(5)}` +
      `  ${cpu.host.toFixed(2).padStart(10)}  ${cpu.page.toFixed(2).padStart(10)}`);
  }
  console.log(comparisonText(`median call per round, page (ours) / host (peer)`, rounds.page, rounds.host, "ms"));
  // A round's processor time is a few clock ticks (10 ms) on the host's side, too coarse for a
  // ratio per round: the ratio is of the sums over all rounds, beside each side's range per round.
  const sum = (v) => v.reduce((a, b) => a + b, 0);
  const [pageCpu, hostCpu] = [sum(rounds.pageCpu), sum(rounds.hostCpu)];
  if (!(hostCpu > 0 && pageCpu > 0)) throw new Error("no processor time was measured for one side's calls");
  console.log(`processor time of all ${ROUNDS * CALLS} calls: page ${pageCpu.toFixed(0)} ms, host ${hostCpu.toFixed(0)} ms = ` +
    `${(pageCpu / hostCpu).toFixed(2)}x; per round page ${spreadText(spread(rounds.pageCpu, "the page's processor time"), 0)} ms, ` +
    `host ${spreadText(spread(rounds.hostCpu, "the host's processor time"), 0)} ms`);
  const [h50, p50, h99, p99] = [pct(all.host, 50), pct(all.page, 50), pct(all.host, 99), pct(all.page, 99)];
  console.log(`all ${all.host.length} calls each (ms)   median       p99`);
  console.log(`host answers directly      ${ms(h50)}  ${ms(h99)}`);
  console.log(`real page answers          ${ms(p50)}  ${ms(p99)}`);
  console.log(`page / host                ${ratio(p50 / h50)}   ${ratio(p99 / h99)}   (median +${(p50 - h50).toFixed(2)} ms)`);
  await segments(page, ROUNDS * CALLS);
}
