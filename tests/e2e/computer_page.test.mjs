// Runners → This computer in the real program: a person walks the five steps (VM support, the
// agents VM, the coding image, the connection to a runner group, the runner) against the
// recording stand-ins of the VM tool, the container tool and the cloud CLI, with the fake
// platform's runner groups and tokens. With VISTREL_SCREENSHOTS set, each screen is kept as a
// picture at 960 x 600 (and laid out 800 wide) in both themes.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { answerEmpty, loadFakePlatform, loadWebModule, servePlatform } from "./fake_platform.mjs";
import { startKeyring, storeSignedInSession } from "./keyring.mjs";
import { button, click, findAll, keepShots, runMenuCommand, showSignedInShell, typeInto, viewTitle, waitFor, waitForText } from "./page_ui.mjs";
import { TOOLS, vmTools } from "./vm_tools.mjs";
import { startApp } from "./webdriver.mjs";

const SHOTS = process.env.VISTREL_SCREENSHOTS;

const GROUP = "0123456789abcdef0123456789abcdef";
const INSTANCE = "fedcba98765432100123456789abcdef";
const DIGEST = "sha256:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const vmList = (status) => `${JSON.stringify({
  name: "merovant-agents", status, arch: "x86_64", cpus: 2, memory: 6 * 1024 ** 3, disk: 60 * 1024 ** 3, vmType: "qemu",
})}\n`;

let keyring;
let platform;
let runners;
let tools;
// Each read of the page runs half a dozen stand-in tools (a process each), and a step waits for
// the action and the read after it: on a loaded machine with two cores that is minutes.
const TOOLS_WAIT = 120_000;
let app;

before(async () => {
  keyring = await startKeyring();
  const { FakePlatform, fakeJwt } = await loadFakePlatform();
  const { FakeRunners } = await loadWebModule("src/test/fakeRunners.ts");
  storeSignedInSession(fakeJwt);
  platform = new FakePlatform();
  answerEmpty(platform);
  runners = new FakeRunners(platform);
  runners.groups = [{ uuid: GROUP, name: "Team laptops", description: "Computers of the team", backend_type: "forgel", hosted: false }];
  runners.spaces = [{ storage_space_uuid: "space-1", label: "Team storage" }];
  await servePlatform(platform);
  // VM support is missing at first: every stand-in but the VM tool.
  tools = vmTools({ tools: TOOLS.filter((t) => t !== "limactl") });
  tools.reset();
  tools.scenario("version", ".out", "limactl version 1.2.1\n");
  tools.scenario("du", ".out", "3145728\t/vm\n");
  app = await startApp();
  await showSignedInShell(app);
});

after(async () => {
  await app?.stop();
  await platform?.stop();
  keyring?.stop();
  tools?.remove();
});

// `step`: the step brought into view first.
async function shot(name, step) {
  if (!SHOTS) return;
  if (step) await app.execute("document.getElementById(arguments[0])?.scrollIntoView({ block: 'center' });", [`computer-step-${step}`]);
  await keepShots(app, SHOTS, name);
  await keepShots(app, SHOTS, name, { narrow: true });
}

const inStep = (id, xpath) => `//li[@id='computer-step-${id}']${xpath}`;
const stepState = (id) => app.execute("return document.getElementById(arguments[0])?.dataset.state ?? null;", [`computer-step-${id}`]);
const called = (tool, first) => tools.calls().some((c) => c.tool === tool && c.args[0] === first);

// The action under way, while there is one.
const WORKING = "//*[@role='status' and @aria-live='polite']";

// "Check again" as a person presses it once the page can take it: after the action under way
// (a check meanwhile only waits for the action's own read, which may have come before the test
// changed what the tools answer) and once the organization's computers are read (the button is
// disabled until then). The test drives every read it needs this way, never the page's timer.
async function checkAgain() {
  await app.until(async () => (await findAll(app, WORKING)).length === 0, { timeoutMs: TOOLS_WAIT });
  await click(app, button("Check again"), { timeoutMs: TOOLS_WAIT });
}

// Waits for the stand-ins to be called as `called` says; a failure tells what the page shows and
// the last calls the stand-ins got.
async function untilTools(called) {
  try {
    await app.until(called, { timeoutMs: TOOLS_WAIT });
  } catch (e) {
    const shown = await app.execute("return document.body.innerText;").catch(() => "?");
    const last = tools.calls().slice(-8).map((c) => `${c.tool} ${c.args.join(" ")}`).join("\n");
    throw new Error(`${e.message}; the page shows:\n${shown}\nthe last calls:\n${last}`, { cause: e });
  }
}

async function type(xpath, text) {
  // End, then Backspace over what the field holds, so the typing replaces it (as a person would).
  await typeInto(app, xpath, `\uE010${"\uE003".repeat(6)}${text}`);
}

