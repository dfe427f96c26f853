// The "This computer" feature: the VM and runner store, the organization's computers, the
// refresh every 15 s while the page is open, and the hooks that follow the organization.
import { isDesktopApp } from "../../native";
import type { Clock } from "../../lib/clock";
import { Poller } from "../../lib/poller";
import { Signal } from "../../lib/store";
import type { AppSession, LiveParts } from "../../session/appSession";
import type { Fetch } from "../../session/platform";
import { Fleet } from "./fleet";
import { MachineSetup } from "./machine";

export const REFRESH_MS = 15_000;

export interface ComputerDeps {
  session: AppSession;
  clock: Clock;
  fetch: Fetch;
}

export class Computer {
  readonly machine: MachineSetup;
  readonly fleet: Fleet;
  /** Asks the open page to start a new runner group (the new-runner-group command). */
  readonly newGroupAsked = new Signal<void>();
  private pendingNewGroup = false;
  private openPages = 0;

  constructor(private deps: ComputerDeps) {
    this.machine = new MachineSetup(deps);
    this.fleet = new Fleet(deps.session);
  }

  readonly parts: LiveParts = {
    name: "computer",
    arm: (session) => {
      const org = session.org();
      if (org && isDesktopApp()) void this.machine.load(org.organizationUuid);
    },
    organizationChanged: (_session, org) => {
      if (!isDesktopApp()) return;
      void this.machine.load(org.organizationUuid);
      if (this.openPages > 0) void this.fleet.load();
      else this.fleet.forget();
    },
    disarm: () => {
      this.machine.forget();
      this.fleet.forget();
    },
  };

  /** The page opened: load for the window's organization, then refresh every 15 s until it closes. */
  open(): () => void {
    this.openPages++;
    const controller = new AbortController();
    void this.machine.load(this.deps.session.org()?.organizationUuid ?? null);
    void this.fleet.load();
    const poller = new Poller({
      clock: this.deps.clock,
      everyMs: REFRESH_MS,
      delayFirst: true,
      signal: controller.signal,
      run: () => this.machine.refreshUnlessBusy(),
    });
    poller.start();
    return () => {
      this.openPages--;
      controller.abort();
    };
  }

  now(): number {
    return this.deps.clock.now();
  }

  /** The new-runner-group command: the open page (or the next one to open) starts one. */
  askNewGroup(): void {
    this.pendingNewGroup = true;
    this.newGroupAsked.emit();
  }

  newGroupWaiting(): boolean {
    return this.pendingNewGroup;
  }

  /** The page takes a waiting new-group request once. */
  takeNewGroupRequest(): boolean {
    const asked = this.pendingNewGroup;
    this.pendingNewGroup = false;
    return asked;
  }

  dispose(): void {
    this.machine.dispose();
  }
}
