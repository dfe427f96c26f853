// Local coding agents in the real program: the page starts a real ACP agent (written on the
// SDK) through a stand-in package runner on PATH, talks to it over acp_send, answers its
// permission request, sees its file requests served and reported, and gets the exit event.
// Then the whole way through the web interface: a coding tool made an agent of the (fake)
// platform takes a queued ticket, runs it in a local session, asks here for its OK, and answers
// on the ticket. With VISTREL_SCREENSHOTS=dir the screens are kept at 960 x 600 in both themes.
import assert from "node:assert/strict";
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, test } from "node:test";

import { startDesktopSession } from "./desktop_session.mjs";
import { button, click, keepShots, reload, showSignedInShell, typeInto, waitForText } from "./page_ui.mjs";

const SHOTS = process.env.VISTREL_SCREENSHOTS;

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
  `#!/bin/sh\nprintf '%s\\n' "$@" > "${room}/npx.args"\n` +
    // While the flag file is there the tool behaves as one whose sign-in ran out.
    `if [ -f "${room}/signed-out" ]; then echo 'Error: not logged in. Run the tool once to sign in.' >&2; exit 1; fi\n` +
    // While this flag file is there the agent never reads its input (a wedged agent).
    `if [ -f "${room}/never-reads" ]; then echo $$ > "${room}/agent.pid"; exec sleep 1000; fi\n` +
    `exec '${process.execPath}' '${agentScript}'\n`,
);
chmodSync(path.join(bin, "npx"), 0o755);
// The coding tool's own program, which tells that it is installed and its version.
writeFileSync(path.join(bin, "claude"), "#!/bin/sh\necho '2.1.4 (Claude Code)'\n");
chmodSync(path.join(bin, "claude"), 0o755);
process.env.PATH = `${bin}:${process.env.PATH}`;

let session;
let app;
let desktop;
let platform;
let tickets;
before(async () => {
  session = await startDesktopSession({
    fakes: "src/test/fakeTickets.ts",
    prepare: ({ platform: p, fakes }) => {
      tickets = new fakes.FakeTickets(p);
    },
  });
  ({ app, desktop, platform } = session);
  await app.listen("acp://message");
  await app.listen("acp://exit");
});
after(async () => {
  await session?.stop();
  rmSync(room, { recursive: true, force: true });
});

const messagesOf = async (handle) =>
  (await app.events("acp://message")).filter((e) => e.payload.handle === handle).map((e) => e.payload.message);

async function answerTo(handle, id) {
  return await app.until(async () => (await messagesOf(handle)).find((m) => m.id === id && !("method" in m)));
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
    async () => (await messagesOf(handle)).find((m) => m.method === "session/request_permission"));
  await app.invoke("acp_send", {
    handle,
    message: { jsonrpc: "2.0", id: permission.id, result: { outcome: { outcome: "selected", optionId: "allow" } } },
  });
  assert.equal((await answerTo(handle, 3)).result.stopReason, "end_turn");
  assert.equal(readFileSync(path.join(project, "out/answer.txt"), "utf8"), "answer: second\n");

  const messages = await messagesOf(handle);
  const reports = messages.filter((m) => m.method === "_vistrel/fs").map((m) => [m.params.request.method, m.params.ok]);
  assert.deepEqual(reports, [["fs/read_text_file", true], ["fs/write_text_file", true], ["fs/read_text_file", false]]);
  const chunk = messages.find((m) => m.method === "session/update" && m.params.update.sessionUpdate === "agent_message_chunk")
    .params.update.content.text;
  assert.match(chunk, /^read=second allowed=true outside=.*outside the session folder/);

  assert.equal(await app.invoke("acp_stop", { handle }), null);
  const exit = await app.until(async () => (await app.events("acp://exit")).find((e) => e.payload.handle === handle));
  assert.equal(exit.payload.code, null);
  assert.match(exit.payload.stderr_tail, /agent ready in /);
  await assert.rejects(app.invoke("acp_send", { handle, message: {} }), (e) => e.rejection === "This session has ended.");
});

test("an agent that never reads holds nothing: a 3 MiB send, then stop, each answered at once", async () => {
  writeFileSync(path.join(room, "never-reads"), "");
  try {
    const handle = await app.invoke("acp_start", { engine: "claude-code", cwd: project });
    const pid = Number(await app.until(async () => {
      try {
        return readFileSync(path.join(room, "agent.pid"), "utf8").trim() || null;
      } catch {
        return null;
      }
    }));
    // Three times the pipe's room: before, this held the window's thread for good.
    const prompt = { jsonrpc: "2.0", id: 1, method: "session/prompt", params: { text: "x".repeat(3 << 20) } };
    assert.equal(await app.invoke("acp_send", { handle, message: prompt }), null);
    // Held, the window's thread would never answer them: the script's bound fails the call.
    for (const [command, args] of [["acp_list", {}], ["acp_stop", { handle }]]) await app.invoke(command, args);
    await app.until(async () => (await app.events("acp://exit")).find((e) => e.payload.handle === handle));
    assert.throws(() => process.kill(pid, 0), { code: "ESRCH" });
  } finally {
    rmSync(path.join(room, "never-reads"), { force: true });
  }
});

