// @vitest-environment jsdom
// The VM and runner store against a scripted native side (VM tool and runner states, progress
// events) and the fake platform (runner token, group and storage workflows).
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { startLanguage } from "../../i18n/i18n";
import type { LimaInfo } from "../../native/contract";
import type { FakeBridge } from "../../test/fakeBridge";
import type { FakePlatform } from "../../test/fakePlatform";
import { testSession, type TestSession } from "../../test/session";
import { asBrowser, installFakeBridge } from "../../test/setup";
import { runnerTokenKey } from "../../session/runnerToken";
import { fakePlatformPerTest, settle, until } from "../../test/harness";
import { cleanDisplayText, versionText } from "./clean";
import { fakeMachine, type FakeMachine } from "./test/fakeMachine";
import { Computer } from "./computer";
import { clampSessions, clampSize, DEFAULT_IMAGE_REF, type MachineSetup } from "./machine";
import { orgId } from "../../session/orgId";

const ORG = "AAAAAAAA-0000-0000-0000-000000000001";
const GIB = 1024 ** 3;
const DIGEST = "sha256:0123456789abcdef";

const fake = fakePlatformPerTest();
let platform: FakePlatform;
let bridge: FakeBridge;
let machineFake: FakeMachine;
let t: TestSession;
let computer: Computer;
let machine: MachineSetup;

const vm = (status: string): LimaInfo["vm"] => ({
  status,
  arch: "x86_64",
  cpus: 4,
  memory_bytes: 8 * GIB,
  disk_bytes: 100 * GIB,
  used_bytes: 3 * GIB,
  vm_type: "qemu",
});
const calls = (cmd: string) => bridge.callsOf(cmd).map((c) => c.args);
const done = (state_data: Record<string, unknown>) => ({ is_terminal: true, state_data });
const started = (type: string) => platform.started.filter((s) => s.type === type).map((s) => s.data);

beforeEach(async () => {
  localStorage.setItem("desktop.locale", "en");
  startLanguage();
  platform = fake.platform;
  bridge = installFakeBridge();
  machineFake = fakeMachine(bridge, { limactl: "/usr/bin/limactl", version: "limactl version 1.2.1" });
  platform.workflow("data.runner.list-groups", () => done({ items: [] }));
  t = testSession();
  computer = new Computer({ session: t.session, clock: t.clock, fetch: (u, i) => fetch(u, i) });
  t.session.attach([computer.parts]);
  machine = computer.machine;
  await t.session.start();
  await until(() => t.session.org() !== null && machine.get().org === ORG && machine.get().loaded);
});

afterEach(() => {
  computer.dispose();
  asBrowser();
});

/** Lets the action's own refresh land too. */
async function act<R>(work: Promise<R>): Promise<R> {
  const r = await work;
  await settle(5);
  return r;
}

