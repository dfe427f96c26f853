// The web interface's share of an AI tool's call: the official SDK client calls "whoami" through
// "merovant-vistrel mcp" 200 times, answered (a) by the headless test host, which answers at once,
// and (b) by the real program, whose real page judges the call and answers it from a fake
// platform that answers at once. Run it with page_bench.sh (a display, a session bus, a keyring).
//
//   bash bench/mcp/page_bench.sh build/test
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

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
const CALLS = 200;
const WARM_UP = 20;

function pct(samples, p) {
  const s = [...samples].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
}

async function timedCalls(env) {
  const client = new Client({ name: "bench", version: "1" });
  await client.connect(new StdioClientTransport({ command: program, args: ["mcp"], env, stderr: "ignore" }));
  const call = async () => {
    const r = await client.callTool({ name: "whoami", arguments: {} });
    if (r.isError) throw new Error(`whoami failed: ${r.content[0]?.text}`);
  };
  return { client, call, async measure() {
    for (let i = 0; i < WARM_UP; i++) await call();
    const samples = [];
    for (let i = 0; i < CALLS; i++) {
      const start = process.hrtime.bigint();
      await call();
      samples.push(Number(process.hrtime.bigint() - start) / 1e6);
    }
    await client.close();
    return samples;
  } };
}

async function hostFigures() {
  const dir = mkdtempSync(join(tmpdir(), "vistrel-page-bench-"));
  const env = { ...process.env, XDG_DATA_HOME: dir, HOME: dir };
  const host = spawn(hostProgram, [], { env: { ...env, VISTREL_TEST_HOST_LIFETIME_MS: "600000" }, stdio: "ignore" });
  try {
    for (let i = 0; i < 400 && !existsSync(join(dir, "mcp-test-host.pid")); i++) await sleep(25);
    return await (await timedCalls(env)).measure();
  } finally {
    host.kill("SIGKILL");
    rmSync(dir, { recursive: true, force: true });
  }
}

async function pageFigures() {
  const keyring = await startKeyring();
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
  const app = await startApp({ binary: program });
  try {
    await app.execute("localStorage.setItem('desktop.locale', 'en');");
    await reload(app);
    await waitFor(app, "//nav[@aria-label='Sections']", { timeoutMs: 60000 });
    const run = await timedCalls(process.env);
    // The first call asks; the person allows it, as in the app.
    const first = run.call();
    await click(app, `//*[@role='dialog']${button("Allow")}`, { timeoutMs: 60000 });
    await first;
    return await run.measure();
  } finally {
    await app.stop();
    await platform.stop();
    keyring.stop();
  }
}

const host = await hostFigures();
const page = await pageFigures();
const ms = (v) => v.toFixed(2).padStart(8);
console.log(`whoami through "mcp", ${CALLS} calls after ${WARM_UP} to warm up (ms)`);
console.log("                                    median       p99");
console.log(`host answers directly            ${ms(pct(host, 50))}  ${ms(pct(host, 99))}`);
console.log(`real page answers (fake platform)${ms(pct(page, 50))}  ${ms(pct(page, 99))}`);
console.log(`the page's share at the median   ${ms(pct(page, 50) - pct(host, 50))}`);
