// Speed of the "mcp" mode, side by side with a stdio server written with the official SDK
// (reference_server.mjs) serving the same catalogue.
//
//   node bench/mcp/bench.mjs <relay program> <headless test host> [runs=3]
//
// The relay is started as "<relay program> mcp"; its tool calls go over the local connector to
// the headless instance (tests/mcp/test_host_main.cpp), which runs the real call host. The
// reference answers calls in-process, so its call figures are a floor, not a peer.
// Figures: cold start to the initialize answer, tools/list and tools/call round trips (p50,
// p99), and 256 calls in flight with the relay's and the host's thread counts and memory. Ours and
// the reference alternate run by run (which goes first alternates too); each run prints its
// figures and processor time (ours: the relay and the headless host; the reference: its server
// process), then ours, the reference's and the ratio as median and range, with the load.
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { MEDIAN_NOTE, comparisonText, liveThreadsCpuMs, loadText, pidCpuMs } from "../figures.mjs";
import { setTimeout as sleep } from "node:timers/promises";

const sdk = new URL("../../tests/node/node_modules/@modelcontextprotocol/sdk/dist/esm/", import.meta.url);
const { Client } = await import(new URL("client/index.js", sdk));
const { StdioClientTransport } = await import(new URL("client/stdio.js", sdk));

const [relay, hostProgram, runsText = "3"] = process.argv.slice(2);
const RUNS = Number(runsText);
if (!relay || !hostProgram) {
  console.error("usage: node bench/mcp/bench.mjs <relay program> <headless test host> [runs]");
  process.exit(2);
}
const reference = { command: process.execPath, args: [new URL("reference_server.mjs", import.meta.url).pathname] };
const ours = { command: relay, args: ["mcp"] };

const COLD_RUNS = 20;
const ROUND_TRIPS = 400;
const IN_FLIGHT = 256;

const dir = mkdtempSync(join(tmpdir(), "vistrel-mcp-bench-"));
const env = { ...process.env, XDG_DATA_HOME: dir, HOME: dir };

// The percentile of times (lower is better): the value at rank p% of the count, so p50 of an
// even count is the upper of the two middle values.
function pct(samples, p) {
  if (!samples.length) throw new Error("no samples were measured");
  const s = [...samples].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
}
const ms = (v) => v.toFixed(2).padStart(8);

async function coldStart({ command, args }, extraPids) {
  const samples = [];
  let cpuMs = 0;
  const extraBefore = extraPids.reduce((t, p) => t + pidCpuMs(p), 0);
  const init = JSON.stringify({
    jsonrpc: "2.0", id: 1, method: "initialize",
    params: { protocolVersion: "2025-06-18", capabilities: {}, clientInfo: { name: "bench", version: "1" } },
  }) + "\n";
  for (let i = 0; i < COLD_RUNS; i++) {
    const start = process.hrtime.bigint();
    const child = spawn(command, args, { env, stdio: ["pipe", "pipe", "ignore"] });
    await new Promise((resolve) => {
      let out = "";
      child.stdout.on("data", (d) => {
        out += d;
        if (out.includes("\n")) resolve();
      });
      child.stdin.write(init);
    });
    samples.push(Number(process.hrtime.bigint() - start) / 1e6);
    // A relay's whole start is a tick or two of /proc/<pid>/stat: read its threads' time instead.
    cpuMs += liveThreadsCpuMs(child.pid);
    child.stdin.end();
    await new Promise((r) => child.once("exit", r));
  }
  cpuMs += extraPids.reduce((t, p) => t + pidCpuMs(p), 0) - extraBefore;
  if (!(cpuMs > 0)) throw new Error(`no processor time was measured for ${command}'s cold starts`);
  return { samples, cpuMs };
}

