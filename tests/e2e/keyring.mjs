// The desktop keyring for in-app tests: an unlocked gnome-keyring on the test's private session
// bus (tests/e2e/run.sh gives each run its own bus and home, so the keyring file is fresh and
// lasts as long as the run), and the program's entries read back with secret-tool.
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { setTimeout as sleep } from "node:timers/promises";

import { WAIT_LIMIT_MS } from "./webdriver.mjs";

export const SECRETS_NAME = "org.freedesktop.secrets";
const PROGRAM_SERVICE = "com.merovant.vistrel";
// The unlock prompter's answers to the keyring: they follow a caller's prompt, and it is the
// caller that counts (the prompter runs as a process of its own).
const PROMPTER_ANSWERS = "org.gnome.keyring.internal.Prompter.Callback";

// Polls `fn` until it answers a truthy value, and answers that value.
async function until(fn, what) {
  const end = Date.now() + WAIT_LIMIT_MS;
  for (let value = fn(); ; value = fn()) {
    if (value) return value;
    if (Date.now() > end) throw new Error(`${what} within ${WAIT_LIMIT_MS} ms`);
    await sleep(20);
  }
}

// Starts the keyring daemon unlocked on the session bus and waits until it owns the Secret
// Service name. Resolves with stop(), which ends that daemon (by its process id).
export async function startKeyring() {
  if (!process.env.DBUS_SESSION_BUS_ADDRESS) throw new Error("no private session bus (run under tests/e2e/run.sh)");
  execFileSync("sh", ["-c", "printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null"], { stdio: "ignore" });
  const pid = await until(() => daemon("GetConnectionUnixProcessID", SECRETS_NAME), "the keyring did not appear on the session bus");
  return {
    pid,
    stop() {
      try {
        process.kill(pid, "SIGTERM");
      } catch {
        // already gone with the bus
      }
    },
  };
}

// The program's keyring entry `key` as secret-tool reads it, or null when there is none.
export function programSecret(key) {
  const out = spawnSync("secret-tool", ["lookup", "service", PROGRAM_SERVICE, "username", key], { encoding: "utf8" });
  if (out.status === 0) return out.stdout;
  if (out.status === 1 && out.stdout === "") return null;
  throw new Error(`secret-tool lookup failed (${out.status}): ${out.stderr}`);
}

// A person who signed in before: the keyring holds a session record whose access token (made
// by the fake platform's `fakeJwt`) is good for `ttlMs`.
export function storeSignedInSession(fakeJwt, ttlMs = 3_600_000) {
  const record = JSON.stringify({
    accessToken: fakeJwt({ sub: "u1", exp: Math.floor((Date.now() + ttlMs) / 1000) }),
    refreshToken: "refresh-e2e",
    expiresAt: Date.now() + ttlMs,
  });
  execFileSync("secret-tool", ["store", "--label=session", "service", PROGRAM_SERVICE, "username", "cognito.session"], { input: record });
}

export function busCall(...args) {
  const out = spawnSync("busctl", ["--user", "--json=short", "call", ...args], { encoding: "utf8" });
  return out.status === 0 ? JSON.parse(out.stdout).data : null;
}

export const daemon = (member, arg) =>
  busCall("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", member, "s", arg)?.[0] ?? null;

// Every method call to the keyring service from now on, as the bus routes it. Calls go to the
// service's well-known name or straight to its unique name, so both are watched.
export async function watchKeyringCalls() {
  const owner = daemon("GetNameOwner", SECRETS_NAME);
  if (!owner) throw new Error("no keyring on the bus");
  const monitor = spawn("dbus-monitor", ["--session",
    `type='method_call',destination='${SECRETS_NAME}'`, `type='method_call',destination='${owner}'`]);
  let text = "";
  monitor.stdout.on("data", (chunk) => { text += chunk; });
  // The monitor gives up its own name as it starts watching.
  await until(() => text.includes("member=NameLost"), "the bus monitor did not start");
  return {
    // Ends with every call routed until now: a marker call goes through the bus after them.
    async calls() {
      spawnSync("busctl", ["--user", "call", SECRETS_NAME, "/org/freedesktop/secrets", "org.freedesktop.DBus.Peer", "Ping"]);
      await until(() => text.includes("member=Ping"), "the marker call was not seen");
      monitor.kill();
      // Each call with the arguments the monitor prints on the lines after it.
      return text.split(/^(?=method call )/m)
        .map((block) => [block.match(/^method call .* sender=(\S+) -> .* interface=(\S+); member=(\S+)$/m), block])
        .filter(([head]) => head)
        .map(([[, sender, iface, member], block]) => ({ sender, iface, member, args: block.slice(block.indexOf("\n") + 1) }))
        .filter((call) => call.member !== "Ping" && call.iface !== PROMPTER_ANSWERS);
    },
  };
}