describe("loading and refreshing", () => {
  it("reads the organization's settings and token meta; the runner only while the VM runs", async () => {
    expect(machine.get()).toMatchObject({
      org: ORG,
      info: machineFake.info,
      runner: null,
      settings: { imageRef: DEFAULT_IMAGE_REF, maxConcurrency: 1 },
      token: null,
    });
    expect(calls("broker_status")).toEqual([]);

    localStorage.setItem(`machine.settings.B`, JSON.stringify({ groupUuid: "g-b", maxConcurrency: 99, imageRef: 5 }));
    machineFake.keyring.set(runnerTokenKey("B"), JSON.stringify({ token: "secret", tokenUuid: "tu-b", expiresAt: "2027-01-01T00:00:00Z" }));
    machineFake.info = { ...machineFake.info, vm: vm("Running") };
    await machine.load("B");
    // A member that does not fit takes its default; the others stay.
    expect(machine.get().settings).toEqual({
      groupUuid: "g-b",
      maxConcurrency: 1,
      repositoryAcquisition: true,
      imageRef: DEFAULT_IMAGE_REF,
    });
    expect(machine.get().token).toEqual({ tokenUuid: "tu-b", expiresAt: "2027-01-01T00:00:00Z" });
    expect(machine.get().runner).toEqual(machineFake.runner);
    expect(JSON.stringify(machine.get())).not.toContain("secret");

    // The VM tool's status in any case; once the VM stops, no runner status stays on screen.
    machineFake.info = { ...machineFake.info, vm: vm("running") };
    machineFake.runner = { ...machineFake.runner, container: "running" };
    await machine.refresh();
    expect(machine.get().runner).toMatchObject({ container: "running" });
    expect(calls("broker_status")).toHaveLength(2);
    machineFake.info = { ...machineFake.info, vm: vm("Stopped") };
    await machine.refresh();
    expect(machine.get().runner).toBeNull();
    expect(calls("broker_status")).toHaveLength(2);
  });

  it("a failed read says so once and still counts as loaded; a failed runner status reads as none", async () => {
    bridge.command("lima_info", () => {
      throw "limactl list failed";
    });
    await machine.load("C");
    expect(machine.get()).toMatchObject({ loaded: true, error: "limactl list failed" });
    // A second failure does not replace the one shown.
    bridge.command("lima_info", () => {
      throw "limactl: the VM folder is locked";
    });
    await machine.refresh();
    expect(machine.get().error).toBe("limactl list failed");
    bridge.command("lima_info", () => ({ ...machineFake.info, vm: vm("Running") }));
    bridge.command("broker_status", () => {
      throw "no VM";
    });
    await machine.refresh();
    expect(machine.get()).toMatchObject({ runner: null, error: "limactl list failed" });
    // The page opening again for the same organization keeps what it shows.
    await machine.load("C");
    expect(machine.get()).toMatchObject({ org: "C", info: { vm: { status: "Running" } }, error: "limactl list failed" });
  });

  it("an organization switch clears the errors and reads the new organization's settings", async () => {
    const OTHER = { uuid: "bbbbbbbb-0000-0000-0000-000000000002", id: orgId("bbbbbbbb-0000-0000-0000-000000000002"), name: "Babbage & Co" };
    platform.route("GET /core/api/auth/me", (req) => ({
      json: { ...platform.identity, organization: req.headers["x-merovant-organization"] ? OTHER : platform.identity.organization },
    }));
    platform.workflow("identity.user.whoami", (_d, req) =>
      done({ organization_uuid: String(req.headers["x-merovant-organization"] ?? ORG) }),
    );
    bridge.command("lima_info", () => {
      throw "limactl list failed";
    });
    platform.workflow("data.runner.list-groups", () => ({
      is_terminal: true,
      terminal_status: "failed",
      state_data: { failure_reason: "runner service down" },
    }));
    const close = computer.open();
    await until(() => computer.fleet.get().error === "server" && machine.get().error === "limactl list failed");
    // The new organization's computers are still being read: the old failure is gone already.
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    platform.workflow("data.runner.list-groups", async () => {
      await held;
      return done({ items: [] });
    });
    localStorage.setItem(`machine.settings.${OTHER.uuid}`, JSON.stringify({ groupUuid: "g-other", maxConcurrency: 3 }));
    bridge.command("lima_info", () => machineFake.info);
    expect(await t.session.switchOrganization(OTHER)).toBe(true);
    await until(() => machine.get().org === OTHER.uuid && computer.fleet.get().org === OTHER.uuid);
    expect(computer.fleet.get()).toMatchObject({ loading: true, error: null });
    release();
    await until(() => computer.fleet.get().loaded);
    await settle(5);
    expect(machine.get()).toMatchObject({ error: null, settings: { groupUuid: "g-other", maxConcurrency: 3 } });
    expect(computer.fleet.get().error).toBeNull();
    close();
  });

  it("a token read for an organization the window left while it was read is dropped", async () => {
    const A = "aaaaaaaa-0000-0000-0000-00000000000a";
    const B = "bbbbbbbb-0000-0000-0000-00000000000b";
    machineFake.keyring.set(runnerTokenKey(A), JSON.stringify({ token: "secret-a", tokenUuid: "ta", expiresAt: null }));
    machineFake.keyring.set(runnerTokenKey(B), JSON.stringify({ token: "secret-b", tokenUuid: "tb", expiresAt: null }));
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    bridge.command("secure_get", async ({ key }) => {
      if (key === runnerTokenKey(A)) await held;
      return machineFake.keyring.get(key) ?? null;
    });
    const first = machine.load(A);
    await settle(2);
    await machine.load(B);
    expect(machine.get()).toMatchObject({ org: B, token: { tokenUuid: "tb" } });
    release();
    await first;
    expect(machine.get()).toMatchObject({ org: B, token: { tokenUuid: "tb" } });
  });

  it("without an organization a change of the settings is stored nowhere", async () => {
    const stored = () =>
      Object.keys(localStorage)
        .filter((k) => k.startsWith("machine.settings."))
        .map((k) => [k, localStorage.getItem(k)]);
    machine.setSettings({ maxConcurrency: 2 });
    expect(JSON.parse(localStorage.getItem(`machine.settings.${ORG}`)!)).toMatchObject({ maxConcurrency: 2 });
    await t.session.signOut();
    expect(machine.get().org).toBeNull();
    const before = stored();
    machine.setSettings({ maxConcurrency: 5, groupUuid: "g-after-sign-out" });
    expect(stored()).toEqual(before);
  });

  it("only the newest of two refreshes lands, whichever answers last", async () => {
    const held: ((info: LimaInfo) => void)[] = [];
    bridge.command("lima_info", () => new Promise<LimaInfo>((r) => held.push(r)));
    const first = machine.refresh();
    const second = machine.refresh();
    await until(() => held.length === 2);
    held[1]({ ...machineFake.info, vm: vm("Stopped") });
    await second;
    held[0]({ ...machineFake.info, vm: null });
    await first;
    expect(machine.get().info?.vm?.status).toBe("Stopped");
  });

  it("an older refresh that fails after a newer one landed shows no failure", async () => {
    const held: { ok: (info: LimaInfo) => void; fail: (e: string) => void }[] = [];
    bridge.command("lima_info", () => new Promise<LimaInfo>((ok, fail) => held.push({ ok, fail })));
    const first = machine.refresh();
    const second = machine.refresh();
    await until(() => held.length === 2);
    held[1].ok({ ...machineFake.info, vm: vm("Stopped") });
    await second;
    held[0].fail("limactl list failed");
    await first;
    expect(machine.get()).toMatchObject({ error: null, info: { vm: { status: "Stopped" } } });
  });

  it("answers slower than the refreshes asked for still show, each in turn, and never an older one after a newer", async () => {
    const held: ((info: LimaInfo) => void)[] = [];
    bridge.command("lima_info", () => new Promise<LimaInfo>((r) => held.push(r)));
    const first = machine.refresh();
    const second = machine.refresh();
    const third = machine.refresh();
    await until(() => held.length === 3);
    held[0]({ ...machineFake.info, vm: vm("Stopped") });
    await first;
    expect(machine.get().info?.vm?.status).toBe("Stopped");
    held[2]({ ...machineFake.info, vm: vm("Running") });
    await third;
    expect(machine.get().info?.vm?.status).toBe("Running");
    held[1]({ ...machineFake.info, vm: null });
    await second;
    expect(machine.get().info?.vm?.status).toBe("Running");
  });

  it("the 15 s refresh waits for a slow one still running; Check again does not", async () => {
    const close = computer.open();
    await settle();
    const held: ((info: LimaInfo) => void)[] = [];
    bridge.command("lima_info", () => new Promise<LimaInfo>((r) => held.push(r)));
    void machine.refresh();
    await until(() => held.length === 1);
    t.clock.advance(15_000);
    await settle();
    expect(held).toHaveLength(1);
    void machine.checkAgain();
    await until(() => held.length === 2);
    for (const r of held) r(machineFake.info);
    close();
  });

  it("refreshes every 15 s while the page is open, skipped while an action runs, and stops when it closes", async () => {
    const close = computer.open();
    await settle();
    const reads = () => calls("lima_info").length;
    const before = reads();
    t.clock.advance(14_999);
    await settle();
    expect(reads()).toBe(before);
    t.clock.advance(1);
    await settle();
    expect(reads()).toBe(before + 1);

    let release!: () => void;
    bridge.command("lima_start", () => new Promise<null>((r) => (release = () => r(null))));
    const starting = machine.startVm();
    await settle();
    t.clock.advance(15_000);
    await settle();
    expect(reads()).toBe(before + 1);
    release();
    await act(starting);
    expect(reads()).toBe(before + 2);

    close();
    t.clock.advance(45_000);
    await settle();
    expect(reads()).toBe(before + 2);
  });
});