test("the page walks the five steps with the VM tools' stand-ins and the platform's runner group", async () => {
  if (SHOTS) await app.resize(960, 600);
  await runMenuCommand(app, "go-runners", async () => (await viewTitle(app)) === "This computer");
  await waitForText(app, "Linux · x86_64");

  // 1. VM support: missing until the tool is there; "Check again" finds it.
  await waitForText(app, "Needed to run the coding agent’s Linux sandbox on this computer.");
  assert.equal(await stepState("support"), "todo");
  await waitForText(app, "Team laptops");
  await shot("computer-1-support");
  tools.add("limactl");
  await checkAgain();
  await waitForText(app, "Installed · 1.2.1");

  // 2. The agents VM: created with the sizes typed, its progress shown while the tool works.
  await waitFor(app, inStep("vm", "//button[normalize-space(.)='Create VM']"));
  await shot("computer-2-vm", "vm");
  await type(inStep("vm", "//label[contains(., 'CPUs')]/input"), "2");
  tools.scenario("create", ".out", 'time="x" level=info msg="Downloading the Ubuntu image for limactl"\nlevel=info msg="Creating an instance"\n');
  // The start is held until the VM tool's list tells of the running VM: the page reads the list
  // as soon as the start ends, and this test may see the call come late on a busy machine.
  tools.scenario("start", ".hold", "");
  tools.scenario("start", ".err", 'level=info msg="READY. Run `limactl shell merovant-agents`"\n');
  await click(app, inStep("vm", "//button[normalize-space(.)='Create VM']"));
  await untilTools(async () => called("limactl", "start"));
  tools.scenario("list", ".out", vmList("Running"));
  await waitForText(app, "Creating the VM (first time downloads Ubuntu)…");
  await waitForText(app, "Downloading the Ubuntu image for VM support");
  await shot("computer-working");
  const create = tools.calls().find((c) => c.tool === "limactl" && c.args[0] === "create");
  assert.deepEqual(create.args.slice(0, 5), ["create", "--name=merovant-agents", "--cpus=2", "--memory=6", "--disk=60"]);
  tools.forget("start", ".hold");
  await waitForText(app, "Running · 2 CPUs · 6 GB memory · 60 GB disk (3 GB used)", { timeoutMs: TOOLS_WAIT });
  assert.equal(await stepState("vm"), "done");

  // 3. The coding image: downloaded from its registry with the cloud CLI's token.
  await waitForText(app, "Download it into the VM, or load one from a file.");
  await shot("computer-3-image", "image");
  tools.scenario("az", ".out", "registry-token\n");
  // Held likewise until the container tool knows the image.
  tools.scenario("nerdctl.pull", ".hold", "");
  tools.scenario("nerdctl.pull", ".err", 'level=info msg="downloading layer 1 of 3"\n');
  await click(app, inStep("image", "//button[normalize-space(.)='Download']"));
  await untilTools(async () => called("nerdctl", "pull"));
  tools.scenario("nerdctl.image-inspect", ".out", `["merovant.azurecr.io/zunvek-coding-runner@${DIGEST}"] amd64\n`);
  tools.forget("nerdctl.pull", ".hold");
  await waitForText(app, "Ready on this computer.", { timeoutMs: TOOLS_WAIT });
  const pull = tools.calls().find((c) => c.tool === "nerdctl" && c.args[0] === "pull");
  assert.deepEqual(pull.args, ["pull", "merovant.azurecr.io/zunvek-coding-runner:v0.20.41"]);

  // 4. Connected: the group of the platform, a runner token made for this organization.
  await waitFor(app, inStep("connect", "//select/option[normalize-space(.)='Team laptops']"));
  await type(inStep("connect", "//label[contains(., 'Sessions')]/input"), "2");
  await shot("computer-4-connect", "connect");
  await click(app, inStep("connect", "//button[normalize-space(.)='Connect']"));
  const serves = () => tools.calls().filter((c) => c.tool === "nerdctl" && c.args[0] === "run" && c.args.includes("serve"));
  await untilTools(async () => serves().length > 0);
  const run = serves()[0];
  assert.deepEqual(run.args.slice(-3), ["serve", "--group", GROUP]);
  const token = [...runners.tokens.keys()][0];
  assert.ok(token, "a runner token was made");
  assert.equal(runners.tokens.get(token).replace(/-/g, "").toLowerCase(), "aaaaaaaa000000000000000000000001");
  for (const c of tools.calls()) assert.ok(!c.args.some((a) => a.includes(token)), `${c.tool} ${c.args.join(" ")}`);

  // 5. The runner: running, then online once the platform has seen it.
  tools.scenario("nerdctl.inspect", ".out", `running ${new Date(Date.now() - 90_000).toISOString()}\n`);
  tools.scenario("nerdctl.exec", ".out", JSON.stringify({ meta: { RunnerInstanceUUID: INSTANCE, runner_group_uuid: GROUP } }));
  runners.instances.set(GROUP, [{
    uuid: INSTANCE, status: "running", liveness: "online", capabilities: ["runner-local-tools-v2"], max_concurrency: 2,
    available_capacity: 2, last_heartbeat_at: new Date().toISOString(),
  }]);
  await waitForText(app, "Token for this computer, renews before", { timeoutMs: TOOLS_WAIT });
  await checkAgain();
  await waitForText(app, "Running · online · 2 free slots", { timeoutMs: TOOLS_WAIT });
  assert.equal(await stepState("runner"), "done");
  await waitForText(app, "1 online · 2 free slots");
  assert.equal(await app.execute("return document.body.innerText.includes(arguments[0]);", [token]), false);
  await shot("computer-5-runner", "runner");

  // Logs on request.
  tools.scenario("nerdctl.logs", ".out", "runner: registered\nrunner: waiting for work\n");
  await click(app, "//section[.//h3[normalize-space(.)='Logs']]//button[normalize-space(.)='Runner']");
  await waitForText(app, "runner: waiting for work");
  await shot("computer-logs");

  // Deleting the VM asks first; Cancel keeps it.
  await click(app, inStep("vm", "//button[normalize-space(.)='Delete VM']"));
  await waitForText(app, "Delete the agents VM?");
  await shot("computer-delete-confirm");
  await click(app, "//*[@role='alertdialog']//button[normalize-space(.)='Cancel']");
  await app.until(async () => (await findAll(app, "//*[@role='alertdialog']")).length === 0);
  assert.ok(!called("limactl", "delete"));

  // Disconnecting stops the runner and revokes the token.
  await click(app, inStep("runner", "//button[normalize-space(.)='Disconnect']"));
  await waitForText(app, "Disconnect this computer?");
  await shot("computer-disconnect-confirm");
  await click(app, "//*[@role='alertdialog']//button[normalize-space(.)='Disconnect']");
  await app.until(async () => runners.revoked.length === 1, { timeoutMs: TOOLS_WAIT });
  tools.forget("nerdctl.inspect", ".out");
  await waitForText(app, "Choose the runner group this computer serves.", { timeoutMs: TOOLS_WAIT });
  assert.ok(called("nerdctl", "stop") || called("nerdctl", "rm"));
});

