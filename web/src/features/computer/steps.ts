// The five steps that make this computer a runner, each with its state and detail line, as
// read from the VM tool, the runner and the organization's computers.
import type { T } from "../../i18n/i18n";
import type { LimaInfo } from "../../native/contract";
import type { FleetState, Instance } from "./fleet";
import type { MachineState } from "./machine";
import { versionText } from "./clean";

export type StepState = "done" | "todo" | "blocked" | "working";
export type StepId = "support" | "vm" | "image" | "connect" | "runner";
export interface Step {
  id: StepId;
  state: StepState;
  label: string;
  detail: string;
  /** Nothing is under way: the step waits for the person (a stopped VM). */
  waiting?: boolean;
}

const GIB = 1024 ** 3;
const gib = (bytes: number | null | undefined) => Math.round((bytes ?? 0) / GIB);

export function vmStatusText(t: T, status: string): string {
  switch (status.toLowerCase()) {
    case "running":
      return t("computer.vm.status.running");
    case "stopped":
      return t("computer.vm.status.stopped");
    case "stopping":
      return t("computer.vm.status.stopping");
    case "starting":
      return t("computer.vm.status.starting");
    default:
      return t("computer.vm.status.other");
  }
}

export function vmDetail(t: T, vm: NonNullable<LimaInfo["vm"]>): string {
  const memory = gib(vm.memory_bytes);
  return t("computer.step.vm.detail", {
    status: vmStatusText(t, vm.status),
    cpus: vm.cpus ?? "?",
    memory: memory ? `${memory} GB` : "",
    disk: gib(vm.disk_bytes),
    used: gib(vm.used_bytes),
  });
}

/** The instance the runner reported as itself, among the organization's computers. */
export function runnerInstance(machine: MachineState, fleet: FleetState): Instance | null {
  const id = machine.runner?.instance_uuid;
  if (!id) return null;
  for (const list of Object.values(fleet.instances)) {
    const found = list.find((i) => i.uuid === id);
    if (found) return found;
  }
  return null;
}

/** Whether the image was built for another processor than this computer's (only on a Mac). */
export function imageMismatch(machine: MachineState, fleet: FleetState): boolean {
  const local = fleet.local;
  const arch = machine.runner?.image_arch;
  return !!local && local.os === "macos" && local.arch === "aarch64" && !!machine.runner?.image_digest && !!arch && arch !== "arm64";
}

export interface Facts {
  supported: boolean;
  vmExists: boolean;
  vmRunning: boolean;
  imagePresent: boolean;
  hasToken: boolean;
  groupChosen: boolean;
  runnerRunning: boolean;
}

export function factsOf(machine: MachineState): Facts {
  const vm = machine.info?.vm ?? null;
  const vmRunning = vm?.status.toLowerCase() === "running";
  return {
    supported: !!machine.info?.limactl,
    vmExists: !!vm,
    vmRunning,
    imagePresent: vmRunning && !!machine.runner?.image_digest,
    hasToken: !!machine.token,
    groupChosen: !!machine.settings.groupUuid,
    runnerRunning: vmRunning && machine.runner?.container === "running",
  };
}

export interface StepContext {
  t: T;
  /** A day in the person's language; "" when the text is no date. */
  date: (iso: string) => string;
  groupName: (uuid: string) => string | null;
}

export function stepsOf(machine: MachineState, fleet: FleetState, c: StepContext): Step[] {
  const { t } = c;
  const f = factsOf(machine);
  const info = machine.info;
  const vm = info?.vm ?? null;

  const support: Step = {
    id: "support",
    label: t("computer.step.support"),
    state: f.supported ? "done" : "todo",
    detail:
      f.supported && info
        ? versionText(info.version, info.app_managed, t("computer.support.installed"), t("computer.support.installedByApp"))
        : t("computer.step.support.todo"),
  };

  const vmStep: Step = {
    id: "vm",
    label: t("computer.step.vm"),
    state: !vm ? "todo" : f.vmRunning ? "done" : "working",
    detail: vm ? vmDetail(t, vm) : t("computer.step.vm.none"),
    waiting: vm?.status.toLowerCase() === "stopped",
  };

  const mismatch = f.vmRunning && imageMismatch(machine, fleet);
  const image: Step = {
    id: "image",
    label: t("computer.step.image"),
    state: !f.vmRunning ? "todo" : mismatch ? "blocked" : f.imagePresent ? "done" : "todo",
    detail: !f.vmRunning
      ? t("computer.step.image.startVm")
      : mismatch
        ? t("computer.step.image.mismatch")
        : f.imagePresent
          ? t("computer.step.image.ready")
          : t("computer.step.image.todo"),
  };

  let connectDetail = t("computer.step.connect.todo");
  if (machine.token) {
    const group = machine.settings.groupUuid;
    // A group missing from the list (not loaded yet, or gone) is never shown by its id.
    const name = group ? (c.groupName(group) ?? t("computer.unnamedGroup")) : t("computer.connect.notChosen");
    const renews = machine.token.expiresAt ? c.date(machine.token.expiresAt) : "";
    connectDetail =
      t("computer.connect.token") + (renews ? t("computer.connect.renews", { date: renews }) : "") + t("computer.connect.group", { name });
  }
  const connect: Step = {
    id: "connect",
    label: t("computer.step.connect"),
    state: f.hasToken && f.groupChosen ? "done" : "todo",
    detail: connectDetail,
  };

  const instance = runnerInstance(machine, fleet);
  const online = instance?.liveness === "online";
  let runnerDetail = t("computer.runner.notRunning");
  if (f.runnerRunning) {
    runnerDetail = instance
      ? t("computer.runner.running", {
          liveness: instance.liveness || t("computer.runner.registering"),
          free: instance.availableCapacity || 0,
        })
      : t("computer.runner.registeringLine");
  }
  const runner: Step = {
    id: "runner",
    label: t("computer.step.runner"),
    state: f.runnerRunning && online ? "done" : f.runnerRunning ? "working" : "todo",
    detail: runnerDetail,
  };

  return [support, vmStep, image, connect, runner];
}

/** The step the person is at: the first that is not done. */
export function currentStep(steps: Step[]): StepId | null {
  return steps.find((s) => s.state !== "done")?.id ?? null;
}
