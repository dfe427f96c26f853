// Updating the program end to end: a copy of the program runs from a folder of its own, asks a
// loopback manifest server for a newer version, downloads a package signed at test time with
// minisign, checks it with the key it was given and replaces its own file; a bad signature or
// another key leaves the file alone. Then the program restarts and comes back.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";

import { channelMessages, invokeWithChannel } from "./page_channels.mjs";
import { startApp } from "./webdriver.mjs";
import { button, click, keepShots, runMenuCommand, waitFor } from "./page_ui.mjs";
import { attachToProgram, programProcesses } from "./running_program.mjs";

let app;
let server;
let room;
let copy;
let original;
let pkg;
const files = new Map();  // served path -> bytes
let manifest;
const restarted = [];
let restartAsked = false;

const sha = (bytes) => createHash("sha256").update(bytes).digest("hex");

function keyPair(name) {
  const pub = path.join(room, `${name}.pub`);
  const sec = path.join(room, `${name}.sec`);
  execFileSync("minisign", ["-G", "-W", "-p", pub, "-s", sec], { stdio: "ignore" });
  return { pub, sec };
}

// The base64 of the .minisig file for `bytes`, signed with `key` by our release step (its
// trusted comment names the version and the platform).
function sign(key, bytes, version = "0.1.70") {
  const file = path.join(room, `signed-${Math.random().toString(36).slice(2)}`);
  writeFileSync(file, bytes);
  const out = `${file}-release`;
  const release = path.join(import.meta.dirname, "../../scripts/release.sh");
  execFileSync("bash", [release, "--key", key.sec, "--url", "http://127.0.0.1/r", "--version", version, "--program", file, out], { stdio: "ignore" });
  return readFileSync(path.join(out, `merovant-vistrel-${version}-linux-x86_64.minisig`)).toString("base64");
}

function offer(version, file, signature) {
  return {
    version,
    notes: "Faster and kinder",
    pub_date: "2026-12-14T08:00:00Z",
    platforms: { "linux-x86_64": { url: `http://127.0.0.1:${server.address().port}/${file}`, signature } },
  };
}

let good;
let other;