test("a failure shows cleaned, with what the tool said", async () => {
  tools.scenario("stop", ".err", 'level=fatal msg="limactl could not stop merovant-agents"\n');
  tools.scenario("stop", ".exit", "1");
  await click(app, inStep("vm", "//button[normalize-space(.)='Stop VM']"));
  await waitForText(app, "That didn’t work", { timeoutMs: TOOLS_WAIT });
  await waitForText(app, "VM support could not stop merovant-agents");
  await shot("computer-failed", "vm");
});

test("a stopped VM starts again or changes its resources", async () => {
  tools.forget("stop", ".exit");
  tools.scenario("list", ".out", vmList("Stopped"));
  await click(app, button("Dismiss"));
  await checkAgain();
  await click(app, inStep("vm", "//button[normalize-space(.)='Resources…']"), { timeoutMs: TOOLS_WAIT });
  await type(inStep("vm", "//label[contains(., 'GB disk')]/input"), "80");
  await shot("computer-resources", "vm");
  await click(app, inStep("vm", "//button[normalize-space(.)='Save']"));
  await untilTools(async () => called("limactl", "edit"));
  const edit = tools.calls().find((c) => c.tool === "limactl" && c.args[0] === "edit");
  assert.deepEqual(edit.args, ["edit", "merovant-agents", "--cpus=2", "--memory=6", "--tty=false", "--disk=80"]);
  await waitFor(app, inStep("vm", "//button[normalize-space(.)='Start VM']"));
});

test("Cancel while the VM is created ends the tool and leaves no VM behind", async () => {
  // No VM any more. The page keeps reading the tools, so the calls are counted from here on.
  tools.forget("list", ".out");
  tools.forgetVms();
  const before = tools.calls().length;
  // The stand-in waits before it prints anything: the create stays under way until cancelled.
  tools.scenario("create", ".delay", "3600");
  await checkAgain();
  await click(app, inStep("vm", "//button[normalize-space(.)='Create VM']"), { timeoutMs: TOOLS_WAIT });
  // The stand-in holds a half-made VM while its create runs.
  await app.until(async () => tools.vms().length === 1, { timeoutMs: TOOLS_WAIT });
  assert.deepEqual(tools.vms(), ["merovant-agents"]);
  await waitForText(app, "Creating the VM (first time downloads Ubuntu)…");
  await shot("computer-cancel");
  await click(app, "//*[@role='status']//button[normalize-space(.)='Cancel']");
  await waitForText(app, "Creating the VM was cancelled. Nothing was left behind, so the next try starts clean.",
    { timeoutMs: TOOLS_WAIT });
  await shot("computer-cancelled", "vm");
  assert.deepEqual(tools.vms(), []);
  const limactl = tools.calls().slice(before).filter((c) => c.tool === "limactl" && !["list", "--version", "shell"].includes(c.args[0]));
  assert.deepEqual(limactl.map((c) => c.args[0]), ["create", "delete"]);
  assert.deepEqual(limactl[1].args, ["delete", "--force", "merovant-agents"]);
  // The form is there for the next try.
  await waitFor(app, inStep("vm", "//button[normalize-space(.)='Create VM' and not(@disabled)]"));
});