async function roundTrips(server, extraPids, fn) {
  const client = new Client({ name: "bench", version: "1" });
  const transport = new StdioClientTransport({ ...server, env, stderr: "ignore" });
  await client.connect(transport);
  for (let i = 0; i < 20; i++) await fn(client); // warm-up
  const pids = [transport.pid, ...extraPids];
  if (!transport.pid) throw new Error("the server's process can't be found to read its processor time");
  const before = pids.reduce((t, p) => t + pidCpuMs(p), 0);
  const samples = [];
  for (let i = 0; i < ROUND_TRIPS; i++) {
    const start = process.hrtime.bigint();
    await fn(client);
    samples.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  const cpuMs = pids.reduce((t, p) => t + pidCpuMs(p), 0) - before;
  if (!(cpuMs > 0)) throw new Error(`no processor time was measured for ${server.command}'s round trips`);
  await client.close();
  return { samples, cpuMs };
}

function procStatus(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/status`, "utf8");
    const get = (k) => Number((text.match(new RegExp(`^${k}:\\s+(\\d+)`, "m")) || [])[1] || 0);
    return { threads: get("Threads"), rssKb: get("VmRSS") };
  } catch {
    return { threads: 0, rssKb: 0 };
  }
}

async function inFlight(hostPid) {
  const child = spawn(relay, ["mcp"], { env, stdio: ["pipe", "pipe", "ignore"] });
  let answered = 0;
  let buffered = "";
  const done = new Promise((resolve) => {
    child.stdout.on("data", (d) => {
      buffered += d;
      let nl;
      while ((nl = buffered.indexOf("\n")) >= 0) {
        buffered = buffered.slice(nl + 1);
        if (++answered === IN_FLIGHT) resolve();
      }
    });
  });
  const peak = { relayThreads: 0, relayRssKb: 0, hostThreads: 0, hostRssKb: 0 };
  const sampler = setInterval(() => {
    const r = procStatus(child.pid);
    const h = procStatus(hostPid);
    peak.relayThreads = Math.max(peak.relayThreads, r.threads);
    peak.relayRssKb = Math.max(peak.relayRssKb, r.rssKb);
    peak.hostThreads = Math.max(peak.hostThreads, h.threads);
    peak.hostRssKb = Math.max(peak.hostRssKb, h.rssKb);
  }, 20);
  const start = process.hrtime.bigint();
  let lines = "";
  for (let i = 0; i < IN_FLIGHT; i++) {
    lines += JSON.stringify({ jsonrpc: "2.0", id: i, method: "tools/call",
      params: { name: "whoami", arguments: { delayMs: 1000 } } }) + "\n";
  }
  child.stdin.write(lines);
  await done;
  const wall = Number(process.hrtime.bigint() - start) / 1e6;
  clearInterval(sampler);
  const after = procStatus(child.pid);
  child.stdin.end();
  const exit = await new Promise((r) => child.once("exit", (code) => r(code)));
  return { wall, peak, after, exit };
}

const host = spawn(hostProgram, [], { env: { ...env, VISTREL_TEST_HOST_LIFETIME_MS: "600000" }, stdio: "ignore" });
try {
  for (let i = 0; i < 200 && !existsSync(join(dir, "mcp-test-host.pid")); i++) await sleep(25);

  if (!existsSync(join(dir, "mcp-test-host.pid"))) throw new Error("the headless test host did not start");
  console.log(`mcp stdio benchmark: ${RUNS} alternating runs of ${COLD_RUNS} cold starts and ${ROUND_TRIPS} round trips each; ms`);
  console.log(`ours: the relay with the headless host (processor time of both); peer: the SDK reference (${MEDIAN_NOTE})`);
  console.log(`start: ${loadText()}`);
  const sides = { relay: { server: ours, extra: [host.pid] }, "SDK reference": { server: reference, extra: [] } };
  const figures = { relay: [], "SDK reference": [] };
  console.log("run  side            cold p50  cold p99  list p50  list p99  call p50  call p99  cpu ms cold/list/call");
  for (let r = 0; r < RUNS; r++) {
    const order = r % 2 === 0 ? ["relay", "SDK reference"] : ["SDK reference", "relay"];
    for (const name of order) {
      const { server, extra } = sides[name];
      const cold = await coldStart(server, extra);
      const list = await roundTrips(server, extra, (c) => c.listTools());
      const call = await roundTrips(server, extra, (c) => c.callTool({ name: "whoami", arguments: {} }));
      const f = { cold: pct(cold.samples, 50), list: pct(list.samples, 50), call: pct(call.samples, 50),
        coldCpu: cold.cpuMs, listCpu: list.cpuMs, callCpu: call.cpuMs };
      figures[name].push(f);
      console.log(`${String(r + 1).padStart(3)}  ${name.padEnd(14)} ${ms(f.cold)}  ${ms(pct(cold.samples, 99))}  ${ms(f.list)}  ` +
        `${ms(pct(list.samples, 99))}  ${ms(f.call)}  ${ms(pct(call.samples, 99))}  ${cold.cpuMs.toFixed(0)}/${list.cpuMs.toFixed(0)}/${call.cpuMs.toFixed(0)}`);
    }
  }
  const pick = (name, k) => figures[name].map((f) => f[k]);
  for (const [k, what, unit] of [["cold", "cold start p50", "ms"], ["list", "tools/list p50", "ms"], ["call", "tools/call p50", "ms"],
    ["coldCpu", `processor time of ${COLD_RUNS} cold starts`, "ms"], ["listCpu", `processor time of ${ROUND_TRIPS} lists`, "ms"],
    ["callCpu", `processor time of ${ROUND_TRIPS} calls`, "ms"]]) {
    console.log(comparisonText(what, pick("relay", k), pick("SDK reference", k), unit));
  }
  const f = await inFlight(host.pid);
  console.log(`${IN_FLIGHT} calls in flight (page answers each after 1 s): all answered in ${f.wall.toFixed(0)} ms, relay exit ${f.exit}`);
  console.log(`  relay: peak ${f.peak.relayThreads} threads, ${Math.round(f.peak.relayRssKb / 1024)} MiB; ` +
              `after: ${f.after.threads} threads`);
  console.log(`  host:  peak ${f.peak.hostThreads} threads, ${Math.round(f.peak.hostRssKb / 1024)} MiB`);
  console.log(`end: ${loadText()}`);
} finally {
  host.kill("SIGKILL");
  rmSync(dir, { recursive: true, force: true });
}
