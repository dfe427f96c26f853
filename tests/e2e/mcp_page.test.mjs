// An AI tool acting on the (fake) platform through the real program and its real web interface:
// the official MCP SDK client starts "merovant-vistrel mcp", lists the tools, is asked about once
// (answered Allow in the page, as a person would), and gets its answers from the platform; the
// next calls are answered without asking. A call still waiting when the page reloads is answered
// at once; one made while the page reloads waits for it. With VISTREL_SCREENSHOTS=dir, the ask
// dialog and both settings pages are kept as 800x600 pictures in both themes.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { loadFakePlatform, servePlatform } from "./fake_platform.mjs";
import { startKeyring } from "./keyring.mjs";
import { button, click, reload, runMenuCommand, settingsShown, waitFor } from "./page_ui.mjs";
import { startApp } from "./webdriver.mjs";

const sdk = new URL("../node/node_modules/@modelcontextprotocol/sdk/dist/esm/", import.meta.url);
const { Client } = await import(new URL("client/index.js", sdk));
const { StdioClientTransport } = await import(new URL("client/stdio.js", sdk));

const ORG = { uuid: "AAAAAAAA-0000-0000-0000-000000000001", name: "Analytical Engines" };
const DECISION = {
  envelope_uuid: "env-mcp-1", actor_name: "Ana Lima", headline: "Approve the release", kind: "approval",
  allowed_decisions: ["approve", "deny"], can_decide: true, created_at: "2026-01-02T03:04:05Z",
};
const PAGE_GONE = "Merovant Vistrel failed: the window was reloaded or closed before it answered. Try again.";

let keyring;
let platform;
let app;
const clients = [];
const done = (state_data) => ({ is_terminal: true, state_data });

async function connect(name) {
  const client = new Client({ name, version: "1.0" });
  await client.connect(new StdioClientTransport({ command: process.env.VISTREL_BINARY, args: ["mcp"], env: process.env, stderr: "inherit" }));
  clients.push(client);
  return client;
}

const dialogTitle = () => app.execute("return document.querySelector('[role=dialog] h2')?.textContent ?? null;");
const grants = () => app.execute("return JSON.parse(localStorage.getItem('aitools.grants') || '[]');");

before(async () => {
  keyring = await startKeyring();
  const { FakePlatform, fakeJwt } = await loadFakePlatform();
  const record = JSON.stringify({
    accessToken: fakeJwt({ sub: "u1", exp: Math.floor(Date.now() / 1000) + 3600 }),
    refreshToken: "refresh-e2e",
    expiresAt: Date.now() + 3_600_000,
  });
  execFileSync("secret-tool", ["store", "--label=session", "service", "com.merovant.vistrel", "username", "cognito.session"],
    { input: record });
  platform = new FakePlatform();
  platform.workflow("staff.get-active-pipelines", () => done({ pipelines: [], decisions: [DECISION] }));
  platform.workflow("identity.membership.query-by-user", () => done({
    memberships: [{ organization_uuid: ORG.uuid, organization_name: ORG.name }],
  }));
  platform.workflow("identity.user.whoami", () => done({ organization_uuid: ORG.uuid }));
  for (const w of ["data.agents.list-sessions", "data.runner.list-groups", "data.runner.list-executions"]) {
    platform.workflow(w, () => done({}));
  }
  await servePlatform(platform);
  app = await startApp();
  await app.execute("localStorage.setItem('desktop.locale', 'en');");
  await reload(app);
  await waitFor(app, "//nav[@aria-label='Sections']");
});

after(async () => {
  for (const c of clients) await c.close().catch(() => {});
  await app?.stop();
  await platform?.stop();
  keyring?.stop();
});

test("the tool lists the fifteen tools, is asked once, and reads who it acts as", async () => {
  const client = await connect("e2e-agent");
  const { tools } = await client.listTools();
  assert.equal(tools.length, 15);
  assert.equal(tools[0].name, "whoami");

  const answered = client.callTool({ name: "whoami", arguments: {} });
  await app.until(async () => (await dialogTitle()) === "Allow e2e-agent?");
  const text = await app.execute("return document.querySelector('[role=dialog]').innerText;");
  assert.match(text, /e2e-agent wants to use Merovant as ada@example\.com in Analytical Engines\./);
  assert.ok(text.includes(`Started by ${process.execPath}.`), text);
  await click(app, `//*[@role='dialog']${button("Allow")}`);

  const result = await answered;
  assert.equal(result.isError, false);
  const whoami = JSON.parse(result.content[0].text);
  assert.deepEqual(whoami.user, { email: "ada@example.com", name: "Ada Lovelace" });
  assert.deepEqual(whoami.organization, { id: ORG.uuid, name: ORG.name });
  assert.equal(whoami.client, "e2e-agent");
  assert.deepEqual(whoami.computer_use, { enabled: false, allowed: false });
  const stored = await grants();
  assert.equal(stored.length, 1);
  assert.equal(stored[0].key, `e2e-agent|${process.execPath}`);
});

