// The window's keys and focus in the real program against the fake platform: an open dialog (the
// update sheet, the search palette) owns the keys, so no shortcut, arrow or F6 acts on what is
// under it; the focus ring shows after a key, not after a click; the item pane stays in the place
// it was opened in; the onboarding steps open their pages in the browser and check again.
// With VISTREL_SCREENSHOTS set, the screens are kept as pictures in both themes, at 1280 x 820
// and at the 960 x 600 minimum.
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { after, before, test } from "node:test";

import { startDesktopSession } from "./desktop_session.mjs";
import { button, click, keepShots, recordOpener, reload, runMenuCommand, viewTitle, waitFor, waitForText } from "./page_ui.mjs";

const opened = recordOpener("keys");
const SHOTS = process.env.VISTREL_SCREENSHOTS;

const KEY = { control: "\uE009", escape: "\uE00C", down: "\uE015", f6: "\uE036", tab: "\uE004" };
const done = (state_data) => ({ is_terminal: true, state_data });

let session;
let app;
let manifests;

before(async () => {
  // A newer version on offer, so that the page shows the update banner and its sheet.
  manifests = createServer((req, res) => {
    res.writeHead(200, { "content-type": "application/json" });
    // The package is never fetched: the sheet is closed before anything is installed.
    const pkg = { url: `http://127.0.0.1:${manifests.address().port}/package`, signature: "unused" };
    res.end(JSON.stringify({ version: "9.0.0", notes: "Faster and kinder", pub_date: "2026-12-14T08:00:00Z", platforms: { "linux-x86_64": pkg } }));
  });
  await new Promise((resolve) => manifests.listen(0, "127.0.0.1", resolve));
  process.env.VISTREL_TEST_UPDATER_ENDPOINT = `http://127.0.0.1:${manifests.address().port}/manifest.json`;
  session = await startDesktopSession({
    prepare: ({ platform }) => {
      platform.workflow("staff.get-active-pipelines", () => done({
        pipelines: [],
        decisions: [
          { envelope_uuid: "env-keys-1", actor_name: "Ana Lima", headline: "Approve the Q3 budget", kind: "approval", allowed_decisions: ["approve"], can_decide: true },
          { envelope_uuid: "env-keys-2", actor_name: "Bo Reis", headline: "Approve the Lisbon lease", kind: "approval", allowed_decisions: ["approve"], can_decide: true },
        ],
      }));
      platform.workflow("data.agents.list-sessions", () => done({
        sessions: [{ uuid: "s1", title: "Nightly sync", agent_name: "Agent A", status: "running" }],
      }));
    },
  });
  ({ app } = session);
});

after(async () => {
  await session?.stop();
  manifests?.close();
});

