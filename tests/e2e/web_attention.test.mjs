// What needs the person reaches them, end to end in the real program: an item the (fake)
// platform's Home surface pushes through its stream shows on Overview, raises the launcher
// badge, enters the tray menu and is told as a desktop notification; clicking the notification
// opens the item, which hands it to a new ZAN conversation that sends it and shows the answer.
// A list that cannot be read is told on Overview with what to do, and Retry reads it again.
// With VISTREL_SCREENSHOTS set, the screens are kept as pictures at 800 x 600 in both themes.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { startDesktopSession } from "./desktop_session.mjs";
import { button, click, keepShots, runMenuCommand, viewTitle, waitFor, waitForText } from "./page_ui.mjs";

const SHOTS = process.env.VISTREL_SCREENSHOTS;

let platform;
let zan;
let surface;
let session;
let app;
let desktop;

const ITEM = {
  id: "runs:nightly-sync", severity: "critical", text: "Nightly sync failed 3 times", detail: "Last failure 02:00 UTC",
  label: "Runs", count: 3, action: { kind: "ask", text: "Why does the nightly sync fail?" },
};

before(async () => {
  session = await startDesktopSession({
    fakes: "src/test/fakeZan.ts",
    prepare: ({ platform: fake, fakes: { FakeZan, FakeSurface } }) => {
      platform = fake;
      zan = new FakeZan(platform);
      zan.addLong("c-long", 40, "Release checklist");
      zan.add({ conversation_uuid: "c-short", title: "Runner capacity" }, [
        zan.message("user", "Do we have enough runners for Friday?"),
        zan.message("assistant", "Two groups are **online**; one is at 90% capacity.", {
          metadata: {
            pending_action: { workflow_type: "runner.group.scale", input: { group: "eu-1", runners: 4 }, title: "Scale eu-1 to 4 runners" },
            suggestions: ["Show the queue", "Who uses eu-1?"],
          },
        }),
      ]);
      surface = new FakeSurface(platform);
      surface.items = [{ id: "connections:gh", severity: "info", text: "A GitHub connection expires in 9 days", label: "Connections" }];
    },
  });
  ({ app, desktop } = session);
});

after(async () => {
  await session?.stop();
});


async function shot(name, { narrow = false } = {}) {
  if (SHOTS) await keepShots(app, SHOTS, name, { narrow });
}

test("an item pushed by the Home surface shows on Overview, raises the badge and the tray, and its notification opens it", async () => {
  if (SHOTS) await app.resize(800, 600);
  await app.until(async () => (await viewTitle(app)) === "Overview");
  await waitForText(app, "A GitHub connection expires in 9 days");
  await waitForText(app, "Nothing needs you right now.");
  // Info items are counted nowhere.
  const before = (await desktop.badges()).at(-1) ?? 0;
  assert.equal(before, 0);

  surface.items = [...surface.items, ITEM];
  surface.rev += 1;
  surface.push({ type: "surface.attention", seq: surface.rev, attention_rev: surface.rev });

  await waitForText(app, ITEM.text);
  await app.until(async () => (await desktop.badges()).at(-1) === 1)
    .catch(async (e) => assert.fail(`badge counts: ${JSON.stringify(await desktop.badges())} (${e.message})`));
  await app.until(async () => (await desktop.menu()).includes(ITEM.text))
    .catch(async (e) => assert.fail(`tray menu: ${JSON.stringify(await desktop.menu())} (${e.message})`));
  const shown = await app.until(async () => desktop.notified.find((n) => n.body === ITEM.text));
  assert.equal(shown.summary, "Needs you now");
  await shot("overview-needs-you");
  await shot("overview-needs-you", { narrow: true });
  // The row's snooze choices read one way.
  await click(app, "(//button[@aria-label='Snooze or dismiss' or normalize-space(.)='Snooze or dismiss'])[last()]");
  await waitFor(app, "//*[@role='menuitem' and normalize-space(.)='For 1 hour']");
  await waitFor(app, "//*[@role='menuitem' and normalize-space(.)='Until tomorrow']");
  await shot("needs-you-snooze");
  await app.execute("document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));");
  await app.until(async () => app.execute("return document.querySelector('[role=menu]') === null;"));

  await app.invoke("test_close_main_window");
  await app.until(async () => (await app.invoke("test_main_window_visible")) === false);
  desktop.click(shown.number);
  // The item asks ZAN: a new conversation opens, sends what the item is, and shows the answer.
  await app.until(async () => (await viewTitle(app)) === ITEM.text);
  assert.equal(await app.invoke("test_main_window_visible"), true);
  await waitForText(app, "Echo: Nightly sync failed 3 times");
  const sent = zan.sends.at(-1);
  assert.match(sent.user_message, /^Nightly sync failed 3 times\n\nWhy does the nightly sync fail\?\n\nWhat I see:\n- Severity: critical\n/);
  assert.match(sent.user_message, /- Needs-you item: runs:nightly-sync/);
  await shot("chat-handoff");
});

