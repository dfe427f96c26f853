// The agents VM and the runner in the real program, against the recording stand-ins for the VM
// tool and the container tool (tests/lima/fakes): what the page gets back, the progress events
// it hears and exactly how the tools were called.
import assert from "node:assert/strict";
import { chmodSync, existsSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, beforeEach, test } from "node:test";

import { vmTools } from "./vm_tools.mjs";
import { startApp } from "./webdriver.mjs";

const digest = "sha256:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const runningVm = JSON.stringify({
  name: "merovant-agents", status: "Running", arch: "x86_64", cpus: 4, memory: 8589934592, disk: 107374182400, vmType: "qemu",
});

let app;
let tools;
let bin;
let fakeDir;

const scenario = (key, suffix, content) => tools.scenario(key, suffix, content);
const calls = () => tools.calls();
const limaHome = () => path.join(process.env.HOME, ".merovant", "lima");

before(async () => {
  tools = vmTools();
  ({ bin, fakeDir } = tools);
  app = await startApp();
  await app.listen("lima://progress");
});

beforeEach(async () => {
  tools.reset();
  scenario("version", ".out", "limactl version 1.2.1\n");
  await app.execute("window.__e2eEvents['lima://progress'].length = 0;");
});

after(async () => {
  await app?.stop();
  tools?.remove();
});

test("lima_info names the tool, its version and the program's own Lima home; no VM yet", async () => {
  const info = await app.invoke("lima_info");
  assert.deepEqual(info, {
    limactl: path.join(bin, "limactl"),
    version: "limactl version 1.2.1",
    app_managed: false,
    lima_home: limaHome(),
    vm: null,
  });
  const recorded = calls();
  assert.deepEqual(recorded.map((c) => c.args), [["--version"], ["list", "--json"]]);
  assert.ok(recorded.every((c) => c.tool === "limactl" && c.limaHome === limaHome()));
});

test("lima_info reports the agents VM with its disk use", async () => {
  scenario("list", ".out", `${JSON.stringify({ name: "other", status: "Running" })}\n${runningVm}\n`);
  scenario("du", ".out", "2048\t/somewhere\n");
  const info = await app.invoke("lima_info");
  assert.deepEqual(info.vm, {
    status: "Running", arch: "x86_64", cpus: 4, memory_bytes: 8589934592, disk_bytes: 107374182400,
    used_bytes: 2048 * 1024, vm_type: "qemu",
  });
  const du = calls().find((c) => c.tool === "du");
  assert.deepEqual(du.args, ["-sk", path.join(limaHome(), "merovant-agents")]);
});

test("lima_create creates and starts the VM and streams the tool's messages to the page", async () => {
  scenario("create", ".out",
    'time="2026-12-14T08:00:00Z" level=info msg="Creating an instance \\"merovant-agents\\""\n\n' +
    "plain progress line\r\n");
  scenario("start", ".err", 'time="2026-12-14T08:00:01Z" level=info msg="READY. Run `limactl shell merovant-agents`"\n');
  assert.equal(await app.invoke("lima_create", { cpus: 4, memoryGib: 8, diskGib: 100 }), null);

  assert.deepEqual(calls().map((c) => c.args), [
    ["list", "--json"],
    ["create", "--name=merovant-agents", "--cpus=4", "--memory=8", "--disk=100", "--mount-none", "--tty=false",
      "template:ubuntu-25.10"],
    ["start", "merovant-agents", "--tty=false"],
  ]);
  assert.ok(calls().every((c) => c.limaHome === limaHome()));
  const events = await app.until(async () => {
    const got = await app.events("lima://progress");
    return got.length >= 3 && got;
  });
  assert.deepEqual(events.map((e) => e.payload), [
    { op: "create", line: 'Creating an instance "merovant-agents"' },
    { op: "create", line: "plain progress line" },
    { op: "start", line: "READY. Run `limactl shell merovant-agents`" },
  ]);
  assert.ok(events.every((e) => e.event === "lima://progress"));
});

