// @vitest-environment jsdom
// The 'This computer' steps as a table: what the VM tool, the runner, the keyring and the
// organization's computers say, and the state each step shows for it.
import { beforeAll, describe, expect, it } from "vitest";
import { startLanguage, t } from "../../i18n/i18n";
import type { BrokerStatus, LimaInfo } from "../../native/contract";
import type { FleetState, Instance } from "./fleet";
import { initialMachineState, type MachineState } from "./machine";
import { currentStep, stepsOf, type StepState } from "./steps";

beforeAll(() => {
  localStorage.setItem("desktop.locale", "en");
  startLanguage();
});

interface Facts {
  limactl?: boolean;
  vm?: "Running" | "running" | "Stopped" | "starting" | null;
  digest?: boolean;
  token?: boolean;
  group?: boolean;
  container?: "running" | "exited";
  liveness?: string | null;
  /** The runner's last status is still held though the VM no longer runs. */
  stale?: boolean;
}

const ALL: Required<Facts> = {
  limactl: true,
  vm: "Running",
  digest: true,
  token: true,
  group: true,
  container: "running",
  liveness: "online",
  stale: false,
};

function world(facts: Facts): { machine: MachineState; fleet: FleetState } {
  const f = { ...ALL, ...facts };
  const info: LimaInfo = {
    limactl: f.limactl ? "/usr/bin/limactl" : null,
    version: "limactl version 1.2.1",
    app_managed: false,
    lima_home: "/h/.merovant/lima",
    vm: f.vm ? { status: f.vm, arch: "x86_64", cpus: 4, memory_bytes: 0, disk_bytes: 0, used_bytes: 0, vm_type: "qemu" } : null,
  };
  const runner: BrokerStatus = {
    vm_running: f.vm?.toLowerCase() === "running",
    image_digest: f.digest ? "sha256:0123" : null,
    image_arch: "amd64",
    container: f.container,
    started_at: null,
    instance_uuid: "i-1",
    group_uuid: "g-1",
  };
  const machine: MachineState = {
    ...initialMachineState(),
    info,
    runner: f.vm?.toLowerCase() === "running" || f.stale ? runner : null,
    token: f.token ? { tokenUuid: "t-1", expiresAt: null } : null,
    settings: { ...initialMachineState().settings, groupUuid: f.group ? "g-1" : null },
  };
  const instance: Instance = {
    uuid: "i-1",
    status: "active",
    liveness: f.liveness ?? "",
    draining: false,
    capabilities: [],
    maxConcurrency: 2,
    availableCapacity: 1,
    lastHeartbeatAt: null,
  };
  const fleet: FleetState = {
    org: "o",
    groups: [],
    local: null,
    instances: f.liveness === null ? {} : { "g-1": [instance] },
    error: null,
    loading: false,
    loaded: true,
    spaces: [],
  };
  return { machine, fleet };
}

const context = { t, date: (iso: string) => iso, groupName: () => "Build farm" };

