// A small WebDriver client for driving the real program through WebKitWebDriver, for in-app
// tests written with node's own test runner:
//
//   import { test, before, after } from "node:test";
//   import { startApp } from "./webdriver.mjs";
//   let app;
//   before(async () => { app = await startApp(); });
//   after(async () => { await app?.stop(); });
//   test("...", async () => { assert.equal(await app.invoke("plim_user_agent"), "..."); });
//
// The program comes from VISTREL_BINARY (set by ctest); the display and the session bus from
// the environment (tests/e2e/run.sh gives each run its own Xvfb, D-Bus session and home).
// With VISTREL_E2E_TRACE set, every driver command and its answer time go to stderr (which
// command a stuck test waits on).
import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { connect, createServer } from "node:net";
import { setTimeout as sleep } from "node:timers/promises";

const W3C_ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

// The one bound of every wait for something the program does: it only matters when that never
// comes, and it is generous because a busy machine (a load of several times its cores) may take
// many times the usual moment.
export const WAIT_LIMIT_MS = 60000;

export async function freePort() {
  return await new Promise((resolve, reject) => {
    const server = createServer();
    server.unref();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

class WebDriverError extends Error {
  constructor(method, path, status, value) {
    super(`${method} ${path} -> ${status}: ${value?.error ?? ""} ${value?.message ?? JSON.stringify(value)}`);
    this.status = status;
    this.value = value;
  }
}

export class App {
  // `program`: the program this harness started (ended by stop()), if it started one.
  constructor(driver, base, sessionId, program = null) {
    this.driver = driver;
    this.base = base;
    this.sessionId = sessionId;
    this.program = program;
  }

  async request(method, path, body) {
    const url = `${this.base}/session/${this.sessionId}${path}`;
    return await wire(method, url, body);
  }

  // Runs `script` (a function body; `arguments` holds args) in the page and returns its value.
  async execute(script, args = []) {
    return await this.request("POST", "/execute/sync", { script, args });
  }

  // Runs `script` with a done callback as its last argument and returns what it passes to done.
  async executeAsync(script, args = []) {
    return await this.request("POST", "/execute/async", { script, args });
  }

  // Invokes a command through the page's bridge: resolves with its answer, or throws an
  // Error whose `rejection` is exactly the value the page's promise rejected with.
  async invoke(command, args = {}) {
    const out = await this.executeAsync(
      `const done = arguments[arguments.length - 1];
       window.__VISTREL__.invoke(arguments[0], arguments[1]).then(
         (value) => done({ ok: true, value: value instanceof ArrayBuffer ? Array.from(new Uint8Array(value)) : value }),
         (error) => done({ ok: false, error }));`,
      [command, args],
    );
    if (out.ok) return out.value;
    const err = new Error(`${command} rejected: ${JSON.stringify(out.error)}`);
    err.rejection = out.error;
    throw err;
  }

  // Starts collecting an event in the page; `events(name)` returns what arrived so far.
  async listen(event) {
    await this.executeAsync(
      `const [name, done] = arguments;
       window.__e2eEvents = window.__e2eEvents || {};
       window.__e2eEvents[name] = [];
       window.__VISTREL__.listen(name, (e) => window.__e2eEvents[name].push(e)).then(() => done(true), (e) => done(e));`,
      [event],
    );
  }

  async events(event) {
    return await this.execute("return (window.__e2eEvents || {})[arguments[0]] || [];", [event]);
  }

  // Polls `fn` until it returns a truthy value (or the limit passes) and returns that value.
  async until(fn, { timeoutMs = WAIT_LIMIT_MS, intervalMs = 50 } = {}) {
    const end = Date.now() + timeoutMs;
    for (;;) {
      const value = await fn();
      if (value) return value;
      if (Date.now() > end) throw new Error(`condition not met within ${timeoutMs} ms`);
      await sleep(intervalMs);
    }
  }

  // Gives the window a new size and waits until the page has laid itself out at it: the size
  // reaches the page a little after the driver answers, and a step taken before would act on
  // the old layout (a click where a button was).
  async resize(width, height) {
    const inner = () => this.execute("return [innerWidth, innerHeight];");
    const [w0, h0] = await inner();
    const before = await this.request("GET", "/window/rect");
    const after = await this.request("POST", "/window/rect", { width, height });
    const [dw, dh] = [after.width - before.width, after.height - before.height];
    await this.until(async () => {
      const [w, h] = await inner();
      return w - w0 === dw && h - h0 === dh;
    });
    // One frame more, drawn at the new size.
    await this.executeAsync("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));");
  }

  async url() {
    return await this.request("GET", "/url");
  }

  async findCss(selector) {
    const el = await this.request("POST", "/element", { using: "css selector", value: selector });
    return el[W3C_ELEMENT];
  }

  async stop() {
    try {
      await wire("DELETE", `${this.base}/session/${this.sessionId}`);
    } catch {
      // the program may already be gone
    }
    await this.driver.stop();
    await this.program?.stop();
  }
}

// No driver command takes longer than a start or a script may (see SESSION_TIMEOUTS below); one
// that has not answered well after that is stuck, and the failure names it instead of leaving
// the test to its runner's time limit.
const WIRE_LIMIT_MS = 150000;

const TRACE = process.env.VISTREL_E2E_TRACE;
async function wire(method, url, body) {
  let res;
  let text;
  const t0 = Date.now();
  if (TRACE) console.error(`[wire ${t0}] > ${method} ${new URL(url).pathname} ${JSON.stringify(body ?? "").slice(0, 120)}`);
  try {
    res = await fetch(url, {
      method,
      headers: body === undefined ? {} : { "Content-Type": "application/json; charset=utf-8" },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(WIRE_LIMIT_MS),
    });
    text = await res.text();
  } catch (e) {
    if (e.name !== "TimeoutError") throw e;
    throw new Error(`${method} ${new URL(url).pathname}: WebKitWebDriver did not answer within ${WIRE_LIMIT_MS} ms`);
  }
  if (TRACE) console.error(`[wire ${Date.now()}] < ${method} ${new URL(url).pathname} ${Date.now() - t0} ms ${res.status}`);
  const data = text ? JSON.parse(text) : {};
  if (!res.ok) throw new WebDriverError(method, new URL(url).pathname, res.status, data.value);
  return data.value;
}

// Starts WebKitWebDriver; with `target` it attaches to a program already serving automation there.
export async function startDriver({ target } = {}) {
  const port = await freePort();
  const args = [`--port=${port}`, "--host=127.0.0.1", ...(target ? [`--target=${target}`] : [])];
  const child = spawn("WebKitWebDriver", args, { stdio: ["ignore", "pipe", "pipe"] });
  let output = "";
  child.stdout.on("data", (d) => { output += d; });
  child.stderr.on("data", (d) => { output += d; });
  const base = `http://127.0.0.1:${port}`;
  const driver = {
    base,
    pid: child.pid,
    output: () => output,
    exited: () => child.exitCode !== null,
    async stop() {
      if (child.exitCode === null) {
        child.kill("SIGTERM");
        await Promise.race([new Promise((r) => child.once("exit", r)), sleep(3000)]);
      }
    },
  };
  const end = Date.now() + WAIT_LIMIT_MS;
  for (;;) {
    try {
      const res = await fetch(`${base}/status`);
      if (res.ok) return driver;
    } catch {
      // not listening yet
    }
    if (child.exitCode !== null || Date.now() > end) {
      throw new Error(`WebKitWebDriver did not start: ${output}`);
    }
    await sleep(50);
  }
}

// The port the program serves automation on. WebKitWebDriver, when it starts the program itself,
// picks a free port from the system's ephemeral range and lets it go; until the program has bound
// it (seconds on a busy machine), any connection another test makes may take that port as its
// own end, and the driver then waits for the program forever. A free port below the ephemeral
// range is never handed out that way.
async function inspectorPort() {
  const [low] = readFileSync("/proc/sys/net/ipv4/ip_local_port_range", "utf8").trim().split(/\s+/).map(Number);
  const top = Math.min(low, 65536);
  for (;;) {
    const port = 10000 + Math.floor(Math.random() * (top - 10000));
    const free = await new Promise((resolve) => {
      const server = createServer();
      server.once("error", () => resolve(false));
      server.listen(port, "127.0.0.1", () => server.close(() => resolve(true)));
    });
    if (free) return port;
  }
}

function accepts(port) {
  return new Promise((resolve) => {
    const socket = connect(port, "127.0.0.1");
    socket.once("connect", () => {
      socket.destroy();
      resolve(true);
    });
    socket.once("error", () => resolve(false));
  });
}

// Starts the program with "--automation" (plus `args`) serving automation on a port of its own;
// answers once it listens there. Its output is kept for the failure message of a start.
async function launchProgram(binary, args) {
  const port = await inspectorPort();
  const target = `127.0.0.1:${port}`;
  const child = spawn(binary, ["--automation", ...args], {
    env: { ...process.env, WEBKIT_INSPECTOR_SERVER: target },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let output = "";
  const keep = (d) => { output = (output + d).slice(-20000); };
  child.stdout.on("data", keep);
  child.stderr.on("data", keep);
  const program = {
    target,
    pid: child.pid,
    output: () => output,
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) return;
      const exited = new Promise((r) => child.once("exit", r));
      child.kill("SIGTERM");
      if (await Promise.race([exited.then(() => true), sleep(5000).then(() => false)])) return;
      child.kill("SIGKILL");
      await exited;
    },
  };
  const end = Date.now() + START_LIMIT_MS;
  while (!(await accepts(port))) {
    if (child.exitCode !== null || child.signalCode !== null || Date.now() > end) {
      await program.stop();
      throw new Error(`the program did not serve automation at ${target} (exit ${child.exitCode ?? child.signalCode}):\n${output}`);
    }
    await sleep(100);
  }
  return program;
}

// How long a start may take before it counts as failed: far more than a start takes, so that a
// machine busy with other work (a load of several times its cores) still gets there.
export const START_LIMIT_MS = 120000;
// A script waits for a page that is still loading; a slow load is not a failure here.
export const SESSION_TIMEOUTS = { pageLoad: START_LIMIT_MS, script: WAIT_LIMIT_MS };

// Waits until the page of a new session has loaded and its bridge is there.
export async function untilPageReady(app) {
  await app.until(async () => {
    try {
      return await app.execute("return document.readyState === 'complete' && '__VISTREL__' in window;");
    } catch (e) {
      // The driver gives up on a page that is still loading with "timeout": ask again.
      if (e instanceof WebDriverError && e.value?.error === "timeout") return false;
      throw e;
    }
  }, { timeoutMs: START_LIMIT_MS, intervalMs: 100 });
}

// Starts the program with "--automation" (plus `args`) and WebKitWebDriver attached to it, and
// waits until the page has loaded and its bridge is there. stop() ends the session, the driver
// and the program.
export async function startApp({ binary = process.env.VISTREL_BINARY, args = [] } = {}) {
  if (!binary) throw new Error("VISTREL_BINARY is not set");
  const program = await launchProgram(binary, args);
  let driver;
  try {
    driver = await startDriver({ target: program.target });
    const session = await wire("POST", `${driver.base}/session`, {
      capabilities: {
        alwaysMatch: {
          "webkitgtk:browserOptions": { binary, args: ["--automation", ...args] },
          timeouts: SESSION_TIMEOUTS,
        },
      },
    });
    const app = new App(driver, driver.base, session.sessionId, program);
    await untilPageReady(app);
    return app;
  } catch (e) {
    await driver?.stop();
    await program.stop();
    e.message += `\nWebKitWebDriver output:\n${driver?.output() ?? ""}\nThe program's output:\n${program.output()}`;
    throw e;
  }
}