test("lima_create refuses bad sizes, an existing VM and reports the tool's failure", async () => {
  for (const args of [{ cpus: 0, memoryGib: 8, diskGib: 100 }, { cpus: 4, memoryGib: 65, diskGib: 100 },
    { cpus: 4, memoryGib: 8, diskGib: 19 }]) {
    await assert.rejects(app.invoke("lima_create", args),
      (e) => e.rejection === "Choose 1–32 CPUs, 2–64 GB memory and 20–500 GB disk.", JSON.stringify(args));
  }
  assert.deepEqual(calls(), []);

  scenario("list", ".out", `${runningVm}\n`);
  await assert.rejects(app.invoke("lima_create", { cpus: 4, memoryGib: 8, diskGib: 100 }),
    (e) => e.rejection === "The agents VM already exists.");
  assert.ok(!calls().some((c) => c.args[0] === "create"));

  tools.forget("list", ".out");
  scenario("create", ".err", 'level=fatal msg="template not found"\n');
  scenario("create", ".exit", "1");
  await assert.rejects(app.invoke("lima_create", { cpus: 2, memoryGib: 4, diskGib: 20 }),
    (e) => e.rejection === "template not found");
  assert.ok(!calls().some((c) => c.args[0] === "start"));
  const events = await app.until(async () => {
    const got = await app.events("lima://progress");
    return got.length >= 1 && got;
  });
  assert.deepEqual(events.map((e) => e.payload), [{ op: "create", line: "template not found" }]);
});

test("broker_status with the VM stopped runs nothing inside it", async () => {
  scenario("list", ".out", `${runningVm.replace("Running", "Stopped")}\n`);
  assert.deepEqual(await app.invoke("broker_status"), {
    vm_running: false, image_digest: null, image_arch: null, container: "missing", started_at: null,
    instance_uuid: null, group_uuid: null,
  });
  assert.ok(!calls().some((c) => c.args[0] === "shell"));
});

test("broker_status of a running runner reads the image, the container and the runner's ids", async () => {
  scenario("list", ".out", `${runningVm}\n`);
  scenario("nerdctl.image-inspect", ".out", `["merovant.azurecr.io/runner@${digest}"] amd64\n`);
  scenario("nerdctl.inspect", ".out", "running 2026-12-14T07:00:00Z\n");
  scenario("nerdctl.exec", ".out", JSON.stringify({ meta: { RunnerInstanceUUID: "inst-1", runner_group_uuid: "grp-1" } }));
  assert.deepEqual(await app.invoke("broker_status"), {
    vm_running: true, image_digest: digest, image_arch: "amd64", container: "running",
    started_at: "2026-12-14T07:00:00Z", instance_uuid: "inst-1", group_uuid: "grp-1",
  });
  const shells = calls().filter((c) => c.tool === "limactl" && c.args[0] === "shell");
  assert.ok(shells.length >= 3);
  for (const c of shells) assert.deepEqual(c.args.slice(0, 7), ["shell", "--workdir", "/", "merovant-agents", "--", "bash", "-c"]);
  const nerdctl = calls().filter((c) => c.tool === "nerdctl").map((c) => c.args.slice(0, 2));
  assert.deepEqual(nerdctl, [["image", "inspect"], ["inspect", "merovant-runner"], ["exec", "merovant-runner"]]);
});