async function keys(...values) {
  const down = values.map((value) => ({ type: "keyDown", value }));
  const up = values.toReversed().map((value) => ({ type: "keyUp", value }));
  await app.request("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions: [...down, ...up] }] });
}

async function shots(name) {
  if (!SHOTS) return;
  for (const [width, height] of [[1280, 820], [960, 600]]) {
    await app.resize(width, height);
    await app.executeAsync("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));");
    await keepShots(app, SHOTS, `${name}-${width}`);
  }
}

// What has the focus, and whether it wears the ring (the outline; the selected sidebar entry's
// bar is a shadow, drawn with or without the focus).
const focused = () =>
  app.execute(`const el = document.activeElement;
    const s = getComputedStyle(el);
    return { name: el.getAttribute("aria-label") || el.textContent.trim().slice(0, 40), tag: el.tagName,
      row: el.dataset.listRow !== undefined, detail: el.closest(".split-detail") !== null,
      sidebar: el.closest("nav.sidebar") !== null, dialog: el.closest("[role=dialog]") !== null,
      ring: s.outlineStyle !== "none" && parseFloat(s.outlineWidth) > 0 };`);

const sidebar = (name) => "//nav[@aria-label='Sections']" + button(name);
const row = (text) => `//*[@role='option' and contains(., ${JSON.stringify(text)})]`;
const pane = () => app.execute("return document.querySelector('.split-detail')?.innerText ?? null;");
const dialogOpen = () => app.execute("return document.querySelector('[role=dialog]') !== null;");

async function openDecision(headline) {
  await click(app, sidebar("Decisions"));
  await app.until(async () => (await viewTitle(app)) === "Decisions");
  await click(app, row(headline));
  await waitFor(app, "//*[contains(@class,'split-detail')]//button[@aria-label='Close']");
}

// Escape closes the dialog; the keys pressed before it were handled before it, so once the
// dialog is gone whatever they did under it shows.
async function closeWithEscape() {
  await keys(KEY.escape);
  await app.until(async () => !(await dialogOpen()));
}

test("with the update sheet open, Control+J, Control+1…9, the arrows and F6 change nothing under it", async () => {
  await app.until(async () => (await viewTitle(app)) === "Overview");
  await openDecision("Approve the Q3 budget");
  await click(app, button("Install and restart"));
  await waitFor(app, "//*[@role='dialog']//h2[normalize-space(.)='Update to 9.0.0']");
  await shots("update-sheet");
  assert.equal((await focused()).dialog, true);
  await keys(KEY.control, "j");
  await keys(KEY.control, "3");
  await keys(KEY.control, "1");
  await keys(KEY.down);
  await keys(KEY.f6);
  const inside = await focused();
  assert.equal(inside.dialog, true, JSON.stringify(inside));
  // Tab stays in the sheet too.
  for (let i = 0; i < 4; i += 1) await keys(KEY.tab);
  assert.equal((await focused()).dialog, true);
  await closeWithEscape();
  assert.equal(await viewTitle(app), "Decisions");
  const shown = await pane();
  assert.match(shown ?? "", /Approve the Q3 budget/);
  assert.ok(!shown.includes("Coding holds your coding sessions"), shown);
  assert.equal(await app.execute("return document.querySelector('[role=option][aria-selected=true]')?.innerText.includes('Q3 budget');"), true);
  // Closed by a key, the sheet hands the focus back with its ring.
  const back = await focused();
  assert.equal(back.ring, true, JSON.stringify(back));
});

test("with search open, Control+3 leaves the view where it is and the search open", async () => {
  await openDecision("Approve the Q3 budget");
  await keys(KEY.control, "k");
  await waitFor(app, "//input[@role='combobox' and @aria-label='Search']");
  await keys(KEY.control, "3");
  await keys(KEY.control, "j");
  assert.equal(await dialogOpen(), true);
  await shots("search-open");
  await closeWithEscape();
  assert.equal(await viewTitle(app), "Decisions");
  assert.ok(!(await pane()).includes("Coding holds your coding sessions"));
});

test("a click leaves no ring on a row, a sidebar entry, Refresh or the view after Customize › Save; F6 then shows it", async () => {
  await click(app, sidebar("Decisions"));
  await app.until(async () => (await viewTitle(app)) === "Decisions");
  await click(app, row("Approve the Lisbon lease"));
  await waitFor(app, "//*[contains(@class,'split-detail')]//*[contains(., 'Approve the Lisbon lease')]");
  const clickedRow = await focused();
  assert.equal(clickedRow.row, true, JSON.stringify(clickedRow));
  assert.equal(clickedRow.ring, false);
  await shots("clicked-row");
  await click(app, sidebar("Overview"));
  await app.until(async () => (await viewTitle(app)) === "Overview");
  const entry = await focused();
  assert.equal(entry.ring, false, JSON.stringify(entry));
  await click(app, button("Refresh"));
  assert.equal((await focused()).ring, false);
  await runMenuCommand(app, "customize-sidebar", dialogOpen);
  await click(app, button("Save"));
  await app.until(async () => !(await dialogOpen()));
  const view = await focused();
  assert.equal(view.ring, false, JSON.stringify(view));
  await shots("after-customize");
  await keys(KEY.f6);
  const region = await focused();
  assert.equal(region.sidebar, true, JSON.stringify(region));
  assert.equal(region.ring, true);
  await shots("f6-ring");
});

test("Chat in the sidebar closes the decision's and the session's pane; the conversation list stays", async () => {
  for (const [place, item] of [["Decisions", "Approve the Q3 budget"], ["Activity", "Nightly sync"]]) {
    await click(app, sidebar(place));
    await app.until(async () => (await viewTitle(app)) === place);
    await click(app, row(item));
    await waitFor(app, "//*[contains(@class,'split-detail')]");
    await click(app, sidebar("Chat"));
    await app.until(async () => (await viewTitle(app)) === "New chat");
    assert.equal(await pane(), null, `${place}: the pane stayed open`);
  }
  await app.resize(1280, 820);
  await app.until(async () => await app.execute("return document.querySelector('.split-list')?.getBoundingClientRect().width > 0;"));
  await shots("chat-after-move");
});

test("the onboarding steps open their pages in the browser and check again", async () => {
  const platform = session.platform;
  const identity = platform.identity;
  const before = opened().length;
  platform.identity = { ...identity, organization: { uuid: "", name: "" } };
  await reload(app);
  await waitForText(app, "Your account has no workspace yet.");
  await shots("onboarding-workspace");
  await click(app, button("Create a workspace in Merovant"));
  await waitForText(app, "Opened Merovant in your browser.");
  await app.until(async () => opened().length === before + 1);
  // The workspace is made; the subscription is not.
  platform.identity = identity;
  platform.subscriptionStatus = "canceled";
  await click(app, button("Check again"));
  await waitForText(app, "Your workspace has no active subscription yet.");
  await shots("onboarding-subscribe");
  await click(app, button("Subscribe in Merovant"));
  await app.until(async () => opened().length === before + 2);
  assert.deepEqual(opened().slice(before), [`${platform.origin}/web`, `${platform.origin}/web/billing`]);
  assert.ok(await app.execute("return [...document.querySelectorAll('button')].some((b) => b.textContent === 'Open Vistrel without a subscription');"));
  platform.subscriptionStatus = "active";
  await click(app, button("Check again"));
  await waitFor(app, "//nav[@aria-label='Sections']");
});
