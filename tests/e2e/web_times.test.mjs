// Times and raw values as a person reads them in the real program, against the fake platform: a
// decision's choices without labels read as words and its text as markdown, a board that fails
// after it loaded says as of when, an answer keeps its model and tokens on hover, every moment
// reads as the medium date with the 24-hour time, and an app chat heads each day with its date.
// With VISTREL_SCREENSHOTS set, the screens are kept as pictures in both themes at 960 x 600.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { after, before, test } from "node:test";

import { finalizeEvent, GENERAL, now, startChatWorld } from "./chat_world.mjs";
import { startDesktopSession } from "./desktop_session.mjs";
import { button, click, keepShots, textOf, viewTitle, typeInto, waitFor, waitForText, withText } from "./page_ui.mjs";

const SHOTS = process.env.VISTREL_SCREENSHOTS;
const done = (state_data) => ({ is_terminal: true, state_data });
const badGateway = { reply: true, status: 502, json: { message: "Bad Gateway" } };
const ago = (minutes) => new Date(Date.now() - minutes * 60_000).toISOString();
// "Dec 15, 2026, 09:58": the moment of something, in English.
const MOMENT = /[A-Z][a-z]{2} \d{1,2}, \d{4}, \d\d:\d\d/;

const world = { pipelinesDown: false };
const decision = {
  envelope_uuid: "env-founder-1", actor_name: "Ana Lima", headline: "Choose the cloud budget for Q1",
  kind: "founder_review", allowed_decisions: ["option_a", "option_b"], can_decide: true, created_at: ago(3),
  detail: "Raise the **cloud budget** by 20 %.\n\n- eu-west first\n- then us-east",
};
const answer = {
  message_uuid: "m-2", role: "assistant", created_at: ago(4),
  content: "The **cloud budget** holds until March:\n\n- eu-west: 62 %\n- us-east: 48 %",
  metadata: { model: "zan-large", token_usage: { input_tokens: 1000, output_tokens: 234 } },
};

async function shots(app, name) {
  if (!SHOTS) return;
  await app.resize(960, 600);
  await app.executeAsync("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));");
  await keepShots(app, SHOTS, name);
  // The whole display too, as the person sees the window.
  execFileSync("import", ["-window", "root", `${SHOTS}/${name}-root.png`]);
  // Back to a roomy window, where the sidebar shows its names for the next steps.
  await app.resize(1280, 820);
}

let session;
let app;
before(async () => {
  session = await startDesktopSession({
    prepare: ({ platform }) => {
      platform.workflow("staff.get-active-pipelines", () => (world.pipelinesDown ? badGateway : done({
        pipelines: [{ uuid: "p1", title: "Release 4.2", status: "running", stage: "build" }], decisions: [decision],
      })));
      platform.workflow("data.agents.list-sessions", () => done({
        sessions: [{ uuid: "s1", title: "Nightly sync", agent_name: "Agent A", status: "running", started_at: ago(12) }],
      }));
      platform.workflow("data.chat.conversations.list", () => done({
        conversations: [
          { conversation_uuid: "c-1", title: "Cloud budget", updated_at: ago(4), is_owner: true, message_count: 2 },
          { conversation_uuid: "c-2", title: "Hiring plan", updated_at: ago(60 * 24 * 3), is_owner: true, message_count: 4 },
        ],
      }));
      platform.workflow("data.chat.conversations.get", () => done({
        conversation: { conversation_uuid: "c-1", title: "Cloud budget", updated_at: ago(4), is_owner: true, message_count: 2 },
      }));
      platform.workflow("data.chat.messages.list", () => done({
        messages: [{ message_uuid: "m-1", role: "user", content: "Does the cloud budget hold?", created_at: ago(5) }, answer],
      }));
    },
  });
  ({ app } = session);
});
after(async () => {
  await session?.stop();
});

