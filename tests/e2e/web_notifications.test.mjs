// Decisions reach the person outside the window, end to end in the real program: a decision
// that appears on the (fake) platform raises the badge count, sets the tray's decisions entry
// and sends a desktop notification through the session bus; clicking that notification opens
// the decision. A link handed to a second launch opens its section in the running window.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { after, before, test } from "node:test";

import { loadFakePlatform, TEST_PLATFORM_ORIGIN, TEST_PLATFORM_PORT } from "./fake_platform.mjs";
import { startKeyring } from "./keyring.mjs";
import { click, waitFor } from "./page_ui.mjs";
import { startApp } from "./webdriver.mjs";

process.env.VISTREL_TEST_HTTP_SCOPE = `${TEST_PLATFORM_ORIGIN}/*`;

let keyring;
let platform;
let app;
let server;
const notified = [];
const decisions = [];
const done = (state_data) => ({ is_terminal: true, state_data });

// The desktop's notification server: records each Notify; "click N" clicks notification N.
async function startNotificationServer() {
  const binary = process.env.VISTREL_FAKE_NOTIFICATIONS;
  if (!binary) throw new Error("VISTREL_FAKE_NOTIFICATIONS is not set (ctest sets it)");
  const child = spawn(binary, [], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = createInterface({ input: child.stdout });
  await new Promise((resolve, reject) => {
    child.once("exit", (code) => reject(new Error(`the notification server ended (${code})`)));
    lines.on("line", (line) => (line === "ready" ? resolve() : notified.push(JSON.parse(line))));
  });
  return { click: (n) => child.stdin.write(`click ${n}\n`), stop: () => child.stdin.end() };
}

before(async () => {
  keyring = await startKeyring();
  server = await startNotificationServer();
  const { FakePlatform, fakeJwt } = await loadFakePlatform();
  // A person signed in before: the keyring holds the session record.
  const record = JSON.stringify({
    accessToken: fakeJwt({ sub: "u1", exp: Math.floor(Date.now() / 1000) + 3600 }),
    refreshToken: "refresh-e2e",
    expiresAt: Date.now() + 3_600_000,
  });
  execFileSync("secret-tool", ["store", "--label=session", "service", "com.merovant.vistrel", "username", "cognito.session"],
    { input: record });
  platform = new FakePlatform();
  platform.workflow("staff.get-active-pipelines", () => done({ pipelines: [], decisions }));
  for (const w of ["data.agents.list-sessions", "data.runner.list-groups", "data.runner.list-executions",
    "identity.membership.query-by-user", "identity.user.whoami"]) platform.workflow(w, () => done({}));
  await platform.start(TEST_PLATFORM_PORT);
  app = await startApp();
  await waitFor(app, "//nav[@aria-label='Sections']", { timeoutMs: 20000 });
});

after(async () => {
  await app?.stop();
  await platform?.stop();
  server?.stop();
  keyring?.stop();
});

// Records, in the page, the badge and tray commands it sends and how the program answered them.
async function watchBadgeAndTray() {
  await app.execute(`
    const bridge = window.__VISTREL__;
    const send = bridge.invoke.bind(bridge);
    window.__e2eBadge = [];
    bridge.invoke = (cmd, args, options) => {
      const answer = send(cmd, args, options);
      if (cmd === "set_attention_count" || cmd === "set_tray_items") {
        const entry = { cmd, args: JSON.parse(JSON.stringify(args)), outcome: "pending" };
        window.__e2eBadge.push(entry);
        answer.then(() => (entry.outcome = "ok"), (e) => (entry.outcome = "refused: " + e));
      }
      return answer;
    };`);
}

const badgeCalls = () => app.execute("return window.__e2eBadge;");
const viewTitle = () => app.execute("return document.getElementById('view-title')?.textContent ?? null;");

test("a decision appearing on the platform raises the badge, sets the tray and notifies; the click opens it", async () => {
  await watchBadgeAndTray();
  decisions.push({
    envelope_uuid: "env-e2e-1", actor_name: "Ana Lima", headline: "Approve the release", kind: "approval",
    allowed_decisions: ["approve", "deny"], can_decide: true,
  });
  // The program's 15 s tick, sent at once.
  await app.invoke("test_emit", { event: "vistrel://tick", payload: null });

  const calls = await app.until(async () => {
    const c = await badgeCalls();
    const count = c.find((x) => x.cmd === "set_attention_count" && x.args.count === 1 && x.outcome === "ok");
    const tray = c.find((x) => x.cmd === "set_tray_items" && x.args.decisions === 1 && x.outcome === "ok");
    return count && tray && c;
  }, { timeoutMs: 20000 });
  assert.deepEqual(calls.find((x) => x.cmd === "set_tray_items" && x.args.decisions === 1).args, { items: [], decisions: 1 });

  const shown = await app.until(async () => notified.find((n) => n.body === "Approve the release"), { timeoutMs: 20000 });
  assert.equal(shown.summary, "Decision needed · Ana Lima");
  assert.equal(shown.app, "Merovant Vistrel");
  assert.equal(notified.length, 1);

  assert.equal(await viewTitle(), "Overview");
  await app.invoke("test_close_main_window");
  await app.until(async () => (await app.invoke("test_main_window_visible")) === false);
  server.click(shown.number);
  await app.until(async () => (await viewTitle()) === "Decisions", { timeoutMs: 15000 });
  await waitFor(app, "//article//h2[normalize-space(.)='Approve the release']");
  assert.equal(await app.execute("return document.querySelector('[role=option][aria-selected=true]')?.textContent;"),
    "Approve the releaseAna Lima");
  assert.equal(await app.invoke("test_main_window_visible"), true);

  // The same board again: nothing new to tell.
  await app.invoke("test_emit", { event: "vistrel://tick", payload: null });
  await app.until(async () => (await badgeCalls()).filter((x) => x.cmd === "set_attention_count").length >= 2, { timeoutMs: 20000 });
  assert.equal(notified.length, 1);
});

test("a link given to a second launch opens its section in the running window", async () => {
  await click(app, "//nav//button[normalize-space(.)='Activity']");
  await app.until(async () => (await viewTitle()) === "Activity");
  const second = spawn(process.env.VISTREL_BINARY, ["merovant-vistrel://open/section/decisions"], { stdio: "ignore" });
  const code = await new Promise((resolve) => second.once("exit", resolve));
  assert.equal(code, 0);
  await app.until(async () => (await viewTitle()) === "Decisions", { timeoutMs: 15000 });
});