describe("the organization's computers", () => {
  const GROUP = { uuid: "g-1", name: "Laptops", description: "", backend_type: "forgel", hosted: false };
  const instance = (uuid: string) => ({ uuid, status: "running", liveness: "online", available_capacity: 2 });
  // Each load reads the group's instances once; their answers are held until the test gives them.
  let held: ((step: ReturnType<typeof done>) => void)[];
  const shown = () => computer.fleet.get().instances["g-1"]?.map((i) => i.uuid);

  beforeEach(() => {
    held = [];
    platform.workflow("data.runner.list-groups", () => done({ items: [GROUP] }));
    platform.workflow("data.runner.list-instances", () => new Promise((r) => held.push(r)));
  });

  it("an older read that answers after a newer one is dropped; the reading ends with the last one", async () => {
    const fleet = computer.fleet;
    const first = fleet.load();
    await until(() => held.length === 1);
    const second = fleet.load();
    await until(() => held.length === 2);
    held[1](done({ items: [instance("i-new")] }));
    await second;
    expect(shown()).toEqual(["i-new"]);
    expect(fleet.get().loading).toBe(true);
    held[0](done({ items: [] }));
    await first;
    expect(shown()).toEqual(["i-new"]);
    expect(fleet.get()).toMatchObject({ loading: false, loaded: true });
  });

  it("an older read that answers first shows until the newer one lands", async () => {
    const fleet = computer.fleet;
    const first = fleet.load();
    await until(() => held.length === 1);
    const second = fleet.load();
    await until(() => held.length === 2);
    held[0](done({ items: [instance("i-old")] }));
    await first;
    expect(shown()).toEqual(["i-old"]);
    expect(fleet.get().loading).toBe(true);
    held[1](done({ items: [instance("i-new")] }));
    await second;
    expect(shown()).toEqual(["i-new"]);
    expect(fleet.get().loading).toBe(false);
  });
});

