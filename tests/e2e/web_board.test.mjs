// The board in the real program against the fake platform: each block of the overview loads,
// refreshes and fails on its own (a slow answer holds back only its block, a 502 is told at once
// in its block), the wait has Cancel, and a failure told on the decisions list floats at the
// bottom of the view instead of pushing the list down.
// With VISTREL_SCREENSHOTS set, the screens are kept as pictures in both themes, at 1280 x 820
// and at the 960 x 600 minimum.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { startDesktopSession } from "./desktop_session.mjs";
import { button, click, keepShots, viewTitle, waitFor } from "./page_ui.mjs";

const SHOTS = process.env.VISTREL_SCREENSHOTS;
const done = (state_data) => ({ is_terminal: true, state_data });
const badGateway = { reply: true, status: 502, json: { message: "Bad Gateway" } };

// What the fake platform answers; the runner groups wait while `holdGroups` is set.
const world = { holdGroups: true, sessionsDown: true, groupsDown: false, pipelinesDown: false };
const waiting = [];
const release = () => waiting.splice(0).forEach((go) => go());

const decisions = Array.from({ length: 14 }, (_, i) => ({
  envelope_uuid: `env-board-${i}`, actor_name: i % 2 ? "Bo Reis" : "Ana Lima", headline: `Approve the budget of team ${i + 1}`,
  kind: "approval", allowed_decisions: ["approve"], can_decide: true,
}));

let session;
let app;

before(async () => {
  session = await startDesktopSession({
    prepare: ({ platform }) => {
      platform.workflow("staff.get-active-pipelines", () => (world.pipelinesDown ? badGateway : done({
        pipelines: [{ uuid: "p1", title: "Release 4.2", status: "running", stage: "build" }], decisions,
      })));
      platform.workflow("data.agents.list-sessions", () => (world.sessionsDown ? badGateway : done({
        sessions: [{ uuid: "s1", title: "Nightly sync", agent_name: "Agent A", status: "running" }],
      })));
      platform.workflow("data.runner.list-groups", async () => {
        if (world.holdGroups) await new Promise((go) => waiting.push(go));
        return world.groupsDown ? badGateway : done({ groups: [{ uuid: "g1", name: "Linux pool", runner_count: 3, online_count: 2 }] });
      });
    },
  });
  ({ app } = session);
});

after(async () => {
  release();
  await session?.stop();
});

// Keeps the window at both sizes; `reveal` (a selector) is scrolled into sight first.
async function shots(name, reveal = null) {
  if (!SHOTS) return;
  for (const [width, height] of [[1280, 820], [960, 600]]) {
    await app.resize(width, height);
    if (reveal) await app.execute("document.querySelector(arguments[0])?.scrollIntoView({ block: 'nearest' });", [reveal]);
    await app.executeAsync("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));");
    await keepShots(app, SHOTS, `${name}-${width}`);
  }
}

// The visible text of the overview's block named `name`.
const block = (name) => app.execute(
  "return document.querySelector(`section[aria-label='${arguments[0]}']`)?.innerText ?? null;", [name]);
const untilBlock = (name, test) => app.until(async () => test((await block(name)) ?? ""));

test("a slow part holds back only its block, a failed one says so in its own, and the wait has Cancel", async () => {
  await app.until(async () => (await viewTitle(app)) === "Overview");
  await untilBlock("Decisions waiting", (text) => text.includes("Approve the budget of team 1"));
  await untilBlock("Active pipelines", (text) => text.includes("Release 4.2"));
  await untilBlock("Running sessions", (text) => text.includes("Couldn’t load the agent sessions just now."));
  const groups = await block("Runner groups");
  assert.ok(groups.includes("Loading…") && !groups.includes("No runner groups yet."), groups);
  // The executions answered, but the sessions never did: the block is not shown as empty.
  assert.ok(!(await block("Running sessions")).includes("No agent sessions are running."));
  await waitFor(app, button("Refreshing…"));
  await shots("board-loading", "section[aria-label='Runner groups']");

  await click(app, button("Cancel"));
  await waitFor(app, button("Refresh"));
  const cancelled = await block("Runner groups");
  assert.ok(!/Linux pool|No runner groups yet/.test(cancelled), cancelled);
  assert.ok(/Not loaded yet\. Refresh to load it\.|Loading…/.test(cancelled), cancelled);
  await shots("board-cancelled", "section[aria-label='Runner groups']");

  world.holdGroups = false;
  world.sessionsDown = false;
  release();
  await click(app, button("Refresh"));
  await untilBlock("Runner groups", (text) => text.includes("2 of 3 online"));
  await untilBlock("Running sessions", (text) => text.includes("Nightly sync") && !/couldn’t/i.test(text));
  await shots("board-loaded");
});

test("a block that fails keeps what it showed and offers Retry", async () => {
  world.groupsDown = true;
  await click(app, button("Refresh"));
  await untilBlock("Runner groups", (text) => text.includes("Couldn’t load the runner groups just now."));
  const groups = await block("Runner groups");
  assert.ok(groups.includes("Linux pool") && groups.includes("Retry"), groups);
  await shots("board-block-failed", "section[aria-label='Runner groups']");
  // The answers are held until Retry was clicked: the page's own tick, which refreshes the board
  // too, cannot clear the failure (and take Retry away) before the click.
  world.holdGroups = true;
  world.groupsDown = false;
  await click(app, "//section[@aria-label='Runner groups']" + button("Retry"));
  world.holdGroups = false;
  release();
  await untilBlock("Runner groups", (text) => !/couldn’t/i.test(text));
});

test("on the decisions list a failure floats at the bottom and moves nothing", async () => {
  await click(app, "//section[@aria-label='Decisions waiting']" + button("See all"));
  await app.until(async () => (await viewTitle(app)) === "Decisions");
  await waitFor(app, "//*[@role='option' and contains(., 'Approve the budget of team 1')]");
  const firstRowTop = () => app.execute("return document.querySelector('[role=option]').getBoundingClientRect().top;");
  const before = await firstRowTop();
  world.pipelinesDown = true;
  await click(app, button("Refresh"));
  await waitFor(app, "//*[@role='alert' and contains(., 'Couldn’t load the decisions waiting just now.')]");
  assert.equal(await firstRowTop(), before);
  // The note stays in sight at the bottom of the view while the list scrolls under it.
  const inSight = await app.execute(`const view = document.getElementById("view").getBoundingClientRect();
    const alert = document.querySelector("[role=alert]").getBoundingClientRect();
    return alert.bottom <= view.bottom + 1 && alert.top >= view.top;`);
  assert.equal(inSight, true);
  await shots("board-decisions-failed");
  world.pipelinesDown = false;
});
