// A link clicked while the program runs and the keyring is locked: the second launch hands the
// link to the running window and ends without a single call to the keyring service. A call
// there would ask to unlock, and the unlock prompt would stay on screen with nothing behind it.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { after, before, test } from "node:test";

import { startDesktopSession } from "./desktop_session.mjs";
import { busCall, daemon, SECRETS_NAME, watchKeyringCalls } from "./keyring.mjs";
import { click, viewTitle } from "./page_ui.mjs";

let session;
let app;

before(async () => {
  session = await startDesktopSession();
  ({ app } = session);
});

after(async () => {
  await session?.stop();
});

test("a locked keyring: the link of a second launch reaches the window, and that launch makes no keyring call", async () => {
  const first = daemon("GetConnectionUnixProcessID", "com.merovant.vistrel.SingleInstance");
  assert.ok(first, "the running program holds no single-instance name");
  assert.notEqual(busCall(SECRETS_NAME, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
    "ao", "1", "/org/freedesktop/secrets/collection/login"), null);
  await click(app, "//nav//button[normalize-space(.)='Activity']");
  await app.until(async () => (await viewTitle(app)) === "Activity");
  const watch = await watchKeyringCalls();

  const second = spawn(process.env.VISTREL_BINARY, ["merovant-vistrel://open/section/decisions"], { stdio: "ignore" });
  const code = await new Promise((resolve) => second.once("exit", resolve));
  assert.equal(code, 0);
  await app.until(async () => (await viewTitle(app)) === "Decisions");

  // The running program may use the keyring; any other caller's connection is gone by now.
  const foreign = (await watch.calls()).filter(({ sender }) => daemon("GetConnectionUnixProcessID", sender) !== first);
  assert.deepEqual(foreign, []);
});