describe("the action wrapper", () => {
  it("runs one action at a time, keeps the newest 40 progress lines, and shows a failure", async () => {
    let release!: () => void;
    bridge.command("lima_create", () => new Promise<null>((_r, reject) => (release = () => reject("template not found"))));
    const creating = machine.createVm({ cpus: 4, memoryGib: 8, diskGib: 100 });
    await settle();
    expect(machine.get().busy).toBe("Creating the VM (first time downloads Ubuntu)");
    // A second action while busy does nothing at all.
    expect(await machine.startVm()).toBeUndefined();
    expect(calls("lima_start")).toEqual([]);
    expect(machine.get().busy).toBe("Creating the VM (first time downloads Ubuntu)");

    for (let i = 1; i <= 45; i++) bridge.emit("lima://progress", { op: "create", line: `line ${i}` });
    // A line that is no text, or no payload at all, adds nothing.
    bridge.emit("lima://progress", null as never);
    bridge.emit("lima://progress", { op: "create", line: 7 } as never);
    expect(machine.get().progress).toHaveLength(40);
    expect(machine.get().progress[0]).toBe("line 6");
    release();
    expect(await act(creating)).toBeUndefined();
    expect(machine.get()).toMatchObject({ busy: null, error: "template not found" });

    // The next action starts clean.
    await act(machine.startVm());
    expect(machine.get()).toMatchObject({ error: null, progress: [] });
    expect(bridge.listenerCount("lima://progress")).toBe(1);
  });

  it.each([
    [
      "creating the VM",
      "lima_create",
      (m: MachineSetup) => m.createVm({ cpus: 4, memoryGib: 8, diskGib: 100 }),
      "Creating the VM was cancelled. Nothing was left behind, so the next try starts clean.",
    ],
    [
      "downloading the image",
      "broker_pull_acr",
      (m: MachineSetup) => m.pullImage(DEFAULT_IMAGE_REF),
      "The download was cancelled. What it had fetched was removed, so the next try starts clean.",
    ],
  ] as const)("Cancel while %s ends the tool and says so calmly, not as a failure", async (_n, command, start, notice) => {
    let reject!: (e: string) => void;
    bridge.command(command, () => new Promise<never>((_r, no) => (reject = no)));
    bridge.command("lima_cancel", () => {
      // The native side answers the action once its tool has ended and cleaned up.
      setTimeout(() => reject("The operation was cancelled."), 0);
      return true;
    });
    const running = start(machine);
    await settle();
    expect(machine.get()).toMatchObject({ cancellable: true, cancelling: false });
    const cancelling = machine.cancel();
    expect(machine.get().cancelling).toBe(true);
    await machine.cancel(); // a second press asks nothing more
    await cancelling;
    await act(running);
    // Cancel names the action it is for, and no other.
    const started = calls(command)[0] as { operation: string };
    expect(started.operation).toEqual(expect.any(String));
    expect(calls("lima_cancel")).toEqual([{ operation: started.operation }]);
    expect(machine.get()).toMatchObject({ busy: null, cancellable: false, cancelling: false, error: null, notice });

    // The next action starts without the line, and the next cancellable one under a name of its own.
    await act(machine.startVm());
    expect(machine.get().notice).toBeNull();
    bridge.command(command, () => null);
    await act(start(machine));
    expect((calls(command)[1] as { operation: string }).operation).not.toBe(started.operation);
  });

  it.each<[string, () => boolean, string | null]>([
    ["finds no tool under way yet", () => false, null],
    [
      "fails",
      () => {
        throw "the VM tool did not answer";
      },
      "the VM tool did not answer",
    ],
  ])("a Cancel that %s is offered again, and the next press ends it", async (_n, firstAnswer, error) => {
    let reject!: (e: string) => void;
    bridge.command("lima_create", () => new Promise<never>((_r, no) => (reject = no)));
    bridge.command("lima_cancel", firstAnswer);
    const creating = machine.createVm({ cpus: 4, memoryGib: 8, diskGib: 100 });
    await settle();
    await machine.cancel();
    expect(machine.get()).toMatchObject({
      busy: "Creating the VM (first time downloads Ubuntu)",
      cancellable: true,
      cancelling: false,
      error,
    });
    bridge.command("lima_cancel", () => {
      setTimeout(() => reject("The operation was cancelled."), 0);
      return true;
    });
    await machine.cancel();
    await act(creating);
    expect(calls("lima_cancel")).toHaveLength(2);
    expect(machine.get()).toMatchObject({
      busy: null,
      cancelling: false,
      notice: "Creating the VM was cancelled. Nothing was left behind, so the next try starts clean.",
    });
  });

  it("a Cancel the native side answers with 'ended' stays pressed until the tool has cleaned up", async () => {
    let reject!: (e: string) => void;
    bridge.command("lima_create", () => new Promise<never>((_r, no) => (reject = no)));
    bridge.command("lima_cancel", () => true);
    const creating = machine.createVm({ cpus: 4, memoryGib: 8, diskGib: 100 });
    await settle();
    await machine.cancel();
    await settle();
    // The tool is still cleaning up: the button shows it is stopping, and a press asks nothing more.
    expect(machine.get()).toMatchObject({
      busy: "Creating the VM (first time downloads Ubuntu)",
      cancellable: true,
      cancelling: true,
    });
    await machine.cancel();
    expect(calls("lima_cancel")).toHaveLength(1);
    reject("The operation was cancelled.");
    await act(creating);
    expect(machine.get()).toMatchObject({
      busy: null,
      cancelling: false,
      notice: "Creating the VM was cancelled. Nothing was left behind, so the next try starts clean.",
    });
  });

  it("an action that can't be cancelled offers no Cancel, and a failure is still a failure", async () => {
    let reject!: (e: string) => void;
    bridge.command("lima_start", () => new Promise<never>((_r, no) => (reject = no)));
    bridge.command("lima_cancel", () => true);
    const starting = machine.startVm();
    await settle();
    expect(machine.get().cancellable).toBe(false);
    await machine.cancel();
    expect(calls("lima_cancel")).toEqual([]);
    reject("The operation was cancelled.");
    await act(starting);
    expect(machine.get()).toMatchObject({ error: "The operation was cancelled.", notice: null });
  });

  it.each([
    ["stopVm", "lima_stop"],
    ["deleteVm", "lima_delete"],
  ] as const)("%s goes on when there is no runner to stop", async (action, command) => {
    bridge.command("broker_stop", () => {
      throw "no such container";
    });
    await act(machine[action]());
    expect(calls("broker_stop")).toHaveLength(1);
    expect(calls(command)).toHaveLength(1);
    expect(machine.get().error).toBeNull();
  });

  it.each([
    ["typed sizes pass", { cpus: 4, memoryGib: 8, diskGib: 100 }, { cpus: 4, memoryGib: 8, diskGib: 100 }],
    ["below the bounds", { cpus: 0, memoryGib: 1, diskGib: 5 }, { cpus: 1, memoryGib: 2, diskGib: 20 }],
    ["above the bounds", { cpus: 99, memoryGib: 65, diskGib: 501 }, { cpus: 32, memoryGib: 64, diskGib: 500 }],
    ["fractions are rounded", { cpus: 2.6, memoryGib: "7.4", diskGib: 60.5 }, { cpus: 3, memoryGib: 7, diskGib: 61 }],
    ["no number: the field's start", { cpus: "", memoryGib: "abc", diskGib: Number.NaN }, { cpus: 4, memoryGib: 6, diskGib: 60 }],
  ])("VM sizes are whole numbers inside the bounds before they are sent: %s", async (_n, typed, sent) => {
    expect(clampSize(typed)).toEqual(sent);
    await act(machine.createVm(typed));
    await act(machine.setResources(typed));
    expect(calls("lima_create")).toEqual([{ ...sent, operation: expect.any(String) }]);
    expect(calls("lima_set_resources")).toEqual([sent]);
  });

  it.each([
    [0, 1],
    [12, 8],
    ["text", 1],
    ["3", 3],
    [2.4, 2],
  ])("Sessions %s stores %s", (typed, stored) => {
    machine.setSettings({ maxConcurrency: clampSessions(typed) });
    expect(machine.get().settings.maxConcurrency).toBe(stored);
    expect(JSON.parse(localStorage.getItem(`machine.settings.${ORG}`)!).maxConcurrency).toBe(stored);
  });

  it("downloads the default image from its registry and keeps the reference", async () => {
    bridge.command("broker_pull_acr", () => DIGEST);
    await act(machine.pullImage(`  ${DEFAULT_IMAGE_REF} `));
    expect(calls("broker_pull_acr")).toEqual([
      { registry: "merovant.azurecr.io", reference: DEFAULT_IMAGE_REF, operation: expect.any(String) },
    ]);
    await act(machine.pullImage("other.azurecr.io/team/runner:v2"));
    expect(calls("broker_pull_acr")[1]).toEqual({
      registry: "other.azurecr.io",
      reference: "other.azurecr.io/team/runner:v2",
      operation: expect.any(String),
    });
    expect(machine.get().settings.imageRef).toBe("other.azurecr.io/team/runner:v2");
  });

  it("installing VM support on this computer says what to do instead of naming another platform", async () => {
    bridge.command("lima_install", () => {
      throw "Installing Lima from the app is only supported on macOS for now.";
    });
    await act(machine.installLima());
    expect(machine.get().error).toMatch(/^VM support can’t be installed from the app on this computer\./);
    expect(machine.get().error).not.toMatch(/mac/i);
  });
});

