// The window's shell in the real program against the fake platform: search opened with
// Control+K opens a decision; a place without a screen here, added through the customize
// dialog, opens its page of the web application through the desktop's opener (a recording
// stand-in for xdg-open); the agents' pane goes when the window moves to another mode.
// With VISTREL_SCREENSHOTS set, the screens are kept as pictures in both themes, at 1280 x 820
// and at the 960 x 600 minimum.
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";

import { startDesktopSession } from "./desktop_session.mjs";
import { button, click, keepShots, runMenuCommand, viewTitle, waitFor, waitForText } from "./page_ui.mjs";

const room = mkdtempSync(path.join(tmpdir(), "vistrel-e2e-shell-"));
const openerLog = path.join(room, "opened");
const bin = path.join(room, "bin");
mkdirSync(bin);
writeFileSync(path.join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${openerLog}'\n`);
chmodSync(path.join(bin, "xdg-open"), 0o755);
process.env.PATH = `${bin}:${process.env.PATH}`;
const opened = () => (existsSync(openerLog) ? readFileSync(openerLog, "utf8").split("\n").filter(Boolean) : []);
const SHOTS = process.env.VISTREL_SCREENSHOTS;

const KEY = { control: "\uE009", enter: "\uE007", down: "\uE015", escape: "\uE00C" };
const done = (state_data) => ({ is_terminal: true, state_data });

let session;
let app;

before(async () => {
  session = await startDesktopSession({
    prepare: ({ platform }) => {
      platform.workflow("staff.get-active-pipelines", () => done({
        pipelines: [],
        decisions: [
          { envelope_uuid: "env-shell-1", actor_name: "Ana Lima", headline: "Approve the Q3 budget", kind: "approval", allowed_decisions: ["approve"], can_decide: true },
          { envelope_uuid: "env-shell-2", actor_name: "Bo Reis", headline: "Approve the budget for the Lisbon office", kind: "approval", allowed_decisions: ["approve"], can_decide: true },
        ],
      }));
    },
  });
  ({ app } = session);
});

after(async () => {
  await session?.stop();
});

async function keys(...values) {
  const down = values.map((value) => ({ type: "keyDown", value }));
  const up = values.toReversed().map((value) => ({ type: "keyUp", value }));
  await app.request("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions: [...down, ...up] }] });
}

async function shots(name) {
  if (!SHOTS) return;
  for (const [width, height] of [[1280, 820], [960, 600]]) {
    await app.request("POST", "/window/rect", { width, height });
    await app.executeAsync("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));");
    await keepShots(app, SHOTS, `${name}-${width}`);
  }
}

test("Control+K opens search; typing, arrow down and Enter open a decision; the search is remembered", async () => {
  await app.until(async () => (await viewTitle(app)) === "Overview", { timeoutMs: 20000 });
  await waitForText(app, "Approve the Q3 budget", { timeoutMs: 20000 });
  await keys(KEY.control, "k");
  const field = await waitFor(app, "//input[@role='combobox' and @aria-label='Search']");
  await app.request("POST", `/element/${field}/value`, { text: "budget" });
  await waitFor(app, "//*[@role='option' and @aria-selected='true' and contains(., 'Approve the Q3 budget')]");
  await shots("search");
  await keys(KEY.down);
  await waitFor(app, "//*[@role='option' and @aria-selected='true' and contains(., 'Lisbon office')]");
  await keys(KEY.enter);
  await app.until(async () => (await viewTitle(app)) === "Decisions");
  await waitFor(app, "//*[contains(@class,'split-detail')]//*[contains(., 'Approve the budget for the Lisbon office')]");
  assert.equal(await app.execute("return document.querySelector('[role=dialog]');"), null);
  assert.deepEqual(JSON.parse(await app.execute("return localStorage.getItem('search.recent');")), ["budget"]);
  // Escape closes it again, and the recent search is offered while nothing is typed.
  await keys(KEY.control, "k");
  await waitFor(app, button("budget"));
  await keys(KEY.escape);
  await app.until(async () => await app.execute("return document.querySelector('[role=dialog]') === null;"));
});

test("the vault, added through the customize dialog, opens its page of the web application", async () => {
  await runMenuCommand(app, "customize-sidebar", async () => await app.execute("return document.querySelector('[role=dialog]') !== null;"));
  await click(app, "//input[@type='checkbox' and @aria-label='Show Vault']");
  await shots("customize");
  await click(app, button("Save"));
  await click(app, "//nav[@aria-label='Sections']" + button("Vault"));
  await app.until(async () => (await viewTitle(app)) === "Vault");
  await waitForText(app, "Vault keeps the secrets and keys your workflows and agents use.");
  await shots("vault");
  await click(app, button("Open Vault in Merovant"));
  await waitForText(app, "Opened Vault in Merovant in your browser.");
  await app.until(async () => opened().length === 1);
  assert.deepEqual(opened(), [`${session.platform.origin}/web/vault`]);
  const text = await app.execute("return document.body.innerText;");
  assert.ok(!/build/i.test(text), text);
});

test("the agents' pane goes when the window moves to the runners", async () => {
  await runMenuCommand(app, "new-coding-session", async () => await app.execute("return document.querySelector('.split-detail') !== null;"));
  await shots("agents");
  await runMenuCommand(app, "go-runners", async () => (await viewTitle(app)) === "This computer");
  await waitFor(app, "//h1[@id='view-title']");
  assert.equal(await app.execute("return document.querySelector('.split-detail');"), null);
  await shots("runners");
});