describe("the steps", () => {
  // States in the order support, VM, image, connect, runner.
  it.each<[string, Facts, StepState[]]>([
    ["everything in place, the runner online", {}, ["done", "done", "done", "done", "done"]],
    ["the VM's status in lower case", { vm: "running" }, ["done", "done", "done", "done", "done"]],
    ["no VM support", { limactl: false, vm: null }, ["todo", "todo", "todo", "done", "todo"]],
    ["a stopped VM", { vm: "Stopped" }, ["done", "working", "todo", "done", "todo"]],
    ["a stopped VM, the runner's last status still held", { vm: "Stopped", stale: true }, ["done", "working", "todo", "done", "todo"]],
    ["a VM starting (any case)", { vm: "starting" }, ["done", "working", "todo", "done", "todo"]],
    ["no image yet", { digest: false }, ["done", "done", "todo", "done", "done"]],
    ["a token without a group", { group: false }, ["done", "done", "done", "todo", "done"]],
    ["a group without a token", { token: false }, ["done", "done", "done", "todo", "done"]],
    ["neither token nor group", { token: false, group: false }, ["done", "done", "done", "todo", "done"]],
    ["the runner running, its computer offline", { liveness: "offline" }, ["done", "done", "done", "done", "working"]],
    ["the runner running, not yet among the computers", { liveness: null }, ["done", "done", "done", "done", "working"]],
    ["the runner's container stopped", { container: "exited" }, ["done", "done", "done", "done", "todo"]],
  ])("%s", (_n, facts, states) => {
    const { machine, fleet } = world(facts);
    const steps = stepsOf(machine, fleet, context);
    expect(steps.map((s) => s.id)).toEqual(["support", "vm", "image", "connect", "runner"]);
    expect(steps.map((s) => s.state)).toEqual(states);
    expect(currentStep(steps)).toBe(steps.find((s) => s.state !== "done")?.id ?? null);
  });

  it.each<[string, Facts, string, string]>([
    ["with a token and a group", {}, "Token for this computer · group Build farm", "Running · online · 1 free slot"],
    ["with a token, no group", { group: false }, "Token for this computer · group not chosen", "Running · online · 1 free slot"],
    [
      "without a token",
      { token: false, container: "exited" },
      "Choose the runner group this computer serves. The app creates a token for it and keeps it on this computer.",
      "Not running.",
    ],
    [
      "with a stopped VM, the runner's last status still held",
      { vm: "Stopped", stale: true },
      "Token for this computer · group Build farm",
      "Not running.",
    ],
    [
      "the runner not yet among the computers",
      { liveness: null },
      "Token for this computer · group Build farm",
      "Running · registering with Merovant…",
    ],
  ])("the connect and runner lines %s", (_n, facts, connectLine, runnerLine) => {
    const { machine, fleet } = world(facts);
    const steps = stepsOf(machine, fleet, context);
    expect(steps.find((s) => s.id === "connect")?.detail).toBe(connectLine);
    expect(steps.find((s) => s.id === "runner")?.detail).toBe(runnerLine);
  });

  const GIB = 1024 ** 3;
  it.each<[string, Partial<NonNullable<LimaInfo["vm"]>>, string]>([
    [
      "stopping",
      { status: "Stopping", memory_bytes: 8 * GIB, disk_bytes: 100 * GIB, used_bytes: 12.4 * GIB },
      "Stopping · 4 CPUs · 8 GB memory · 100 GB disk (12 GB used)",
    ],
    ["stopping, in capitals", { status: "STOPPING", memory_bytes: 6 * GIB }, "Stopping · 4 CPUs · 6 GB memory · 0 GB disk (0 GB used)"],
    ["a state it does not name", { status: "Broken", memory_bytes: 6 * GIB }, "Not running · 4 CPUs · 6 GB memory · 0 GB disk (0 GB used)"],
    [
      "memory and CPUs unknown",
      { status: "Running", memory_bytes: null, cpus: null },
      "Running · ? CPUs ·  memory · 0 GB disk (0 GB used)",
    ],
    ["memory under half a GB", { status: "Running", memory_bytes: 0.4 * GIB }, "Running · 4 CPUs ·  memory · 0 GB disk (0 GB used)"],
  ])("the VM line %s", (_n, vm, line) => {
    const { machine, fleet } = world({});
    machine.info = { ...machine.info!, vm: { ...machine.info!.vm!, ...vm } };
    expect(stepsOf(machine, fleet, context).find((s) => s.id === "vm")?.detail).toBe(line);
  });

  it("names a chosen group missing from the list without its id", () => {
    const { machine, fleet } = world({});
    const steps = stepsOf(machine, fleet, { ...context, groupName: () => null });
    expect(steps.find((s) => s.id === "connect")?.detail).toBe("Token for this computer · group Unnamed group");
  });
});