describe("connecting and the runner", () => {
  const tokenOrgs = new Map<string, string>();
  beforeEach(() => {
    tokenOrgs.clear();
    platform.route("GET /wf/api/auth/me", (req) => ({
      json: { organization_uuid: tokenOrgs.get(String(req.headers.authorization).slice(7)) ?? null },
    }));
    platform.workflow("identity.api-token.create", (d) => {
      tokenOrgs.set("runner-secret-1", d.organization_uuid);
      return done({ token: "runner-secret-1", token_uuid: "tu-1", expires_at: "2027-01-13T08:00:00Z" });
    });
    platform.workflow("identity.api-token.revoke", () => done({}));
  });

  it("startRunner without a stored token asks to connect first and never starts", async () => {
    machine.setSettings({ groupUuid: "g-1" });
    await act(machine.startRunner());
    expect(machine.get().error).toBe("Connect this computer first.");
    expect(calls("broker_start")).toEqual([]);
  });

  it("connect stores the group, makes the organization's token and starts the runner; the token shows nowhere", async () => {
    machine.setSettings({ maxConcurrency: 3 });
    await act(machine.connect("g-1"));
    expect(machine.get().error).toBeNull();
    expect(started("identity.api-token.create")[0]).toMatchObject({ organization_uuid: ORG, name: "Merovant Vistrel runner · atlas" });
    expect(calls("broker_start")).toEqual([{ token: "runner-secret-1", groupUuid: "g-1", maxConcurrency: 3, repositoryAcquisition: true }]);
    expect(machine.get().settings.groupUuid).toBe("g-1");
    expect(machine.get().token).toEqual({ tokenUuid: "tu-1", expiresAt: "2027-01-13T08:00:00Z" });

    // A failure that echoes the token shows without it; the runner's log too.
    bridge.command("broker_start", () => {
      throw "container refused: --token runner-secret-1";
    });
    await act(machine.startRunner());
    expect(machine.get().error).toBe("container refused: --token [token]");
    bridge.command("broker_logs", () => "boot\nusing runner-secret-1\n");
    expect(await machine.logs("runner")).toBe("boot\nusing [token]\n");
    expect(calls("broker_logs")).toEqual([{ lines: 300 }]);
    bridge.command("lima_logs", () => "vm log");
    expect(await machine.logs("vm")).toBe("vm log");
    expect(calls("lima_logs")).toEqual([{ lines: 300 }]);
  });

  it("disconnect stops the runner, revokes the token and forgets it, each failure ignored", async () => {
    await act(machine.connect("g-1"));
    bridge.command("broker_stop", () => {
      throw "not running";
    });
    await act(machine.disconnect());
    expect(started("identity.api-token.revoke")).toEqual([{ token_uuid: "tu-1" }]);
    expect(machineFake.keyring.has(runnerTokenKey(ORG))).toBe(false);
    expect(machine.get()).toMatchObject({ token: null, error: null });
  });
});

