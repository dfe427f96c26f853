// Speed of the "mcp" mode, side by side with a stdio server written with the official SDK
// (reference_server.mjs) serving the same catalogue.
//
//   node bench/mcp/bench.mjs <relay program> <headless test host>
//
// The relay is started as "<relay program> mcp"; its tool calls go over the local connector to
// the headless instance (tests/mcp/test_host_main.cpp), which runs the real call host. The
// reference answers calls in-process, so its call figures are a floor, not a peer.
// Figures: cold start to the initialize answer, tools/list and tools/call round trips (p50,
// p99), and 256 calls in flight with the relay's and the host's thread counts and memory.
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

const sdk = new URL("../../tests/node/node_modules/@modelcontextprotocol/sdk/dist/esm/", import.meta.url);
const { Client } = await import(new URL("client/index.js", sdk));
const { StdioClientTransport } = await import(new URL("client/stdio.js", sdk));

const [relay, hostProgram] = process.argv.slice(2);
if (!relay || !hostProgram) {
  console.error("usage: node bench/mcp/bench.mjs <relay program> <headless test host>");
  process.exit(2);
}
const reference = { command: process.execPath, args: [new URL("reference_server.mjs", import.meta.url).pathname] };
const ours = { command: relay, args: ["mcp"] };

const COLD_RUNS = 20;
const ROUND_TRIPS = 400;
const IN_FLIGHT = 256;

const dir = mkdtempSync(join(tmpdir(), "vistrel-mcp-bench-"));
const env = { ...process.env, XDG_DATA_HOME: dir, HOME: dir };

function pct(samples, p) {
  const s = [...samples].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
}
const ms = (v) => v.toFixed(2).padStart(8);

async function coldStart({ command, args }) {
  const samples = [];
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
    child.stdin.end();
    await new Promise((r) => child.once("exit", r));
  }
  return samples;
}

async function roundTrips(server, fn) {
  const client = new Client({ name: "bench", version: "1" });
  await client.connect(new StdioClientTransport({ ...server, env, stderr: "ignore" }));
  for (let i = 0; i < 20; i++) await fn(client); // warm-up
  const samples = [];
  for (let i = 0; i < ROUND_TRIPS; i++) {
    const start = process.hrtime.bigint();
    await fn(client);
    samples.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  await client.close();
  return samples;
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

  console.log(`mcp stdio benchmark (${COLD_RUNS} cold starts, ${ROUND_TRIPS} round trips each; ms)`);
  console.log("                                  p50       p99");
  for (const [name, server] of [["relay", ours], ["SDK reference", reference]]) {
    const cold = await coldStart(server);
    const list = await roundTrips(server, (c) => c.listTools());
    const call = await roundTrips(server, (c) => c.callTool({ name: "whoami", arguments: {} }));
    console.log(`${name.padEnd(14)} cold start   ${ms(pct(cold, 50))}  ${ms(pct(cold, 99))}`);
    console.log(`${name.padEnd(14)} tools/list   ${ms(pct(list, 50))}  ${ms(pct(list, 99))}`);
    console.log(`${name.padEnd(14)} tools/call   ${ms(pct(call, 50))}  ${ms(pct(call, 99))}`);
  }
  const f = await inFlight(host.pid);
  console.log(`${IN_FLIGHT} calls in flight (page answers each after 1 s): all answered in ${f.wall.toFixed(0)} ms, relay exit ${f.exit}`);
  console.log(`  relay: peak ${f.peak.relayThreads} threads, ${Math.round(f.peak.relayRssKb / 1024)} MiB; ` +
              `after: ${f.after.threads} threads`);
  console.log(`  host:  peak ${f.peak.hostThreads} threads, ${Math.round(f.peak.hostRssKb / 1024)} MiB`);
} finally {
  host.kill("SIGKILL");
  rmSync(dir, { recursive: true, force: true });
}