test("a decision reads as words; when the board fails after loading it says as of when", async () => {
  await app.until(async () => (await viewTitle(app)) === "Overview");
  await click(app, button("Decisions"));
  await click(app, withText("Choose the cloud budget for Q1"));
  await waitFor(app, "//h2[normalize-space(.)='Choose the cloud budget for Q1'] | //h1[normalize-space(.)='Choose the cloud budget for Q1']");
  const pane = await app.execute("return document.body.innerText;");
  assert.ok(pane.includes("Option a") && pane.includes("Option b"), pane);
  assert.ok(!pane.includes("option_a") && !pane.includes("**"), pane);
  assert.equal(await app.execute("return document.evaluate(\"//strong[normalize-space(.)='cloud budget']\", document, null, 9, null).singleNodeValue !== null;"), true);
  assert.match(pane, new RegExp(`Waiting since ${MOMENT.source}`));
  // Opened from the Decisions list: no link back to the page already shown.
  assert.ok(!pane.includes("Back to Decisions"), pane);
  await shots(app, "decision");

  world.pipelinesDown = true;
  await click(app, button("Refresh"));
  await waitForText(app, "Couldn’t load the decisions waiting just now.");
  const note = await app.execute("return document.querySelector('[role=alert]')?.innerText ?? '';");
  assert.match(note, new RegExp(`As of ${MOMENT.source}`));
  await shots(app, "decisions-failed");
  await click(app, button("Overview"));
  await waitForText(app, "As of ");
  await shots(app, "overview-failed");
  // The same note in the page's other languages, chosen from the account menu.
  for (const [language, languageMenu, asOf, name] of [
    ["Español", "Language", "Última actualización: ", "overview-failed-es"],
    ["Português (Brasil)", "Idioma", "Última atualização: ", "overview-failed-pt"],
    ["English", "Idioma", "As of ", null],
  ]) {
    await click(app, "//button[contains(@class,'account-button')]");
    await click(app, button(`${languageMenu} ›`));
    await click(app, `//*[@role='menuitemradio' and normalize-space(.)='${language}']`);
    await waitForText(app, asOf);
    if (name) await shots(app, name);
  }
  world.pipelinesDown = false;
});

test("a session says when it started", async () => {
  await click(app, button("Activity"));
  await click(app, withText("Nightly sync"));
  const started = await textOf(app, "//dt[normalize-space(.)='Started']/following-sibling::dd/time");
  assert.match(started, new RegExp(`^${MOMENT.source}$`));
  await shots(app, "session-started");
  await click(app, "//button[@aria-label='Close' or normalize-space(.)='Close']");
});

test("an answer keeps its model and tokens on hover; the list says when each conversation changed", async () => {
  await click(app, `//nav[@aria-label='Sections']${button("Chat")}`);
  await click(app, "//*[@role='option'][.//*[normalize-space(text())='Cloud budget']]");
  await waitForText(app, "The cloud budget holds until March:");
  const text = await app.execute("return document.body.innerText;");
  assert.ok(!text.includes("zan-large") && !text.includes("tokens"), text);
  assert.ok(!text.includes("minutes ago"), text);
  const times = await app.execute("return [...document.querySelectorAll('time')].map((t) => [t.textContent, t.title]);");
  assert.ok(times.length >= 3 && times.every(([shown]) => new RegExp(`^${MOMENT.source}$`).test(shown)), JSON.stringify(times));
  assert.ok(times.some(([, hover]) => hover === "zan-large · 1,234 tokens"), JSON.stringify(times));
  await shots(app, "assistant-answer");
});

test("an app chat heads each day", async () => {
  // One program at a time: the chat world starts its own.
  await session.stop();
  session = null;
  const day = 24 * 60 * 60;
  const chats = await startChatWorld({
    seed: (w) => {
      const say = (content, created_at, key = w.keys.peer) =>
        w.relay.store(finalizeEvent({ kind: 9, content, tags: [["h", GENERAL]], created_at }, key));
      say("Kick-off notes are in the drive.", now() - 3 * day);
      say("Pier inspection moved to Thursday.", now() - day);
      say("Welcome aboard", now() - 60);
    },
  });
  try {
    const chat = chats.app;
    // Wide enough for the sidebar's chats, whatever size the window was left at.
    await chat.resize(1280, 820);
    // No chat yet: the page says so once and points at the buttons that are there.
    await click(chat, `//nav[@aria-label='Sections']${button("App chats")}`);
    await waitForText(chat, "No app chats yet");
    const empty = await chat.execute("return document.querySelector('main')?.innerText ?? document.body.innerText;");
    assert.ok(!/0 app chats|\+ next to/.test(empty), empty);
    await shots(chat, "app-chats-empty");
    await click(chat, button("Add an app chat…"));
    await typeInto(chat, "//input[@id='chats-add-link']", `${chats.platformApiBase}/chat`);
    await click(chat, button("Add"));
    await waitForText(chat, "Welcome aboard");
    await waitForText(chat, "Kick-off notes are in the drive.");
    const days = await chat.execute("return [...document.querySelectorAll('[role=log] [role=separator]')].map((s) => s.getAttribute('aria-label'));");
    const shown = await chat.execute("return document.querySelector('[role=log]').innerText;");
    assert.equal(days.length, 3, `${days.join(" | ")}\n${shown}`);
    const dayOf = (seconds) => new Intl.DateTimeFormat("en", { dateStyle: "short" }).format(new Date(seconds * 1000));
    assert.deepEqual(days.slice(1), [dayOf(now() - day), dayOf(now() - 60)]);
    await shots(chat, "app-chat-days");
  } finally {
    await chats.stop();
  }
});
