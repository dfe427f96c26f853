// The real program under Xvfb, driven through WebKitWebDriver: the embedded page, the command
// bridge, the permission check, native events and the close-to-hide window.
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { startApp } from "./webdriver.mjs";

let app;
before(async () => {
  app = await startApp();
});
after(async () => {
  await app?.stop();
});

test("the page comes from the embedded assets with the content security policy", async () => {
  assert.equal(await app.url(), "vistrel://localhost/index.html");
  const page = await app.executeAsync(
    `const done = arguments[0];
     fetch("/index.html").then((r) => done({
       status: r.status,
       type: r.headers.get("content-type"),
       policy: r.headers.get("content-security-policy"),
     }), (e) => done({ error: String(e) }));`,
  );
  assert.equal(page.status, 200);
  assert.match(page.type, /^text\/html/);
  assert.match(page.policy, /script-src 'self'/);
  assert.match(page.policy, /connect-src 'self' ipc: http:\/\/ipc\.localhost/);
  // And the view enforces it: no string evaluation.
  assert.equal(await app.execute("try { eval('1'); return 'ran'; } catch (e) { return 'blocked'; }"), "blocked");
  assert.equal(await app.execute("return document.getElementById('root') !== null;"), true);
});

test("an own command answers", async () => {
  assert.equal(await app.invoke("plim_user_agent"), "MerovantVistrel/0.1.69 (desktop)");
});

test("an argument error rejects with its exact text", async () => {
  await assert.rejects(app.invoke("mcp_result", {}), (e) => e.rejection === "invalid args `id` for command `mcp_result`: command mcp_result missing required key id");
});

test("a download sent as JSON instead of the file's bytes is refused by the download itself", async () => {
  await assert.rejects(app.invoke("save_download", { bytes: [1, 2, 3] }),
    (e) => e.rejection === "expected the file as raw bytes");
});

test("an unknown command and a refused plugin command reject with the bridge's texts", async () => {
  await assert.rejects(app.invoke("no_such_command"), (e) => e.rejection === "Command no_such_command not found");
  await assert.rejects(app.invoke("plugin:process|exit", { code: 0 }),
    (e) => e.rejection === "Command plugin:process|exit not allowed by ACL");
});

test("a native event reaches the page's listener", async () => {
  await app.listen("vistrel://e2e");
  await app.invoke("test_emit", { event: "vistrel://e2e", payload: { n: 1 } });
  const events = await app.until(async () => {
    const got = await app.events("vistrel://e2e");
    return got.length > 0 && got;
  });
  assert.equal(events.length, 1);
  assert.equal(events[0].event, "vistrel://e2e");
  assert.deepEqual(events[0].payload, { n: 1 });
  assert.equal(typeof events[0].id, "number");
});

test("closing the main window hides it and the program keeps running", async () => {
  assert.equal(await app.invoke("test_main_window_visible"), true);
  await app.invoke("test_close_main_window");
  await app.until(async () => (await app.invoke("test_main_window_visible")) === false);
  // Still answering: the close only hid the window.
  assert.equal(await app.invoke("plim_user_agent"), "MerovantVistrel/0.1.69 (desktop)");
  await app.invoke("test_show_main_window");
  await app.until(async () => (await app.invoke("test_main_window_visible")) === true);
});

test("the page's log records reach the log file in the data folder", async () => {
  await app.invoke("plugin:log|log", { level: 3, message: "e2e: log marker" });
  await app.invoke("plugin:log|log", { level: 2, message: "e2e: debug is dropped" });
  const file = join(process.env.XDG_DATA_HOME, "com.merovant.vistrel", "logs", "Merovant Vistrel.log");
  const text = await app.until(async () => {
    const t = await readFile(file, "utf8").catch(() => "");
    return t.includes("e2e: log marker") && t;
  });
  assert.match(text, /^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[webview\]\[INFO\] e2e: log marker$/m);
  assert.doesNotMatch(text, /debug is dropped/);
});

// Whether `value` has the result shape the command contract declares.
function hasShape(value, shape) {
  if (shape === "json") return true;
  if (shape === "null") return value === null;
  if (shape === "string" || shape === "number" || shape === "boolean") return typeof value === shape;
  if (shape.nullable !== undefined) return value === null || hasShape(value, shape.nullable);
  if (shape.array !== undefined) return Array.isArray(value) && value.every((v) => hasShape(v, shape.array));
  const fields = shape.object;
  if (value === null || typeof value !== "object" || Array.isArray(value)) return false;
  const keys = Object.keys(value);
  return keys.length === Object.keys(fields).length && keys.every((k) => k in fields && hasShape(value[k], fields[k]));
}

test("the program's answers have the shapes the command contract declares", async () => {
  const contract = JSON.parse(await readFile(process.env.VISTREL_COMMAND_CONTRACT, "utf8"));
  const shapes = new Map(contract.commands.map((c) => [c.name, c.result]));
  // Commands that need no arguments and change nothing the other tests look at.
  for (const name of ["pkce_pair", "deeplink_take", "mcp_executable", "plim_user_agent", "computer_use_permissions",
    "acp_engines", "local_engine_status", "lima_info", "broker_status", "aitools_status"]) {
    const answer = await app.invoke(name);
    assert.ok(hasShape(answer, shapes.get(name)), `${name}: ${JSON.stringify(answer)} is not ${JSON.stringify(shapes.get(name))}`);
  }
});
