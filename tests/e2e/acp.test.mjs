// Local coding agents in the real program: the page starts a real ACP agent (written on the
// SDK) through a stand-in package runner on PATH, talks to it over acp_send, answers its
// permission request, sees its file requests served and reported, and gets the exit event.
import assert from "node:assert/strict";
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, test } from "node:test";

import { startApp } from "./webdriver.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const agentScript = path.join(here, "../node/acp_agent.mjs");
const room = mkdtempSync(path.join(tmpdir(), "vistrel-e2e-acp-"));
const bin = path.join(room, "bin");
const project = path.join(room, "project");
mkdirSync(bin);
mkdirSync(project);
writeFileSync(path.join(project, "notes.txt"), "first\nsecond\nthird\n");
// The stand-in for the package runner records what it was asked and runs the SDK agent.
writeFileSync(
  path.join(bin, "npx"),
  `#!/bin/sh\nprintf '%s\\n' "$@" > "${room}/npx.args"\nexec '${process.execPath}' '${agentScript}'\n`,
);
chmodSync(path.join(bin, "npx"), 0o755);
process.env.PATH = `${bin}:${process.env.PATH}`;

let app;
before(async () => {
  app = await startApp();
  await app.listen("acp://message");
  await app.listen("acp://exit");
});
after(async () => {
  await app?.stop();
  rmSync(room, { recursive: true, force: true });
});

const messagesOf = async (handle) =>
  (await app.events("acp://message")).filter((e) => e.payload.handle === handle).map((e) => e.payload.message);

async function answerTo(handle, id) {
  return await app.until(async () => (await messagesOf(handle)).find((m) => m.id === id && !("method" in m)),
    { timeoutMs: 20000 });
}

test("the engines are listed with what is on the search path", async () => {
  const engines = await app.invoke("acp_engines");
  assert.deepEqual(engines.map((e) => e.id), ["claude-code", "codex", "cursor"]);
  assert.equal(engines[0].launchable, true);
  await assert.rejects(app.invoke("acp_start", { engine: "Codex", cwd: project }), (e) => e.rejection === "Unknown engine");
});

test("a prompt turn with file requests, a permission and the exit", async () => {
  const handle = await app.invoke("acp_start", { engine: "claude-code", cwd: project });
  assert.match(handle, /^[0-9a-f]{24}$/);

  await app.invoke("acp_send", {
    handle,
    message: { jsonrpc: "2.0", id: 1, method: "initialize", params: { protocolVersion: 1, clientCapabilities: { fs: { readTextFile: true, writeTextFile: true } } } },
  });
  assert.equal((await answerTo(handle, 1)).result.protocolVersion, 1);
  assert.deepEqual(readFileSync(path.join(room, "npx.args"), "utf8"), "-y\n@agentclientprotocol/claude-agent-acp@0.89.1\n");

  await app.invoke("acp_send", {
    handle,
    message: { jsonrpc: "2.0", id: 2, method: "session/new", params: { cwd: realpathSync(project), mcpServers: [] } },
  });
  const sessionId = (await answerTo(handle, 2)).result.sessionId;
  await app.invoke("acp_send", {
    handle,
    message: { jsonrpc: "2.0", id: 3, method: "session/prompt", params: { sessionId, prompt: [{ type: "text", text: "answer" }] } },
  });
  const permission = await app.until(
    async () => (await messagesOf(handle)).find((m) => m.method === "session/request_permission"),
    { timeoutMs: 20000 },
  );
  await app.invoke("acp_send", {
    handle,
    message: { jsonrpc: "2.0", id: permission.id, result: { outcome: { outcome: "selected", optionId: "allow" } } },
  });
  assert.equal((await answerTo(handle, 3)).result.stopReason, "end_turn");
  assert.equal(readFileSync(path.join(project, "out/answer.txt"), "utf8"), "answer: second\n");

  const messages = await messagesOf(handle);
  const reports = messages.filter((m) => m.method === "_vistrel/fs").map((m) => [m.params.request.method, m.params.ok]);
  assert.deepEqual(reports, [["fs/read_text_file", true], ["fs/write_text_file", true], ["fs/read_text_file", false]]);
  const chunk = messages.find((m) => m.method === "session/update").params.update.content.text;
  assert.match(chunk, /^read=second allowed=true outside=.*outside the session folder/);

  assert.equal(await app.invoke("acp_stop", { handle }), null);
  const exit = await app.until(async () => (await app.events("acp://exit")).find((e) => e.payload.handle === handle),
    { timeoutMs: 10000 });
  assert.equal(exit.payload.code, null);
  assert.match(exit.payload.stderr_tail, /agent ready in /);
  await assert.rejects(app.invoke("acp_send", { handle, message: {} }), (e) => e.rejection === "This session has ended.");
});
