// The window's shell in the real program against the fake platform: search opened with
// Control+K opens a decision; a place without a screen here, added through the customize
// dialog, opens its page of the web application through the desktop's opener (a recording
// stand-in for xdg-open); the agents' pane goes when the window moves to another mode; the focus
// shows its ring wherever F6 and Escape put it; Control+J starts no program; each place is called
// by one name.
// With VISTREL_SCREENSHOTS set, the screens are kept as pictures in both themes, at 1280 x 820
// and at the 960 x 600 minimum.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { startDesktopSession } from "./desktop_session.mjs";
import { button, click, keepShots, recordOpener, runMenuCommand, typeInto, viewTitle, waitFor, waitForText } from "./page_ui.mjs";

const opened = recordOpener("shell");
const SHOTS = process.env.VISTREL_SCREENSHOTS;

const KEY = { control: "\uE009", enter: "\uE007", down: "\uE015", escape: "\uE00C", f6: "\uE036" };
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
    await app.resize(width, height);
    await app.executeAsync("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));");
    await keepShots(app, SHOTS, `${name}-${width}`);
  }
}

test("Control+K opens search; typing, arrow down and Enter open a decision; the search is remembered", async () => {
  await app.until(async () => (await viewTitle(app)) === "Overview");
  await waitForText(app, "Approve the Q3 budget");
  await keys(KEY.control, "k");
  await typeInto(app, "//input[@role='combobox' and @aria-label='Search']", "budget");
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

// What has the focus, and whether it wears the ring (the outline; the selected sidebar entry's
// bar is a shadow, drawn with or without the focus).
const focused = () =>
  app.execute(`const el = document.activeElement;
    const s = getComputedStyle(el);
    return { name: el.getAttribute("aria-label") || el.textContent.trim().slice(0, 40), row: el.dataset.listRow !== undefined,
      detail: el.closest(".split-detail") !== null, sidebar: el.closest("nav.sidebar") !== null,
      ring: s.outlineStyle !== "none" && parseFloat(s.outlineWidth) > 0 };`);

test("F6 shows the ring on each region's stop, and Escape gives the focus back to the row with its ring", async () => {
  await click(app, "//nav[@aria-label='Sections']" + button("Decisions"));
  await click(app, "//*[@role='option' and contains(., 'Approve the Q3 budget')]");
  await waitFor(app, "//*[contains(@class,'split-detail')]//button[@aria-label='Close']");
  // The clicked row has the focus without the ring; F6 brings the ring.
  assert.deepEqual(await focused().then((f) => [f.row, f.ring]), [true, false]);
  const seen = [];
  // From the clicked row: the item's pane, the sidebar, the list, and the pane again.
  for (let i = 0; i < 4; i += 1) {
    await keys(KEY.f6);
    seen.push(await focused());
  }
  assert.deepEqual(seen.map((f) => [f.sidebar, f.row, f.detail, f.ring]), [
    [false, false, true, true],
    [true, false, false, true],
    [false, true, false, true],
    [false, false, true, true],
  ]);
  await shots("focus-detail");
  await keys(KEY.escape);
  await app.until(async () => await app.execute("return document.querySelector('.split-detail') === null;"));
  const back = await focused();
  assert.equal(back.row, true, JSON.stringify(back));
  assert.match(back.name, /Approve the Q3 budget/);
  assert.equal(back.ring, true);
  await shots("focus-row");
});

test("Control+J shows where Coding lives and starts no program; its button opens it", async () => {
  const before = opened().length;
  await keys(KEY.control, "j");
  await waitForText(app, "Coding holds your coding sessions and their repositories.");
  await shots("coding-note");
  await click(app, "//*[contains(@class,'split-detail')]" + button("Open Coding in Merovant"));
  await app.until(async () => opened().length > before);
  // The opener runs in order: a program that Control+J had started would be listed first.
  assert.deepEqual(opened().slice(before), [`${session.platform.origin}/web/coding`]);
  await keys(KEY.control, "j");
  await app.until(async () => await app.execute("return !document.body.innerText.includes('Coding holds your coding sessions');"));
});

test("each place in the sidebar opens a view with the same title (the chat: the conversation's)", async () => {
  const names = await app.execute(
    "return [...document.querySelectorAll('nav.sidebar .nav-item .nav-label')].map((l) => l.textContent).filter((n) => n !== 'Customize sidebar…' && n !== 'Add an app chat…');",
  );
  assert.ok(names.includes("This computer") && names.includes("Agents"), names.join(", "));
  for (const name of names) {
    await click(app, "//nav[@aria-label='Sections']" + button(name));
    await waitFor(app, `//nav[@aria-label='Sections']//button[@aria-current='page' and normalize-space(.)=${JSON.stringify(name)}]`);
    const expected = name === "Chat" ? "New chat" : name;
    await app.until(async () => (await viewTitle(app)) === expected).catch(async (e) => {
      throw new Error(`${name} opened a view titled ${JSON.stringify(await viewTitle(app))}`, { cause: e });
    });
  }
  await click(app, "//nav[@aria-label='Sections']" + button("Agents"));
  await waitFor(app, "//h2[normalize-space(.)='Coding tools']");
  await shots("agents-coding-tools");
});
