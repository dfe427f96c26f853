// The "mcp" mode driven by the official MCP TypeScript SDK client, end to end: the real relay
// binary on stdio, the real local connector socket, and a headless desktop instance running the
// real call host with a page that answers through mcp_result.
//
//   VISTREL_MCP_RELAY      the program started with "mcp" (the real program when built)
//   VISTREL_MCP_TEST_HOST  the headless instance (tests/mcp/test_host_main.cpp); started with
//                          "mcp" it is a relay too, and as the "program" the relay starts
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

import { WAIT_LIMIT_MS } from "../e2e/webdriver.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const relayBinary = process.env.VISTREL_MCP_RELAY;
const hostBinary = process.env.VISTREL_MCP_TEST_HOST;
// ctest sets both; a bare "npm test" without a build skips these tests instead of failing.
const skip = !relayBinary || !hostBinary ? "VISTREL_MCP_RELAY and VISTREL_MCP_TEST_HOST are not set" : false;

const golden = JSON.parse(readFileSync(join(here, "../mcp/golden/tool_catalogue.json"), "utf8"));

// A folder of its own for the data folder (and so the socket) of one group of tests.
function room() {
  const dir = mkdtempSync(join(tmpdir(), "vistrel-mcp-"));
  return { dir, env: { ...process.env, XDG_DATA_HOME: dir, HOME: dir } };
}

// The one generous bound of the in-app tests' waits (tests/e2e/webdriver.mjs): it only matters
// when the condition never comes, and a busy machine may take many times the usual moment.
async function until(fn, ms = WAIT_LIMIT_MS) {
  const end = Date.now() + ms;
  for (;;) {
    const v = fn();
    if (v) return v;
    if (Date.now() > end) throw new Error("condition not met in time");
    await sleep(25);
  }
}

function startHost(env, extra = {}) {
  const child = spawn(hostBinary, [], { env: { ...env, ...extra }, stdio: ["ignore", "ignore", "pipe"] });
  let log = "";
  child.stderr.on("data", (d) => { log += d; });
  return { child, log: () => log };
}

// Keeps every message the server sends, so the raw initialize answer can be checked.
class SpyTransport {
  constructor(inner) {
    this.inner = inner;
    this.received = [];
  }
  async start() {
    this.inner.onmessage = (m) => { this.received.push(m); this.onmessage?.(m); };
    this.inner.onclose = () => this.onclose?.();
    this.inner.onerror = (e) => this.onerror?.(e);
    return await this.inner.start();
  }
  send(m, o) { return this.inner.send(m, o); }
  close() { return this.inner.close(); }
  setProtocolVersion(v) { this.inner.setProtocolVersion?.(v); }
  get pid() { return this.inner.pid; }
}

// Runs the relay with raw lines on stdin (then closes it) and returns its output lines and status.
async function rawRelay(binary, env, lines) {
  const child = spawn(binary, ["mcp"], { env, stdio: ["pipe", "pipe", "inherit"] });
  let out = "";
  child.stdout.on("data", (d) => { out += d; });
  const exited = new Promise((r) => child.once("exit", (code, signal) => r({ code, signal })));
  for (const line of lines) child.stdin.write(line + "\n");
  child.stdin.end();
  const status = await exited;
  return { status, lines: out.split("\n").filter((l) => l.length > 0) };
}