before(async () => {
  room = mkdtempSync(path.join(tmpdir(), "updater-e2e-"));
  const folder = path.join(room, "app");
  mkdirSync(folder);
  copy = path.join(folder, "merovant-vistrel");
  copyFileSync(process.env.VISTREL_BINARY, copy);
  chmodSync(copy, 0o755);
  original = readFileSync(copy);
  // The new version: the program itself with a marker after its last byte (still runs).
  pkg = Buffer.concat([original, Buffer.from(`\n#e2e-update ${Date.now()}\n`)]);
  good = keyPair("good");
  other = keyPair("other");
  files.set("/package", pkg);
  files.set("/first", Buffer.concat([original, Buffer.from("\n#e2e-first-step\n")]));
  files.set("/tampered", Buffer.concat([pkg.subarray(0, -1), Buffer.from("?")]));

  server = createServer((req, res) => {
    if (req.url === "/manifest.json") {
      res.writeHead(200, { "content-type": "application/json" });
      return res.end(JSON.stringify(manifest));
    }
    const bytes = files.get(req.url);
    if (!bytes) {
      res.writeHead(404);
      return res.end();
    }
    res.writeHead(200, { "content-type": "application/octet-stream", "content-length": bytes.length });
    res.end(bytes);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  process.env.VISTREL_TEST_UPDATER_ENDPOINT = `http://127.0.0.1:${server.address().port}/manifest.json`;
  process.env.VISTREL_TEST_UPDATER_PUBKEY = readFileSync(good.pub).toString("base64");
  app = await startApp({ binary: copy });
});

after(async () => {
  // A restart ends the first session with the old image: its driver goes first, so that ending
  // the session waits on nothing that is gone.
  if (restartAsked) await app?.driver.stop();
  await app?.stop();
  // A restarted program that outlived its session; only while the pid is still that program.
  for (const { pid } of programProcesses(copy ?? "")) {
    if (restarted.includes(pid)) process.kill(pid, "SIGTERM");
  }
  server?.close();
  if (room) rmSync(room, { recursive: true, force: true });
});

// The folder holds the program's file only, byte for byte as given.
function assertCopyIs(bytes) {
  assert.deepEqual(readdirSync(path.dirname(copy)), ["merovant-vistrel"]);
  assert.equal(sha(readFileSync(copy)), sha(bytes));
}

test("no offer when the manifest's version is not newer", async () => {
  for (const version of ["0.1.69", "v0.1.69", "0.1.68", "0.1.69-rc.1"]) {
    manifest = offer(version, "package", sign(good, pkg));
    assert.equal(await app.invoke("plugin:updater|check"), null, version);
  }
});

test("a newer version is offered with its notes and date", async () => {
  manifest = offer("0.1.70", "package", sign(good, pkg));
  const update = await app.invoke("plugin:updater|check");
  assert.equal(typeof update.rid, "number");
  delete update.rid;
  assert.deepEqual(update, { version: "0.1.70", body: "Faster and kinder", date: "2026-12-14T08:00:00Z", currentVersion: "0.1.69" });
});

test("the update sheet draws its release notes as markdown, with the moment they were published", async () => {
  manifest = { ...offer("0.1.70", "package", sign(good, pkg)), notes: "## Fixes\n\n- **Faster** start\n- Kinder errors" };
  await runMenuCommand(app, "check-updates", () => app.execute("return document.querySelector('[role=dialog]') !== null;"));
  await waitFor(app, "//*[@role='dialog']//*[self::h2 or self::h3 or self::h4 or self::h5][normalize-space(.)='Fixes']");
  const sheet = await app.execute("return document.querySelector('[role=dialog]').innerText;");
  assert.ok(!sheet.includes("##") && !sheet.includes("**"), sheet);
  // The page speaks the system's language, Portuguese when it has none of its own.
  assert.match(sheet, /(Published Dec 14, 2026|Publicada em 14 de dez\. de 2026), \d\d:00\./);
  if (process.env.VISTREL_SCREENSHOTS) {
    await app.resize(960, 600);
    await keepShots(app, process.env.VISTREL_SCREENSHOTS, "update-sheet");
    execFileSync("import", ["-window", "root", `${process.env.VISTREL_SCREENSHOTS}/update-sheet-root.png`]);
  }
  await click(app, `${button("Not now")} | ${button("Agora não")}`);
});

test("a package that does not match its signature, signed with another key or for another release, is refused and changes nothing", async () => {
  const cases = [
    { name: "tampered", manifest: () => offer("0.1.70", "tampered", sign(good, pkg)), error: "the update's signature does not match its content" },
    { name: "other key", manifest: () => offer("0.1.70", "package", sign(other, pkg)), error: "the update was signed with another key" },
    { name: "garbage", manifest: () => offer("0.1.70", "package", "bm90IGEgc2lnbmF0dXJl"), error: "the update's signature is incomplete" },
    { name: "an older release offered as new", manifest: () => offer("0.1.70", "package", sign(good, pkg, "0.1.60")), error: "the update's signature is not for version 0.1.70" },
  ];
  for (const c of cases) {
    manifest = c.manifest();
    const { rid } = await app.invoke("plugin:updater|check");
    await assert.rejects(invokeWithChannel(app, "plugin:updater|download_and_install", { rid }, "onEvent", c.name),
      (e) => e.rejection === c.error, c.name);
    assertCopyIs(original);
  }
});

test("an update fetched over anything but https is refused", async () => {
  const url = `http://127.0.0.2:${server.address().port}/package`;
  manifest = { ...offer("0.1.70", "package", sign(good, pkg)), platforms: { "linux-x86_64": { url, signature: sign(good, pkg) } } };
  const { rid } = await app.invoke("plugin:updater|check");
  await assert.rejects(app.invoke("plugin:updater|download_and_install", { rid }),
    (e) => e.rejection === `updates are only fetched over https: ${url}`);
  assertCopyIs(original);
});

test("download and install as two steps; install alone waits for a download", async () => {
  const first = files.get("/first");
  manifest = offer("0.1.70", "first", sign(good, first));
  const { rid } = await app.invoke("plugin:updater|check");
  await assert.rejects(app.invoke("plugin:updater|install", { rid }), (e) => e.rejection === "the update has not been downloaded");
  assert.equal(await app.invoke("plugin:updater|download", { rid }), null);
  assertCopyIs(original);
  assert.equal(await app.invoke("plugin:updater|install", { rid }), null);
  assertCopyIs(first);
  await assert.rejects(app.invoke("plugin:updater|install", { rid: rid + 1000 }), (e) => e.rejection === `invalid update id ${rid + 1000}`);
});

test("download_and_install reports its progress and replaces the program's file", async () => {
  manifest = offer("0.1.70", "package", sign(good, pkg));
  const { rid } = await app.invoke("plugin:updater|check");
  assert.equal(await invokeWithChannel(app, "plugin:updater|download_and_install", { rid }, "onEvent", "install"), null);
  assertCopyIs(pkg);
  const events = await app.until(async () => {
    const got = await channelMessages(app, "install");
    return got.at(-1)?.event === "Finished" && got;
  });
  assert.deepEqual(events[0], { event: "Started", data: { contentLength: pkg.length } });
  const progress = events.slice(1, -1);
  assert.ok(progress.length > 0 && progress.every((e) => e.event === "Progress"));
  assert.equal(progress.reduce((sum, e) => sum + e.data.chunkLength, 0), pkg.length);
  assert.deepEqual(events.at(-1), { event: "Finished" });
  // The running program still answers from the replaced file.
  assert.equal(await app.invoke("plugin:app|version"), "0.1.69");
});

test("after the update the program restarts from the installed file and comes back", async () => {
  const [old] = programProcesses(copy);
  assert.ok(old, "the program's process is found");
  assert.equal(old.exe, `${copy} (deleted)`);  // still the image of the replaced file
  restartAsked = true;
  const restart = app.invoke("plugin:process|restart").catch((e) => e);
  // The program starts again from its file as it is now, in its own process or a new one; a fork
  // of it (before it starts a helper) runs that file too for a moment, as a child of the program.
  const next = await app.until(() => {
    const found = programProcesses(copy).filter((p) => p.exe === copy);
    return found.find((p) => !found.some((parent) => parent.pid === p.ppid));
  }).catch((e) => {
    throw new Error(`the program did not start again from ${copy}`, { cause: e });
  });
  restarted.push(next.pid);
  assert.deepEqual(next.args, old.args);
  // The first session ended with the old image; a new one attaches to the program as it runs now.
  // Ending its driver ends the restart's call too, which the old image may never have answered.
  await app.driver.stop();
  await restart;
  const again = await attachToProgram(next.pid);
  try {
    assert.equal(await again.invoke("plugin:app|version"), "0.1.69");
    assert.equal(await again.invoke("plugin:app|name"), "Merovant Vistrel");
  } finally {
    await again.stop();
  }
});