describe("creating a runner group", () => {
  const base = (storage: Record<string, unknown>) => done({ group: { uuid: "g-base", config: { coding_artifact_storage: storage } } });

  it.each([
    ["a chosen storage space", null, " space-1 ", {}, { coding_artifact_storage_space_uuid: "space-1" }, 10_000_000_000],
    [
      "the base group's storage",
      "g-base",
      null,
      { connection_uuid: "conn-1", capacity_bytes: 5e9 },
      { coding_artifact_storage_connection_uuid: "conn-1" },
      5e9,
    ],
    [
      "a space wins over the base's connection",
      "g-base",
      "space-2",
      { connection_uuid: "conn-1" },
      { coding_artifact_storage_space_uuid: "space-2" },
      10_000_000_000,
    ],
  ])("with %s", async (_n, baseGroup, space, storage, field, capacity) => {
    platform.workflow("data.runner.get-group", () => base(storage));
    platform.workflow("runner.group-creation", () => done({ runner_group_uuid: "g-new" }));
    expect(await act(machine.createGroup("atlas (Merovant Vistrel)", baseGroup, space))).toBe("g-new");
    expect(started("runner.group-creation")).toEqual([
      {
        organization_uuid: ORG,
        name: "atlas (Merovant Vistrel)",
        backend_type: "forgel",
        purpose: "agent",
        integration_type: "none",
        runner_scope: "organization",
        min_count: 0,
        max_count: 1,
        desired_count: 0,
        description: "This computer, set up from Merovant Vistrel (local coding agents).",
        coding_runtime_enabled: true,
        ...field,
        coding_artifact_capacity_bytes: capacity,
      },
    ]);
    expect(machine.get().settings.groupUuid).toBe("g-new");
  });

  it("a base group without storage to reuse fails and creates nothing", async () => {
    platform.workflow("data.runner.get-group", () => base({ capacity_bytes: 1 }));
    expect(await act(machine.createGroup("x", "g-base", null))).toBeUndefined();
    expect(machine.get().error).toBe("That group has no coding storage to reuse.");
    expect(started("runner.group-creation")).toEqual([]);
  });

  it("a group the platform refuses says what the person can do, not the platform's text", async () => {
    platform.workflow("runner.group-creation", () => ({ reply: true, status: 403, json: { message: "forbidden: runner.group-creation" } }));
    expect(await act(machine.createGroup("x", null, "space-1"))).toBeUndefined();
    expect(machine.get().error).toBe(
      "Your account may no longer have access to this organization. Sign in again or ask one of its admins.",
    );
  });

  it("a group made for an organization the window left is dropped", async () => {
    let answer!: () => void;
    platform.workflow("runner.group-creation", () => new Promise((r) => (answer = () => r(done({ uuid: "g-late" })))));
    const creating = machine.createGroup("x", null, "space-1");
    await until(() => !!answer);
    t.session.didSignOut();
    answer();
    expect(await act(creating)).toBeUndefined();
    expect(machine.get().error).toBeNull();
    expect(localStorage.getItem(`machine.settings.${ORG}`) ?? "").not.toContain("g-late");
  });
});