describe("with a desktop instance running", { skip }, () => {
  let place, host, client, spy;
  before(async () => {
    place = room();
    host = startHost(place.env);
    await until(() => existsSync(join(place.dir, "mcp-test-host.pid")));
    spy = new SpyTransport(new StdioClientTransport({ command: relayBinary, args: ["mcp"], env: place.env, stderr: "inherit" }));
    client = new Client({ name: "sdk-test-client", version: "1.2.3" });
    await client.connect(spy);
  });
  after(async () => {
    await client?.close();
    host?.child.kill("SIGKILL");
    rmSync(place.dir, { recursive: true, force: true });
  });

  test("initialize: the client offers a newer version and accepts ours", () => {
    const init = spy.received.find((m) => m.id !== undefined && m.result?.serverInfo);
    assert.equal(init.result.protocolVersion, "2025-06-18");
    assert.deepEqual(init.result.capabilities, { tools: { listChanged: false } });
    assert.deepEqual(client.getServerVersion(), { name: "merovant-vistrel", title: "Merovant Vistrel", version: "0.1.69" });
    assert.equal(Buffer.byteLength(client.getInstructions(), "utf8"), 853);
    assert.deepEqual(Object.keys(init.result), ["protocolVersion", "capabilities", "serverInfo", "instructions"]);
  });

  test("ping", async () => {
    assert.deepEqual(await client.ping(), {});
  });

  test("tools/list gives the catalogue's tools exactly", async () => {
    const listed = await client.listTools();
    assert.equal(listed.tools.length, golden.length);
    assert.deepEqual(listed.tools, golden);
    // The raw answer keeps the members in their order.
    const raw = spy.received.findLast((m) => m.result?.tools);
    assert.equal(JSON.stringify(raw.result.tools), JSON.stringify(golden));
  });

  test("tools/call reaches the page and brings back its text", async () => {
    const result = await client.callTool({ name: "search", arguments: { query: "invoices" } });
    assert.equal(result.isError, false);
    assert.equal(result.content.length, 1);
    assert.equal(result.content[0].type, "text");
    // The page saw the client as it introduced itself and the program that started the relay
    // (this test runner).
    assert.equal(result.content[0].text, `search for sdk-test-client/1.2.3 from ${process.execPath}: {"query":"invoices"}`);
  });

  test("tools/call with an image", async () => {
    const result = await client.callTool({ name: "computer_screenshot", arguments: {} });
    assert.equal(result.isError, false);
    assert.deepEqual(result.content.map((c) => c.type), ["text", "image"]);
    assert.equal(result.content[1].mimeType, "image/png");
    assert.match(result.content[1].data, /^iVBORw0KGgo/);
  });

  test("a failed tool call is a result with isError", async () => {
    const result = await client.callTool({ name: "get_run", arguments: { run_id: "r", fail: true } });
    assert.equal(result.isError, true);
    assert.match(result.content[0].text, /^get_run for /);
  });

  test("an unknown tool is a JSON-RPC error", async () => {
    await assert.rejects(client.callTool({ name: "WHOAMI", arguments: {} }),
      (e) => e.code === -32602 && /Unknown tool: WHOAMI/.test(e.message));
  });

  test("closing stdin ends the mode with status 0 after the calls in flight are answered", async () => {
    const r = await rawRelay(relayBinary, place.env, [
      JSON.stringify({ jsonrpc: "2.0", id: 1, method: "tools/call", params: { name: "whoami", arguments: { delayMs: 400 } } }),
      JSON.stringify({ jsonrpc: "2.0", id: 2, method: "ping" }),
      JSON.stringify({ jsonrpc: "2.0", method: "notifications/initialized" }),
    ]);
    assert.deepEqual(r.status, { code: 0, signal: null });
    assert.equal(r.lines.length, 2);
    assert.deepEqual(JSON.parse(r.lines[0]), { jsonrpc: "2.0", id: 2, result: {} });
    const answer = JSON.parse(r.lines[1]);
    assert.equal(answer.id, 1);
    assert.equal(answer.result.isError, false);
  });

  test("a batch answers each element on its own line", async () => {
    const r = await rawRelay(relayBinary, place.env, [
      JSON.stringify([{ jsonrpc: "2.0", id: "a", method: "ping" }, { jsonrpc: "2.0", id: "b", method: "nope" }, 1]),
    ]);
    assert.deepEqual(r.lines.map((l) => JSON.parse(l)), [
      { jsonrpc: "2.0", id: "a", result: {} },
      { jsonrpc: "2.0", id: "b", error: { code: -32601, message: "Method not found: nope" } },
      { jsonrpc: "2.0", id: null, error: { code: -32600, message: "Invalid request" } },
    ]);
  });
});

describe("with no desktop instance running", { skip }, () => {
  let place;
  before(() => { place = room(); });
  after(() => {
    const pidFile = join(place.dir, "mcp-test-host.pid");
    if (existsSync(pidFile)) {
      try { process.kill(Number(readFileSync(pidFile, "utf8").trim()), "SIGKILL"); } catch { /* gone */ }
    }
    rmSync(place.dir, { recursive: true, force: true });
  });

  test("the relay starts the program once and the call is answered when it is up", async () => {
    // The test host is both the relay and the program it starts (its own file).
    const env = { ...place.env, VISTREL_TEST_READY_DELAY_MS: "300", VISTREL_TEST_HOST_LIFETIME_MS: "20000" };
    const call = (id) => JSON.stringify({ jsonrpc: "2.0", id, method: "tools/call", params: { name: "whoami" } });
    const r = await rawRelay(hostBinary, env, [`[${call(1)},${call(2)}]`]);
    assert.deepEqual(r.status, { code: 0, signal: null });
    const answers = r.lines.map((l) => JSON.parse(l)).sort((a, b) => a.id - b.id);
    assert.equal(answers.length, 2);
    for (const a of answers) {
      assert.equal(a.result.isError, false, JSON.stringify(a));
      assert.match(a.result.content[0].text, /^whoami for Unknown MCP client\/- from /);
    }
    // One instance was started, and it leads a process group of its own.
    const pid = Number(readFileSync(join(place.dir, "mcp-test-host.pid"), "utf8").trim());
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    assert.equal(Number(fields[2]), pid, "process group");
  });
});
