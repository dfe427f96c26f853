// @vitest-environment jsdom
// The "This computer" page in a signed-in window with a scripted native side: the five steps
// in their states, the VM, image and connection controls, the confirmations, the progress the
// page shows while it works, the logs and the organization's computers.
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { makeServices } from "../../app/compose";
import { SessionProvider, type AppServices } from "../../app/services";
import { startLanguage } from "../../i18n/i18n";
import type { LimaInfo } from "../../native/contract";
import type { FakeBridge } from "../../test/fakeBridge";
import type { FakePlatform } from "../../test/fakePlatform";
import { FakeRunners } from "../../test/fakeRunners";
import { testSession, type TestSession } from "../../test/session";
import { asBrowser, flush, installFakeBridge } from "../../test/setup";
import { fakePlatformPerTest, until } from "../../test/harness";
import { fakeMachine, type FakeMachine } from "./test/fakeMachine";
import ComputerPage from "./ComputerPage";
import { Computer } from "./computer";

const GIB = 1024 ** 3;
const NOW = Date.parse("2026-12-14T12:00:00Z");
const fake = fakePlatformPerTest();
let platform: FakePlatform;
let runners: FakeRunners;
let bridge: FakeBridge;
let machineFake: FakeMachine;
let t: TestSession;
let computer: Computer;
let services: AppServices;

const vm = (status: string): LimaInfo["vm"] => ({
  status,
  arch: "x86_64",
  cpus: 2,
  memory_bytes: 4 * GIB,
  disk_bytes: 80 * GIB,
  used_bytes: 5 * GIB,
  vm_type: "qemu",
});
const ago = (ms: number) => new Date(NOW - ms).toISOString();
const step = (label: string) => screen.getByRole("listitem", { name: label });
const settle = async () => act(async () => void (await flush(8)));

beforeEach(async () => {
  localStorage.setItem("desktop.locale", "en");
  startLanguage();
  platform = fake.platform;
  bridge = installFakeBridge();
  machineFake = fakeMachine(bridge);
  runners = new FakeRunners(platform);
  runners.groups = [
    { uuid: "g-1", name: "Laptops", description: "Our own machines", backend_type: "forgel", hosted: false },
    { uuid: "g-cloud", name: "Cloud", backend_type: "forgel", hosted: true },
    { uuid: "g-k8s", name: "Cluster", backend_type: "kubernetes", hosted: false },
  ];
  runners.instances.set("g-1", [
    {
      uuid: "i-1",
      status: "running",
      liveness: "online",
      capabilities: ["runner-local-tools-v2"],
      max_concurrency: 2,
      available_capacity: 1,
      last_heartbeat_at: ago(20_000),
    },
    {
      uuid: "i-2",
      status: "running",
      liveness: "offline",
      capabilities: [],
      max_concurrency: 1,
      available_capacity: 0,
      last_heartbeat_at: ago(3_600_000),
    },
    { uuid: "i-3", status: "running", liveness: "offline", max_concurrency: 1, last_heartbeat_at: ago(3 * 86_400_000) },
    { uuid: "i-4", status: "terminated", liveness: "online", max_concurrency: 4 },
  ]);
  runners.spaces = [{ storage_space_uuid: "s-1", label: " Team files " }, { storage_space_uuid: " " }];
  t = testSession({ clock: new (await import("../../lib/clock")).ManualClock(NOW) });
  computer = new Computer({ session: t.session, clock: t.clock, fetch: (u, i) => fetch(u, i) });
  t.session.attach([computer.parts]);
  await t.session.start();
  await until(() => t.session.org() !== null);
  services = { ...makeServices({ clock: t.clock }), session: t.session, computer };
});

afterEach(() => {
  cleanup();
  services.dispose();
  asBrowser();
});

async function openPage() {
  render(
    <SessionProvider services={services}>
      <ComputerPage />
    </SessionProvider>,
  );
  await screen.findByRole("list", { name: "Steps" });
  await settle();
}