describe("display text", () => {
  it.each([
    ["limactl failed to start", "VM support failed to start"],
    ["Installing Lima from the app is only supported on macOS for now.", "Installing VM support from the app is only supported on macOS."],
    ["pulling merovant.azurecr.io/zunvek-coding-runner:v1", "pulling"],
    ["https://x.blob.core.windows.net/a", ""],
    ["edge.azurefd.net", ""],
    ["Sign in to your private registry", "Sign in to your registry"],
    ["Stored in your Keychain.", "Stored in this computer."],
    ["Runner ( Forgel ) ready; Forgel is up", "Runner ready; is up"],
    ["wait  (  a  )  ,  then", "wait (a), then"],
    ["Liman is not lima-like", "Liman is not VM support-like"],
    ["line one\nline two", "line one\nline two"],
  ])("%j reads %j", (raw, shown) => {
    expect(cleanDisplayText(raw)).toBe(shown);
  });

  it.each([
    ["limactl version 1.2.1", false, "Installed · 1.2.1"],
    ["Lima Version 2.0", true, "Installed by Merovant Vistrel · 2.0"],
    [null, false, "Installed"],
  ])("version %j", (version, managed, text) => {
    expect(versionText(version, managed, "Installed", "Installed by Merovant Vistrel")).toBe(text);
  });
});