test("the next calls are answered without asking, from the grant's organization", async () => {
  const client = clients[0];
  const asksBefore = platform.seen("GET /core/api/auth/me").length;
  const result = await client.callTool({ name: "list_waiting_decisions", arguments: { limit: 5 } });
  assert.equal(result.isError, false);
  const answer = JSON.parse(result.content[0].text);
  assert.equal(answer.total, 1);
  assert.equal(answer.decisions[0].id, "env-mcp-1");
  assert.equal(answer.decisions[0].headline, "Approve the release");
  assert.equal(await dialogTitle(), null);
  const scoped = platform.seen("POST /wf/api/workflows/start")
    .filter((r) => JSON.parse(r.body).workflow_type === "staff.get-active-pipelines")
    .map((r) => r.headers["x-merovant-organization"]);
  assert.ok(scoped.includes(ORG.uuid), JSON.stringify(scoped));
  // The identity for the grant's scope was read once and kept.
  assert.ok(platform.seen("GET /core/api/auth/me").length <= asksBefore + 1);
  const again = await client.callTool({ name: "get_decision", arguments: { decision_id: "env-mcp-1" } });
  assert.equal(JSON.parse(again.content[0].text).waiting, true);
});

test("a call waiting when the page reloads is answered at once, and the reloaded page answers the next", async () => {
  const client = await connect("second-agent");
  const answered = client.callTool({ name: "whoami", arguments: {} });
  await app.until(async () => (await dialogTitle()) === "Allow second-agent?");
  await reload(app);
  // Made while the reloaded page starts, before its AI tools listen: it waits for them.
  const early = clients[0].callTool({ name: "whoami", arguments: {} });
  const result = await answered;
  assert.deepEqual(result, { content: [{ type: "text", text: PAGE_GONE }], isError: true });
  await waitFor(app, "//nav[@aria-label='Sections']");
  const later = await clients[0].callTool({ name: "whoami", arguments: {} });
  assert.equal(later.isError, false);
  assert.equal((await early).isError, false);
});

test("screens, when asked for", { skip: !process.env.VISTREL_SCREENSHOTS }, async () => {
  const dir = process.env.VISTREL_SCREENSHOTS;
  mkdirSync(dir, { recursive: true });
  await app.resize(800, 600);
  const shoot = async (name) => {
    // The window's picture lags the page by a frame or two.
    for (let i = 0; i < 3; i++) {
      await app.executeAsync("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));");
      await app.request("GET", "/screenshot");
    }
    const png = await app.request("GET", "/screenshot");
    writeFileSync(path.join(dir, `${name}.png`), Buffer.from(png, "base64"));
  };
  const openSettings = (command) => runMenuCommand(app, command, settingsShown(app));
  for (const theme of ["dark", "light"]) {
    await app.execute("localStorage.setItem('desktop.appearance', arguments[0]);", [theme]);
    await reload(app);
    await waitFor(app, "//nav[@aria-label='Sections']");
    const client = await connect(`shot-${theme}`);
    const waiting = client.callTool({ name: "whoami", arguments: {} });
    const third = await connect(theme === "dark" ? "claude-code" : "codex");
    const queued = third.callTool({ name: "whoami", arguments: {} });
    await app.until(async () => ((await dialogTitle()) ?? "").startsWith("Allow shot-"));
    await app.until(async () => await app.execute("return document.body.innerText.includes('more tool is waiting');"));
    await shoot(`ask-${theme}`);
    await click(app, `//*[@role='dialog']${button("Deny")}`);
    await app.until(async () => ["Allow Claude Code?", "Allow Codex?"].includes(await dialogTitle()));
    await click(app, `//*[@role='dialog']${button("Allow")}`);
    await Promise.all([waiting, queued]);
    await openSettings("settings");
    await waitFor(app, "//*[@role='dialog']//*[normalize-space(.)='Connected to this app' or normalize-space(.)='Installed · not connected' or normalize-space(.)='Not found on this computer']");
    await shoot(`ai-tools-${theme}`);
    await app.execute("document.querySelector('[role=tabpanel]').scrollTop = 10000;");
    await shoot(`ai-tools-allowed-${theme}`);
    await click(app, button("Computer use"));
    await waitFor(app, "//*[@role='dialog']//*[@role='switch']");
    await shoot(`computer-use-${theme}`);
    await click(app, `//*[@role='dialog']//*[@role='switch' and @aria-labelledby='cu-title']`);
    await waitFor(app, "//*[@role='alertdialog']");
    await shoot(`computer-use-confirm-${theme}`);
    await click(app, `//*[@role='alertdialog']${button("Cancel")}`);
  }
});