test("a conversation with a card, then a new chat, then the Needs-you settings", async () => {
  await click(app, "//nav[@aria-label='Sections']//button[normalize-space(.)='Chat']");
  // In a narrow window the list shows on request.
  const list = await app.execute("return !!document.evaluate(\"//button[contains(., 'All chats')]\", document, null, 9, null).singleNodeValue?.offsetParent;");
  if (list) await click(app, button("‹ All chats"));
  await click(app, "//*[@role='option'][.//*[normalize-space(.)='Runner capacity']]");
  await app.until(async () => (await viewTitle(app)) === "Runner capacity");
  await waitForText(app, "Scale eu-1 to 4 runners");
  await waitForText(app, "\"runners\": 4");
  await shot("chat-card");
  await shot("chat-card", { narrow: true });
  await click(app, button("Yes"));
  // The answer is markdown: the workflow shows as code.
  await waitForText(app, "Echo: Yes — approved. Run runner.group.scale with these exact parameters:");
  assert.equal(zan.sends.at(-1).user_message,
    "Yes — approved. Run `runner.group.scale` with these exact parameters: {\"group\":\"eu-1\",\"runners\":4} now (confirm=true).");

  await runMenuCommand(app, "new-chat", async () => (await viewTitle(app)) === "New chat");
  await shot("chat-new");

  await app.invoke("test_emit", { event: "menu://command", payload: "settings" });
  await click(app, button("Notifications"));
  await waitForText(app, "Needs you watches this organization");
  // Quiet hours start at 22:00 until 08:00 and are kept on this computer.
  await click(app, "//label[.//text()[normalize-space(.)='Quiet hours']]//input");
  await waitFor(app, "//input[@type='time' and @value='22:00']");
  await waitFor(app, "//input[@type='time' and @value='08:00']");
  assert.deepEqual(JSON.parse(await app.execute("return localStorage.getItem('vistrel.attention.prefs');")),
    { enabled: true, banners: true, quietStart: "22:00", quietEnd: "08:00" });
  await shot("settings-notifications");
});

test("a list that cannot be read says what to do on Overview, and Retry reads it again", async () => {
  await click(app, "//*[@role='dialog']//button[@aria-label='Close']");
  await click(app, "//nav[@aria-label='Sections']//button[normalize-space(.)='Overview']");
  await app.until(async () => (await viewTitle(app)) === "Overview");
  const changed = () => {
    surface.rev += 1;
    surface.push({ type: "surface.attention", seq: surface.rev, attention_rev: surface.rev });
  };
  // Nothing is held, then every read of the list fails on the platform's side.
  surface.items = [];
  changed();
  await waitForText(app, "Nothing needs you right now.");
  const read = platform.workflows.get("data.zan.attention");
  platform.workflow("data.zan.attention", () => ({ reply: true, status: 502, json: { message: "upstream connect error" } }));
  changed();
  await waitForText(app, "Could not read what needs you: Merovant had a problem on its side. Retry in a few minutes.");
  if (SHOTS) {
    for (const [width, height] of [[1280, 820], [960, 600]]) {
      await app.resize(width, height);
      await shot(`overview-needs-you-failed-${width}`);
    }
  }
  platform.workflow("data.zan.attention", read);
  surface.items = [ITEM];
  // The panel's own Retry (the update banner may show one too).
  await click(app, `//section[@aria-labelledby='needs-you-title']${button("Retry")}`);
  await waitForText(app, ITEM.text);
  assert.equal(await app.execute("return document.body.innerText.includes('Could not read what needs you');"), false);
});
