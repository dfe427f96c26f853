// A link clicked while the program runs and the keyring is locked: the second launch hands the
// link to the running window and ends without a single call to the keyring service. A call
// there would ask to unlock, and the unlock prompt would stay on screen with nothing behind it.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { after, before, test } from "node:test";

import { startDesktopSession } from "./desktop_session.mjs";
import { click, viewTitle } from "./page_ui.mjs";

const SECRETS_NAME = "org.freedesktop.secrets";
// The unlock prompter's answers to the keyring: they follow a caller's prompt, and it is the
// caller that counts (the prompter runs as a process of its own).
const PROMPTER_ANSWERS = "org.gnome.keyring.internal.Prompter.Callback";

let session;
let app;

before(async () => {
  session = await startDesktopSession();
  ({ app } = session);
});

after(async () => {
  await session?.stop();
});

function busCall(...args) {
  const out = spawnSync("busctl", ["--user", "--json=short", "call", ...args], { encoding: "utf8" });
  return out.status === 0 ? JSON.parse(out.stdout).data : null;
}

const daemon = (member, arg) =>
  busCall("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", member, "s", arg)?.[0] ?? null;

// Every method call to the keyring service from now on, as the bus routes it. Calls go to the
// service's well-known name or straight to its unique name, so both are watched.
async function watchKeyringCalls() {
  const owner = daemon("GetNameOwner", SECRETS_NAME);
  assert.ok(owner, "no keyring on the bus");
  const monitor = spawn("dbus-monitor", ["--session",
    `type='method_call',destination='${SECRETS_NAME}'`, `type='method_call',destination='${owner}'`]);
  let text = "";
  monitor.stdout.on("data", (chunk) => { text += chunk; });
  // The monitor gives up its own name as it starts watching.
  await app.until(async () => text.includes("member=NameLost"));
  return {
    // Ends with every call routed until now: a marker call goes through the bus after them.
    async calls() {
      spawnSync("busctl", ["--user", "call", SECRETS_NAME, "/org/freedesktop/secrets", "org.freedesktop.DBus.Peer", "Ping"]);
      await app.until(async () => text.includes("member=Ping"));
      monitor.kill();
      return [...text.matchAll(/^method call .* sender=(\S+) -> .* interface=(\S+); member=(\S+)$/gm)]
        .map(([, sender, iface, member]) => ({ sender, iface, member }))
        .filter((call) => call.member !== "Ping" && call.iface !== PROMPTER_ANSWERS);
    },
  };
}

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
