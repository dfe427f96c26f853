// @vitest-environment jsdom
// The updater comes as a module of its own, as its timer starts or at the first check asked for:
// what is asked of it before it is here is done when it comes, and its state shows through its
// front from then on.
import { beforeEach, describe, expect, it, vi } from "vitest";
import { ManualClock } from "../../lib/clock";
import type { UpdateOffer } from "../../native/contract";
import { until } from "../../test/harness";
import { installFakeBridge } from "../../test/setup";
import { LateUpdater } from "./lateUpdater";
import { Updater, type UpdaterHost } from "./updater";

/** A native side that offers 2.0.0 over 1.0.0, counting its checks. */
function host(): UpdaterHost & { checks: number } {
  const offer: UpdateOffer = { rid: 7, version: "2.0.0", body: "Fixes", date: null };
  return {
    checks: 0,
    runningVersion: async () => "1.0.0",
    async check() {
      this.checks += 1;
      return offer;
    },
    downloadAndInstall: async () => {},
    close: async () => {},
    restart: async () => {},
    message: async () => {},
  };
}

/** A front whose updater comes when the test opens its gate. */
function gated() {
  const native = host();
  let open = () => {};
  const opened = new Promise<void>((resolve) => (open = resolve));
  const front = new LateUpdater(async () => {
    await opened;
    return new Updater(native, new ManualClock());
  });
  return { front, native, open: () => open() };
}

beforeEach(() => {
  localStorage.clear();
  installFakeBridge();
});

describe("the updater's front", () => {
  it("a check asked before the updater is here runs when it comes, and its offer shows through the front", async () => {
    const { front, native, open } = gated();
    const heard = vi.fn();
    front.subscribe(heard);
    const checked = front.checkForUpdates(true);
    expect(front.get()).toEqual({ phase: "idle" });
    open();
    await checked;
    expect(native.checks).toBe(1);
    expect(front.get()).toMatchObject({ phase: "ready", version: "2.0.0", sheet: true, dismissed: false });
    expect(heard).toHaveBeenCalled();
    // Here now: "Later" puts the offer away at once.
    front.dismiss();
    expect(front.get()).toMatchObject({ phase: "ready", dismissed: true });
  });

  it("a timer stopped before the updater came never starts", async () => {
    const { front, native, open } = gated();
    const stop = front.startTimer();
    stop();
    // A check asked after: the updater has come once it is done.
    const checked = front.checkForUpdates(false);
    open();
    await checked;
    expect(native.checks).toBe(1);
  });

  it("a timer started before the updater came checks once it is here", async () => {
    const { front, native, open } = gated();
    front.startTimer();
    open();
    await until(() => front.get().phase === "ready");
    expect(native.checks).toBe(1);
  });
});