describe("the steps", () => {
  it("without VM support: the first step asks to install; the install failure says what to do here", async () => {
    bridge.command("lima_install", () => {
      throw "Installing Lima from the app is only supported on macOS for now.";
    });
    await openPage();
    expect(screen.getByRole("heading", { name: "This computer" })).toBeTruthy();
    expect(await screen.findByText("Linux · x86_64")).toBeTruthy();
    const support = step("Linux VM support");
    expect(support.getAttribute("aria-current")).toBe("step");
    expect(support.textContent).toContain("Needed to run the coding agent’s Linux sandbox on this computer.");
    expect(step("Agents VM").textContent).toContain("Nothing on this computer is shared with it.");
    expect(step("Merovant’s coding image").textContent).toContain("Start the VM first.");
    fireEvent.click(within(support).getByRole("button", { name: "Install" }));
    await settle();
    const alert = screen.getByRole("alert");
    expect(alert.textContent).toContain("VM support can’t be installed from the app on this computer.");
    expect(alert.textContent).not.toMatch(/lima|mac/i);
  });

  it("creates the VM with clamped sizes and shows the newest progress lines cleaned while it works", async () => {
    machineFake.info = { ...machineFake.info, limactl: "/usr/bin/limactl", version: "limactl version 1.2.1" };
    let finish!: () => void;
    bridge.command("lima_create", () => new Promise<null>((r) => (finish = () => r(null))));
    await openPage();
    expect(step("Linux VM support").textContent).toContain("Installed · 1.2.1");
    const vmStep = step("Agents VM");
    expect(vmStep.getAttribute("aria-current")).toBe("step");
    const cpus = within(vmStep).getByRole("spinbutton", { name: "CPUs" }) as HTMLInputElement;
    expect([
      cpus.value,
      (within(vmStep).getByRole("spinbutton", { name: "GB memory" }) as HTMLInputElement).value,
      (within(vmStep).getByRole("spinbutton", { name: "GB disk" }) as HTMLInputElement).value,
    ]).toEqual(["4", "6", "60"]);
    fireEvent.change(cpus, { target: { value: "40" } });
    fireEvent.click(within(vmStep).getByRole("button", { name: "Create VM" }));
    await settle();
    expect(bridge.callsOf("lima_create").map((c) => c.args)).toEqual([
      { cpus: 32, memoryGib: 6, diskGib: 60, operation: expect.any(String) },
    ]);

    const status = screen.getByText("Creating the VM (first time downloads Ubuntu)…");
    expect(status).toBeTruthy();
    act(() => {
      for (let i = 1; i <= 8; i++) bridge.emit("lima://progress", { op: "create", line: `limactl step ${i}` });
      bridge.emit("lima://progress", { op: "create", line: "merovant.azurecr.io" });
    });
    const lines = within(screen.getByRole("list", { name: "Creating the VM (first time downloads Ubuntu)" })).getAllByRole("listitem");
    expect(lines.map((l) => l.textContent)).toEqual([3, 4, 5, 6, 7, 8].map((i) => `VM support step ${i}`));
    // Every button waits while the VM is created.
    expect((within(vmStep).getByRole("button", { name: "Create VM" }) as HTMLButtonElement).disabled).toBe(true);
    machineFake.info = { ...machineFake.info, vm: vm("Running") };
    finish();
    await settle();
    expect(screen.queryByText(/Creating the VM/)).toBeNull();
    expect(step("Agents VM").textContent).toContain("Running · 2 CPUs · 4 GB memory · 80 GB disk (5 GB used)");
  });

  it("Cancel beside a VM creation ends it and says that nothing was left behind", async () => {
    machineFake.info = { ...machineFake.info, limactl: "/usr/bin/limactl", version: "limactl version 1.2.1" };
    let cancelled!: () => void;
    bridge.command("lima_create", () => new Promise<null>((_r, reject) => (cancelled = () => reject("The operation was cancelled."))));
    bridge.command("lima_cancel", () => {
      setTimeout(cancelled, 0);
      return true;
    });
    await openPage();
    fireEvent.click(within(step("Agents VM")).getByRole("button", { name: "Create VM" }));
    await settle();
    const working = screen.getByText("Creating the VM (first time downloads Ubuntu)…").closest<HTMLElement>("[role=status]")!;
    fireEvent.click(within(working).getByRole("button", { name: "Cancel" }));
    await settle();
    const { operation } = bridge.callsOf("lima_create")[0].args as { operation: string };
    expect(bridge.callsOf("lima_cancel").map((c) => c.args)).toEqual([{ operation }]);
    expect(screen.queryByText("Creating the VM (first time downloads Ubuntu)…")).toBeNull();
    expect(screen.queryByText("That didn’t work")).toBeNull();
    expect(screen.getByText(/^Creating the VM was cancelled\. Nothing was left behind/).closest("[role=status]")).toBeTruthy();
    // The form is there again for the next try.
    expect((within(step("Agents VM")).getByRole("button", { name: "Create VM" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("a stopped VM starts, changes its resources, and is deleted only after the confirmation", async () => {
    machineFake.info = { ...machineFake.info, limactl: "/usr/bin/limactl", vm: vm("Stopped") };
    await openPage();
    const vmStep = step("Agents VM");
    expect(vmStep.getAttribute("data-state")).toBe("working");
    expect(vmStep.textContent).toContain("Stopped · 2 CPUs");
    fireEvent.click(within(vmStep).getByRole("button", { name: "Resources…" }));
    fireEvent.change(within(vmStep).getByRole("spinbutton", { name: "GB disk" }), { target: { value: "120" } });
    fireEvent.click(within(vmStep).getByRole("button", { name: "Save" }));
    await settle();
    expect(bridge.callsOf("lima_set_resources").map((c) => c.args)).toEqual([{ cpus: 2, memoryGib: 4, diskGib: 120 }]);
    expect(within(step("Agents VM")).queryByRole("button", { name: "Save" })).toBeNull();

    const del = within(step("Agents VM")).getByRole("button", { name: "Delete VM" });
    expect(del.title).toBe("Delete the VM and everything in it");
    fireEvent.click(del);
    const dialog = await screen.findByRole("alertdialog", { name: "Delete VM" });
    expect(dialog.textContent).toContain(
      "Delete the agents VM? Its disk, the coding image and any unpublished work inside it are removed.",
    );
    fireEvent.click(within(dialog).getByRole("button", { name: "Cancel" }));
    await settle();
    expect(bridge.callsOf("lima_delete")).toEqual([]);
    fireEvent.click(within(step("Agents VM")).getByRole("button", { name: "Delete VM" }));
    fireEvent.click(within(await screen.findByRole("alertdialog")).getByRole("button", { name: "Delete" }));
    await settle();
    expect(bridge.callsOf("broker_stop")).toHaveLength(1);
    expect(bridge.callsOf("lima_delete")).toHaveLength(1);

    fireEvent.click(within(step("Agents VM")).getByRole("button", { name: "Start VM" }));
    await settle();
    expect(bridge.callsOf("lima_start")).toHaveLength(1);
  });

  it("the default image shows as an empty field, yet Download pulls it; a file loads after the chooser", async () => {
    machineFake.info = { ...machineFake.info, limactl: "/usr/bin/limactl", vm: vm("Running") };
    bridge.command("broker_pull_acr", () => "sha256:1");
    bridge.command("broker_load_image", () => "sha256:2");
    let chosen: string | null = null;
    bridge.plugin("plugin:dialog|open", () => chosen);
    await openPage();
    const image = step("Merovant’s coding image");
    expect(image.getAttribute("aria-current")).toBe("step");
    const field = within(image).getByRole("textbox", { name: "Image" }) as HTMLInputElement;
    expect([field.value, field.placeholder]).toEqual(["", "Custom image"]);
    fireEvent.click(within(image).getByRole("button", { name: "Download" }));
    await settle();
    expect(bridge.callsOf("broker_pull_acr").map((c) => c.args)).toEqual([
      { registry: "merovant.azurecr.io", reference: "merovant.azurecr.io/zunvek-coding-runner:v0.20.41", operation: expect.any(String) },
    ]);

    fireEvent.click(within(step("Merovant’s coding image")).getByRole("button", { name: "From file…" }));
    await settle();
    expect(bridge.callsOf("broker_load_image")).toEqual([]);
    chosen = "/home/a/runner.tar";
    fireEvent.click(within(step("Merovant’s coding image")).getByRole("button", { name: "From file…" }));
    await settle();
    expect(bridge.callsOf("plugin:dialog|open")[0].args).toEqual({
      options: { title: "Choose a saved coding image (.tar)", filters: [{ name: "Image archive", extensions: ["tar", "oci"] }] },
    });
    expect(bridge.callsOf("broker_load_image").map((c) => c.args)).toEqual([{ path: "/home/a/runner.tar" }]);
  });

  it("connects to the first computer group, shows the runner, and disconnects after the confirmation", async () => {
    machineFake.info = { ...machineFake.info, limactl: "/usr/bin/limactl", vm: vm("Running") };
    machineFake.runner = { ...machineFake.runner, image_digest: "sha256:1", image_arch: "amd64" };
    await openPage();
    await until(() => computer.fleet.get().spaces.length > 0);
    await settle();
    const connect = step("Connected to Merovant");
    expect(step("Merovant’s coding image").textContent).toContain("Ready on this computer.");
    const group = within(connect).getByRole("combobox", { name: "Runner group" }) as HTMLSelectElement;
    expect([...group.options].map((o) => o.textContent)).toEqual(["Laptops"]);
    const storage = within(connect).getByRole("combobox", { name: "Coding storage" }) as HTMLSelectElement;
    expect([...storage.options].map((o) => o.textContent)).toEqual(["Reuse this group’s storage", "Team files"]);
    fireEvent.change(within(connect).getByRole("spinbutton", { name: "Sessions" }), { target: { value: "12" } });
    fireEvent.click(within(connect).getByRole("button", { name: "Connect" }));
    await until(() => bridge.callsOf("broker_start").length === 1);
    expect(bridge.callsOf("broker_start")[0].args).toEqual({
      token: "runner-token-1",
      groupUuid: "g-1",
      maxConcurrency: 8,
      repositoryAcquisition: true,
    });
    machineFake.runner = { ...machineFake.runner, container: "running", started_at: ago(120_000), instance_uuid: "i-1" };
    await act(async () => void (await computer.machine.refresh()));
    await settle();
    expect(step("Connected to Merovant").textContent).toMatch(/Token for this computer, renews before .+ · group Laptops/);
    expect(within(step("Connected to Merovant")).getByRole("button", { name: "Reconnect" })).toBeTruthy();
    const run = step("Runner");
    expect(run.getAttribute("data-state")).toBe("done");
    expect(run.textContent).toContain("Running · online · 1 free slot");
    expect(run.textContent).toContain("Started 2 minutes ago");
    expect(document.body.textContent).not.toContain("runner-token-1");

    fireEvent.click(within(run).getByRole("button", { name: "Disconnect" }));
    const dialog = await screen.findByRole("alertdialog", { name: "Disconnect" });
    expect(dialog.textContent).toContain("Disconnect this computer? The runner stops and its Merovant token is revoked.");
    fireEvent.click(within(dialog).getByRole("button", { name: "Disconnect" }));
    await until(() => computer.machine.get().token === null && !computer.machine.get().busy);
    expect(runners.revoked).toEqual(["token-uuid-1"]);
  });
});

describe("logs and the organization's computers", () => {
  it("shows a log on request, No output. when empty, and the groups that computers serve", async () => {
    machineFake.info = { ...machineFake.info, limactl: "/usr/bin/limactl", vm: vm("Stopped") };
    bridge.command("lima_logs", () => "vm booted");
    bridge.command("broker_logs", () => "");
    await openPage();
    const logs = screen.getByRole("region", { name: "Logs" });
    fireEvent.click(within(logs).getByRole("button", { name: "VM" }));
    await settle();
    expect(within(logs).getByLabelText("VM").textContent).toBe("vm booted");
    fireEvent.click(within(logs).getByRole("button", { name: "Runner" }));
    await settle();
    expect(within(logs).getByText("No output.")).toBeTruthy();
    fireEvent.click(within(logs).getByRole("button", { name: "Hide" }));
    expect(within(logs).queryByText("No output.")).toBeNull();

    const fleet = screen.getByRole("region", { name: "Your computers" });
    await until(() => within(fleet).queryByText("Laptops") !== null);
    const group = within(fleet).getByRole("listitem", { name: "Laptops" });
    expect(group.textContent).toContain("1 online · 1 free slot");
    expect(group.textContent).toContain("Our own machines");
    const rows = within(group)
      .getAllByRole("listitem")
      .map((r) => r.textContent);
    expect(rows).toEqual([
      expect.stringMatching(/^OnlineCan code2 slotsseen 20 seconds ago$/),
      expect.stringMatching(/^OfflineCoding tools aren’t ready1 slotseen 1 hour ago$/),
    ]);
    expect(group.textContent).toContain("1 older registration not seen for over a day.");
    expect(within(fleet).queryByText("Cloud")).toBeNull();
    expect(within(fleet).queryByText("Cluster")).toBeNull();
  });

  it("without computer groups says how to get one; a failed group list says what to do, not the platform's text", async () => {
    platform.workflow("data.runner.list-groups", () => ({ reply: true, status: 500, json: { message: "groups are down" } }));
    await openPage();
    await until(() => computer.fleet.get().loaded);
    await settle();
    expect(screen.getByText("Couldn’t load the runner groups.")).toBeTruthy();
    expect(screen.getByText("Merovant had a problem on its side. Retry in a few minutes.")).toBeTruthy();
    expect(screen.queryByText("groups are down")).toBeNull();
    expect(screen.getByText(/No bring-your-own-computer runner groups yet\./)).toBeTruthy();
  });
});

describe("outside the app", () => {
  it("shows the desktop-only panel and runs nothing", async () => {
    asBrowser();
    render(
      <SessionProvider services={services}>
        <ComputerPage />
      </SessionProvider>,
    );
    expect(await screen.findByRole("heading", { level: 1, name: "This computer" })).toBeTruthy();
    expect(document.querySelector(".desktop-only")).not.toBeNull();
    expect(screen.queryByRole("list", { name: "Steps" })).toBeNull();
    await expect(computer.machine.refresh().then(() => computer.machine.get().error)).resolves.toBe("Only in the desktop app.");
  });
});

describe("the new-runner-group command", () => {
  it("takes the window to the runners mode, and the page that opens to New group…", async () => {
    const shell = makeServices({ clock: t.clock });
    shell.navigation.handlers.newRunnerGroup();
    expect(shell.view.get().mode).toBe("runners");
    shell.dispose();

    machineFake.info = { ...machineFake.info, limactl: "/usr/bin/limactl", vm: vm("Running") };
    machineFake.runner = { ...machineFake.runner, image_digest: "sha256:1" };
    computer.askNewGroup();
    await openPage();
    const button = await screen.findByRole("button", { name: "New group…" });
    expect(document.activeElement).toBe(button);
  });
});