// Each screen at 960 x 600 and laid out 800 wide, in both themes.
async function shot(name) {
  if (!SHOTS) return;
  for (const narrow of [false, true]) await keepShots(app, SHOTS, name, { narrow });
}

test("a reloaded page ends the agents it no longer knows", async () => {
  await showSignedInShell(app);
  const handle = await app.invoke("acp_start", { engine: "claude-code", cwd: project });
  assert.deepEqual(await app.invoke("acp_list"), [handle]);
  await reload(app);
  await app.until(async () => (await app.invoke("acp_list")).length === 0);
});

test("a ticket queued on the platform runs in a local session here and is answered", async () => {
  if (SHOTS) await app.resize(960, 600);
  // Claude Code was made an agent of the organization on this computer before (the folder
  // chooser that making one asks is the desktop's own dialog): the platform has its actor and
  // enqueue composition, and this computer keeps the binding to the project folder.
  const workflowType = "composition.local-engine-enqueue";
  tickets.compositions.push({ composition_uuid: "comp-1", name: "local-engine-enqueue", status: "active", workflow_type: workflowType });
  tickets.configs.set("config-1", {});
  const actor = { actor_uuid: "actor-1", name: "claude-code-on-e2e", agent_config_uuid: "config-1", status: "active", on_invoke: { workflow_type: workflowType, input_data: {} } };
  tickets.actors.set(actor.actor_uuid, actor);
  const binding = { actorUuid: actor.actor_uuid, actorName: actor.name, configUuid: "config-1", engineId: "claude-code", folder: project, enabled: true };
  await app.execute("localStorage.setItem(arguments[0], JSON.stringify([arguments[1]]));",
    [`local-engines.${platform.identity.organization.uuid}`, binding]);
  await showSignedInShell(app);
  await click(app, "//nav[@aria-label='Sections']" + button("Agents"));
  await waitForText(app, "Coding tools on this computer");
  await waitForText(app, "2.1.4 (Claude Code)");
  await waitForText(app, actor.name);
  await shot("coding-tools-agent");

  // A task queued from here comes back as a ticket and starts on this computer.
  await typeInto(app, "//input[@placeholder='Give it a task through Merovant']", "Write the answer file");
  await click(app, button("Queue"));
  await waitForText(app, "Queued in Merovant. This computer picks it up within 30 seconds.");
  const ticket = await app.until(async () => tickets.tickets[0]);
  await app.until(async () => ticket.status === "in_progress");

  // It asks here before writing: the session shows who asked and the request.
  await click(app, "//*[@role='option'][contains(., 'needs your OK')]");
  await waitForText(app, "Write out/answer.txt");
  await waitForText(app, "A Merovant task from Grace Hopper.");
  // The desktop was told that work from the platform started here, and who asked for it.
  const started = await app.until(async () => desktop.notified.find((n) => n.summary.startsWith("Claude Code started")));
  assert.deepEqual([started.summary, started.body],
    ["Claude Code started a Merovant task on this computer", "Write the answer file · from Grace Hopper"]);
  await shot("session-permission");
  await click(app, button("Allow"));

  await app.until(async () => ticket.status === "resolved");
  assert.equal(readFileSync(path.join(project, "out/answer.txt"), "utf8"),
    `Write the answer file\n\n(Merovant ticket ${ticket.uuid}. Work in this folder only. When done, reply with a short summary of what you changed.): second\n`);
  assert.equal(ticket.comments.length, 1);
  assert.match(ticket.comments[0].body, /^Claude Code on this computer:\n\nread=second allowed=true outside=/);
  assert.deepEqual(ticket.transitions.map((t) => t.intent ?? t.to_status), ["start", "resolve"]);
  await waitForText(app, "Session ended.");
  await waitForText(app, "You chose: Allow");
  await shot("session-ended");

  // Approving changes automatically asks first, and says what it allows.
  await click(app, "//*[@role='option'][contains(., 'Coding tools')]");
  await click(app, "//label[contains(., 'Approve changes automatically')]");
  await waitForText(app, "without asking you first");
  await shot("auto-approve-confirm");
  await click(app, "//*[@role='alertdialog']" + button("Cancel"));

  // A tool whose sign-in ran out: the ticket is blocked with what to do, the session shows why.
  writeFileSync(path.join(room, "signed-out"), "");
  await typeInto(app, "//input[@placeholder='Give it a task through Merovant']", "Fix the build");
  await click(app, button("Queue"));
  const second = await app.until(async () => tickets.tickets[1]);
  await app.until(async () => second.status === "blocked");
  const notSignedIn = "Claude Code isn’t signed in on this computer. Sign in with its own app or CLI, then start again.";
  assert.deepEqual(second.comments.map((c) => c.body), [`Couldn’t run on this computer: ${notSignedIn}`]);
  await click(app, "//*[@role='option'][contains(., 'failed')]");
  await waitForText(app, notSignedIn);
  await shot("session-failed");
});