test("starting, stopping, resizing and deleting the VM call the tool as expected and stream under their op", async () => {
  scenario("list", ".out", `${runningVm.replace("Running", "Stopped")}\n`);
  const cases = [
    { command: "lima_start", args: {}, op: "start", expected: ["start", "merovant-agents", "--tty=false"] },
    { command: "lima_stop", args: {}, op: "stop", expected: ["stop", "merovant-agents"] },
    {
      command: "lima_set_resources", args: { cpus: 2, memoryGib: 4, diskGib: 120 }, op: "edit",
      expected: ["edit", "merovant-agents", "--cpus=2", "--memory=4", "--tty=false", "--disk=120"],
    },
    { command: "lima_delete", args: {}, op: "delete", expected: ["delete", "--force", "merovant-agents"] },
  ];
  for (const c of cases) scenario(c.op, ".out", `time="x" level=info msg="${c.op} done"\n`);
  for (const c of cases) {
    assert.equal(await app.invoke(c.command, c.args), null, c.command);
    assert.deepEqual(calls().filter((call) => call.tool === "limactl" && call.args[0] === c.op).map((call) => call.args),
      [c.expected], c.command);
  }
  const events = await app.until(async () => {
    const got = await app.events("lima://progress");
    return got.length >= cases.length && got;
  });
  assert.deepEqual(events.map((e) => e.payload), cases.map((c) => ({ op: c.op, line: `${c.op} done` })));
  // A disk only grows.
  await assert.rejects(app.invoke("lima_set_resources", { cpus: 2, memoryGib: 4, diskGib: 99 }),
    (e) => e.rejection === "A VM disk can grow but not shrink.");
});

test("local_engine_status reports the VM tool, the agents VM and the agent programs found", async () => {
  scenario("list", ".out", `${runningVm}\n`);
  const codex = path.join(bin, "codex");
  writeFileSync(codex, "#!/bin/sh\nprintf '\\n  codex-cli 0.9.1  \\nmore\\n'\n");
  chmodSync(codex, 0o755);
  try {
    const status = await app.invoke("local_engine_status");
    assert.equal(status.os, "linux");
    assert.equal(status.needs_vm, false);
    assert.deepEqual(status.lima, { path: path.join(bin, "limactl"), version: "limactl version 1.2.1" });
    assert.equal(status.vm.name, "merovant-agents");
    assert.equal(status.vm.status, "Running");
    assert.deepEqual(status.other_engines.map((e) => e.id), ["claude-code", "codex", "cursor", "goose"]);
    assert.deepEqual(status.other_engines[1].tool, { path: codex, version: "codex-cli 0.9.1" });
    // Only looks: the listing, never anything that changes the VM.
    assert.ok(calls().filter((c) => c.tool === "limactl").every((c) => ["list", "--version"].includes(c.args[0])));
  } finally {
    rmSync(codex);
  }
});

test("broker_start hands the token to the VM on standard input only and starts the runner", async () => {
  const group = "0123456789abcdef0123456789abcdef";
  await assert.rejects(app.invoke("broker_start", { token: "t", groupUuid: "x; rm -rf /", maxConcurrency: 2, repositoryAcquisition: false }),
    (e) => e.rejection === "Invalid runner group.");
  assert.deepEqual(calls(), []);

  scenario("nerdctl.image-inspect", ".out", `["merovant.azurecr.io/runner@${digest}"] amd64\n`);
  assert.equal(await app.invoke("broker_start",
    { token: " page-secret-token\n", groupUuid: group, maxConcurrency: 3, repositoryAcquisition: true }), null);
  const key = path.join(fakeDir, "shm", "merovant-runner", "api-key");
  assert.equal(readFileSync(key, "utf8"), "page-secret-token");
  for (const c of calls()) {
    assert.ok(!c.args.some((a) => a.includes("page-secret-token")), `${c.tool} ${c.args.join(" ")}`);
  }
  const run = calls().filter((c) => c.tool === "nerdctl").at(-1);
  assert.deepEqual(run.args.slice(0, 4), ["run", "-d", "--name", "merovant-runner"]);
  assert.deepEqual(run.args.slice(-3), ["serve", "--group", group]);
  assert.ok(run.args.includes(`ZUNVEK_RUNNER_ENVIRONMENT_DIGEST=${digest}`));

  assert.equal(await app.invoke("broker_stop"), null);
  assert.ok(!existsSync(key));
});
