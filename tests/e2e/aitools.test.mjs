// Connecting an AI tool from the page of the real program: status, preview and apply on a real
// configuration file in the test's own home folder, checked on disk byte for byte.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { startApp } from "./webdriver.mjs";

const home = process.env.HOME;
const folder = path.join(home, ".cursor");
const file = path.join(folder, "mcp.json");
const backup = `${file}.bak`;
// Another server and another setting, in the person's own layout.
const original =
  '{\n  "mcpServers": {\n    "other": {\n      "command": "/usr/bin/other-tool",\n      "args": ["serve", "--port", "7"]\n    }\n  },\n' +
  '  "editor.tabSize": 3\n}\n';
const otherEntry = '"other": {\n      "command": "/usr/bin/other-tool",\n      "args": ["serve", "--port", "7"]\n    }';

let app;
let program;
before(async () => {
  mkdirSync(folder, { recursive: true });
  writeFileSync(file, original, { mode: 0o640 });
  app = await startApp();
  program = process.env.VISTREL_BINARY;
});
after(async () => {
  await app?.stop();
});

const cursorStatus = async () => (await app.invoke("aitools_status")).find((s) => s.id === "cursor");

test("the status lists every tool and finds the tool's folder and file", async () => {
  const statuses = await app.invoke("aitools_status");
  assert.deepEqual(statuses.map((s) => s.id), ["claude-code", "claude-desktop", "cursor", "codex", "vscode"]);
  assert.deepEqual(await cursorStatus(), {
    id: "cursor", name: "Cursor", found: folder, config_path: file, link: "absent", command: null, problem: null,
  });
});

test("connecting adds the entry beside the others, after a backup of the file as it was", async () => {
  const preview = await app.invoke("aitools_preview", { id: "cursor", connect: true });
  assert.equal(preview.config_path, file);
  assert.equal(preview.changes, true);
  assert.equal(preview.backup_path, backup);
  assert.ok(preview.diff.startsWith(`--- ${file}\n+++ ${file}\n@@ `), preview.diff);
  assert.match(preview.diff, /^\+ {4}"merovant": \{$/m);
  assert.doesNotMatch(preview.diff, /^-(?!-- )/m);
  // A preview writes nothing.
  assert.equal(readFileSync(file, "utf8"), original);

  const applied = await app.invoke("aitools_apply", { id: "cursor", connect: true });
  assert.equal(applied.changed, true);
  assert.equal(applied.backup_path, backup);
  assert.equal(readFileSync(backup, "utf8"), original);

  const text = readFileSync(file, "utf8");
  assert.ok(text.includes(otherEntry), text);
  assert.ok(text.includes('  "editor.tabSize": 3\n}\n'), text);
  const parsed = JSON.parse(text);
  assert.deepEqual(parsed.mcpServers.merovant, { command: program, args: ["mcp"] });
  assert.deepEqual(Object.keys(parsed.mcpServers), ["other", "merovant"]);
  assert.equal(statSync(file).mode & 0o777, 0o640);

  const status = await cursorStatus();
  assert.equal(status.link, "connected");
  assert.equal(status.command, program);
  // Connecting again changes nothing.
  assert.equal((await app.invoke("aitools_preview", { id: "cursor", connect: true })).changes, false);
});

test("disconnecting removes only the entry", async () => {
  const connected = readFileSync(file, "utf8");
  const preview = await app.invoke("aitools_preview", { id: "cursor", connect: false });
  assert.equal(preview.changes, true);
  assert.match(preview.diff, /^- {4}"merovant": \{$/m);
  assert.doesNotMatch(preview.diff, /^\+(?!\+\+ )/m);

  const applied = await app.invoke("aitools_apply", { id: "cursor", connect: false });
  assert.equal(applied.changed, true);
  assert.equal(readFileSync(backup, "utf8"), connected);
  assert.equal(readFileSync(file, "utf8"), original);
  assert.equal(statSync(file).mode & 0o777, 0o640);
  assert.equal((await cursorStatus()).link, "absent");
});

test("an unknown tool is refused and its files are left alone", async () => {
  await assert.rejects(app.invoke("aitools_preview", { id: "no-such-tool", connect: true }),
    (e) => e.rejection === "Unknown tool no-such-tool");
  await assert.rejects(app.invoke("aitools_apply", { id: "no-such-tool", connect: true }),
    (e) => e.rejection === "Unknown tool no-such-tool");
  assert.equal(readFileSync(file, "utf8"), original);
});
