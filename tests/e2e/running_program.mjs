// Finding the program among the running processes and driving one that is already running (a
// program started with "--automation" serves the automation protocol at the address in its
// WEBKIT_INSPECTOR_SERVER; WebKitWebDriver attaches to it with --target).
import { readdirSync, readFileSync, readlinkSync } from "node:fs";
import { setTimeout as sleep } from "node:timers/promises";

import { App, SESSION_TIMEOUTS, START_LIMIT_MS, startDriver, untilPageReady } from "./webdriver.mjs";

// The processes whose first argument is `file`: {pid, ppid, args, exe} (exe: what /proc says the
// process runs, " (deleted)" included when its file was replaced).
export function programProcesses(file) {
  const found = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const args = readFileSync(`/proc/${name}/cmdline`, "utf8").split("\0").slice(0, -1);
      if (args[0] !== file) continue;
      const [state, ppid] = readFileSync(`/proc/${name}/stat`, "utf8").split(") ").at(-1).split(" ");
      if (state === "Z") continue;
      found.push({ pid: Number(name), ppid: Number(ppid), args, exe: readlinkSync(`/proc/${name}/exe`) });
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  return found;
}

// The processes of `file` that run in this test's room (tests/e2e/run.sh gives each run its own
// runtime folder, which the programs it starts inherit): not those of other tests that run the
// same program at the same time.
export function roomProcesses(file) {
  const room = `XDG_RUNTIME_DIR=${process.env.XDG_RUNTIME_DIR}`;
  return programProcesses(file).filter(({ pid }) => {
    try {
      return readFileSync(`/proc/${pid}/environ`, "utf8").split("\0").includes(room);
    } catch {
      return false; // gone meanwhile
    }
  });
}

function inspectorAddress(pid) {
  const environ = readFileSync(`/proc/${pid}/environ`, "utf8").split("\0");
  const entry = environ.find((e) => e.startsWith("WEBKIT_INSPECTOR_SERVER="));
  if (!entry) throw new Error(`process ${pid} serves no automation`);
  return entry.slice("WEBKIT_INSPECTOR_SERVER=".length);
}

async function post(url, body) {
  const res = await fetch(url, {
    method: "POST",
    headers: { "Content-Type": "application/json; charset=utf-8" },
    body: JSON.stringify(body),
  });
  const data = await res.json();
  if (!res.ok) throw new Error(`POST ${url} -> ${res.status}: ${JSON.stringify(data.value)}`);
  return data.value;
}

// A WebDriver session with the running program `pid`, as an App (stop() ends the session,
// which ends that program, and the driver).
export async function attachToProgram(pid, { timeoutMs = START_LIMIT_MS } = {}) {
  const target = inspectorAddress(pid);
  const driver = await startDriver({ target });
  const base = driver.base;
  const end = Date.now() + timeoutMs;
  let lastError;
  for (;;) {
    try {
      const session = await post(`${base}/session`, { capabilities: { alwaysMatch: { timeouts: SESSION_TIMEOUTS } } });
      const app = new App(driver, base, session.sessionId);
      await untilPageReady(app);
      return app;
    } catch (e) {
      lastError = e;
    }
    if (driver.exited() || Date.now() > end) {
      await driver.stop();
      throw new Error(`could not attach to process ${pid} at ${target}: ${lastError?.message}\n${driver.output()}`);
    }
    await sleep(200);
  }
}
