// Decisions reach the person outside the window, end to end in the real program: a decision
// that appears on the (fake) platform raises the launcher badge, puts the decisions entry in
// the tray menu and sends a desktop notification, all through the session bus to a stand-in
// desktop (tests/e2e/tools/fake_desktop.cpp); clicking that notification opens the decision. A
// link handed to a second launch opens its section in the running window.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { after, before, test } from "node:test";

import { startDesktopSession } from "./desktop_session.mjs";
import { click, viewTitle, waitFor } from "./page_ui.mjs";

let session;
let app;
let desktop;
let notified;
const decisions = [];
const done = (state_data) => ({ is_terminal: true, state_data });

before(async () => {
  session = await startDesktopSession({
    prepare: ({ platform }) => {
      platform.workflow("staff.get-active-pipelines", () => done({ pipelines: [], decisions }));
    },
  });
  ({ app, desktop } = session);
  notified = desktop.notified;
});

after(async () => {
  await session?.stop();
});


test("a decision appearing on the platform raises the badge, sets the tray and notifies; the click opens it", async () => {
  // The tray host holds the program's item; nothing waits yet.
  const before = await app.until(async () => {
    const menu = await desktop.menu();
    return menu.length > 0 && menu;
  });
  assert.ok(!before.some((entry) => entry.includes("waiting")), JSON.stringify(before));
  decisions.push({
    envelope_uuid: "env-e2e-1", actor_name: "Ana Lima", headline: "Approve the release", kind: "approval",
    allowed_decisions: ["approve", "deny"], can_decide: true,
  });
  // The program's 15 s tick, sent at once.
  await app.invoke("test_emit", { event: "vistrel://tick", payload: null });

  await app.until(async () => (await desktop.badges()).at(-1) === 1)
    .catch(async (e) => {
      throw new Error(`badge counts: ${JSON.stringify(await desktop.badges())}`, { cause: e });
    });
  await app.until(async () => (await desktop.menu()).includes("1 decision waiting"))
    .catch(async (e) => {
      throw new Error(`tray menu: ${JSON.stringify(await desktop.menu())}`, { cause: e });
    });

  const shown = await app.until(async () => notified.find((n) => n.body === "Approve the release"));
  assert.equal(shown.summary, "Decision needed · Ana Lima");
  assert.equal(shown.app, "Merovant Vistrel");
  assert.equal(notified.length, 1);

  await app.until(async () => (await viewTitle(app)) === "Overview");
  await app.invoke("test_close_main_window");
  await app.until(async () => (await app.invoke("test_main_window_visible")) === false);
  desktop.click(shown.number);
  // The running instance queues the link before it tells the page (nothing drops it on the
  // way), so a late window only needs the one generous wait.
  await app.until(async () => (await viewTitle(app)) === "Decisions");
  await waitFor(app, "//article//h2[normalize-space(.)='Approve the release']");
  assert.equal(await app.execute("return document.querySelector('[role=option][aria-selected=true]')?.textContent;"),
    "Approve the releaseAna Lima");
  assert.equal(await app.invoke("test_main_window_visible"), true);

  // The same board again: the count is sent again, nothing new is told.
  const sent = (await desktop.badges()).length;
  await app.invoke("test_emit", { event: "vistrel://tick", payload: null });
  await app.until(async () => (await desktop.badges()).length > sent);
  assert.equal((await desktop.badges()).at(-1), 1);
  assert.equal(notified.length, 1);
});

test("a link given to a second launch opens its section in the running window", async () => {
  await click(app, "//nav//button[normalize-space(.)='Activity']");
  await app.until(async () => (await viewTitle(app)) === "Activity");
  const second = spawn(process.env.VISTREL_BINARY, ["merovant-vistrel://open/section/decisions"], { stdio: "ignore" });
  const code = await new Promise((resolve) => second.once("exit", resolve));
  assert.equal(code, 0);
  // The running instance queues the link before it tells the page (nothing drops it on the
  // way), so a late window only needs the one generous wait.
  await app.until(async () => (await viewTitle(app)) === "Decisions");
});
