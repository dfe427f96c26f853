// App chats end to end in the real program: a person signed in adds a chat by its link, the
// program opens it with its native chat commands (against a local stand-in for the platform),
// talks to a local relay over TLS through the websocket plugin and sends a photo through the
// HTTP plugin to the relay's media server; a second member, a client built on nostr-tools,
// sees the message and fetches the photo, whose metadata is gone byte for byte, and answers.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { finalizeEvent, GENERAL, now, startChatWorld, web } from "./chat_world.mjs";
import { button, click, typeInto, waitFor, waitForText } from "./page_ui.mjs";

const fixtures = path.join(web, "src/features/chats/test/fixtures");
let world;
// The last message's "Reply in thread" action.
const openThread = "[...document.querySelectorAll('[role=log] [data-key=r]')].pop().click();";

before(async () => {
  world = await startChatWorld({
    seed: (w) => w.relay.store(finalizeEvent({ kind: 9, content: "Welcome aboard", tags: [["h", GENERAL]], created_at: now() - 30 }, w.keys.peer)),
  });
});
after(async () => {
  await world?.stop();
});

test("a person adds a chat by its link and talks in it; a photo arrives without its metadata", async () => {
  const arrived = [];
  world.peer.subscribe([{ kinds: [9], "#h": [GENERAL], since: now() - 5 }], { onevent: (e) => arrived.push(e) });

  await click(world.app, button("Add an app chat…"));
  await waitForText(world.app, "No published chat spaces in this organization.");
  await typeInto(world.app, "//input[@id='chats-add-link']", `${world.platformApiBase}/chat`);
  await click(world.app, button("Add"));

  // The chat opens as its member: the relay's history shows in the channel the app chose.
  await waitFor(world.app, "//*[@role='log' and @aria-label='#harbor-crew']");
  await waitForText(world.app, "Welcome aboard");
  const open = world.relay.frames("AUTH").map((f) => f[1]).find((e) => e.pubkey === world.keys.member);
  assert.ok(open, "the member authenticated to the relay");

  // A photo with its location and camera data, chosen in the composer.
  const photo = readFileSync(path.join(fixtures, "photo.meta.jpg"));
  await world.app.execute(`
    const input = document.querySelector("input[type=file]");
    const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
    const list = new DataTransfer();
    list.items.add(new File([bytes], "harbor.jpg", { type: "image/jpeg" }));
    input.files = list.files;
    input.dispatchEvent(new Event("change", { bubbles: true }));`, [photo.toString("base64")]);
  await world.app.until(async () => world.media.blobs.size === 1);
  await typeInto(world.app, "//textarea[@aria-label='Message #harbor-crew']", "Photo of the pier");
  await world.app.until(async () => await world.app.execute("return !document.evaluate(arguments[0], document, null, 9, null).singleNodeValue.disabled;",
    ["//button[normalize-space(.)='Send']"]));
  await click(world.app, button("Send"));

  const message = await world.app.until(async () => arrived.find((e) => e.pubkey === world.keys.member));
  assert.equal(message.content, "Photo of the pier");
  const imeta = message.tags.find((t) => t[0] === "imeta");
  const entry = (key) => imeta.find((x) => x.startsWith(`${key} `))?.slice(key.length + 1);
  assert.equal(entry("m"), "image/jpeg");
  assert.equal(entry("filename"), "harbor.jpg");
  const bytes = await world.getMedia(entry("url"));
  const clean = readFileSync(path.join(fixtures, "photo.clean.jpg"));
  assert.ok(bytes.equals(clean), "the photo arrives exactly as stripped of its metadata");
  assert.equal(entry("x"), createHash("sha256").update(bytes).digest("hex"));
  assert.ok(!bytes.includes(Buffer.from("Exif")), "no EXIF block is left");
  const upload = world.media.requests.find((r) => r.method === "PUT");
  assert.equal(upload.authorization.pubkey, world.keys.member);

  // The other member answers and the window shows it.
  await world.peer.publish(finalizeEvent({ kind: 9, content: "Got it, thanks", tags: [["h", GENERAL]], created_at: now() }, world.keys.peer));
  await waitForText(world.app, "Got it, thanks");
  await waitForText(world.app, "Pilot Ana");

  // With too little room for both a thread takes the channel's place, with a way back to it. The
  // window is at least 960 wide and its sidebar folds there, which leaves room for both, so the
  // page itself is held to 800.
  await world.app.resize(960, 600);
  await world.app.execute("document.getElementById('root').style.width = '800px';");
  await world.app.execute(openThread);
  await waitFor(world.app, "//textarea[@aria-label='Reply…']");
  const channelShown = () => world.app.execute(
    "return getComputedStyle(document.querySelector(\"textarea[aria-label='Message #harbor-crew']\")).visibility === 'visible';");
  // The window's new size reaches the page's layout a little later on a busy machine.
  await world.app.until(async () => !(await channelShown()));
  await click(world.app, button("← Back to #harbor-crew"));
  await world.app.until(channelShown);
  await world.app.execute("document.getElementById('root').style.width = '';");
});

// With VISTREL_SCREENSHOTS=dir, the chat's screens at 800x600 in both themes, for a person to look at.
test("screens for review", { skip: !process.env.VISTREL_SCREENSHOTS }, async () => {
  const dir = process.env.VISTREL_SCREENSHOTS;
  const { app } = world;
  // The window is at least 960 wide: the page is held to 800 to see that it fits.
  await app.resize(960, 600);
  await app.execute("document.getElementById('root').style.width = '800px';");
  const shot = async (name) => {
    const png = await app.request("GET", "/screenshot");
    writeFileSync(path.join(dir, `${name}.png`), Buffer.from(png, "base64"));
  };
  const escape = () => app.request("POST", "/actions", {
    actions: [{ type: "key", id: "k", actions: [{ type: "keyDown", value: "\uE00C" }, { type: "keyUp", value: "\uE00C" }] }],
  });
  for (const theme of ["dark", "light"]) {
    await app.execute("document.documentElement.classList.toggle('light', arguments[0] === 'light'); document.documentElement.classList.toggle('dark', arguments[0] === 'dark');", [theme]);
    await shot(`chat-${theme}`);
    await click(app, button("Members"));
    await shot(`chat-members-${theme}`);
    await click(app, "//button[@aria-label='Close thread']");
    // A thread where the channel and the pane do not both fit: the pane takes the channel's place.
    await app.execute(openThread);
    await waitFor(app, "//textarea[@aria-label='Reply…' or @placeholder='Reply…']");
    await shot(`chat-thread-${theme}`);
    await click(app, button("← Back to #harbor-crew"));
    // With the page at the window's full width both show side by side.
    await app.execute("document.getElementById('root').style.width = '';");
    await app.resize(1280, 820);
    await app.execute(openThread);
    await waitFor(app, "//textarea[@aria-label='Reply…' or @placeholder='Reply…']");
    await shot(`chat-thread-wide-${theme}`);
    await click(app, "//button[@aria-label='Close thread']");
    await app.resize(960, 600);
    await app.execute("document.getElementById('root').style.width = '800px';");
    await click(app, "//button[@aria-label='Add a chat']");
    await waitForText(app, "Chat link");
    await shot(`add-chat-${theme}`);
    await escape();
    await click(app, "//button[@aria-label='Chat settings']");
    await waitForText(app, "Keep connected");
    await shot(`chat-settings-${theme}`);
    await escape();
    // The message's own actions, reached from the keyboard.
    await app.execute("document.querySelector('[role=log] article:last-of-type')?.focus();");
    await shot(`message-actions-${theme}`);
  }
});
