// @vitest-environment jsdom
// The toasts' queue comes as a module of its own, with the first toast or once the first view is
// drawn: what is asked of the toasts before it is here is done when it comes, in its order.
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ToastsOnceAny } from "./App";
import { makeCore } from "./core";
import { CoreProvider, type AppServices, type FirstServices } from "./services";
import { setLocaleSetting } from "../i18n/i18n";
import { until } from "../test/harness";
import { ManualClock } from "../lib/clock";
import { LateToasts } from "../lib/lateToasts";
import { ToastQueue } from "../lib/toasts";

/** A queue that comes when the test opens its gate; a load may be told to fail instead. */
function gated(clock = new ManualClock()) {
  let open = () => {};
  const opened = new Promise<void>((resolve) => (open = resolve));
  let loads = 0;
  const toasts = new LateToasts(async () => {
    loads += 1;
    await opened;
    return new ToastQueue(clock);
  });
  return { toasts, open: () => open(), loads: () => loads };
}

const texts = (toasts: LateToasts) => toasts.get().map((toast) => [toast.kind, toast.text]);

beforeEach(() => setLocaleSetting("en"));
afterEach(cleanup);

describe("toasts before their queue", () => {
  it("are shown when it comes, in their order, and listeners hear them", async () => {
    const { toasts, open, loads } = gated();
    const heard = vi.fn();
    toasts.subscribe(heard);
    toasts.info("Saved.");
    toasts.error("Couldn’t send.");
    toasts.success("Sent.");
    expect(toasts.get()).toEqual([]);
    expect(loads()).toBe(1);
    open();
    await until(() => toasts.get().length === 3);
    expect(texts(toasts)).toEqual([
      ["info", "Saved."],
      ["error", "Couldn’t send."],
      ["success", "Sent."],
    ]);
    expect(heard).toHaveBeenCalled();
    // Here now: a toast and a dismissal take effect at once.
    toasts.dismiss(toasts.get()[0].id);
    toasts.info("Copied.");
    expect(texts(toasts)).toEqual([
      ["error", "Couldn’t send."],
      ["success", "Sent."],
      ["info", "Copied."],
    ]);
  });

  it("wait for a queue that did not load until the next toast loads it, then come first", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    let fail = true;
    const toasts = new LateToasts(() => (fail ? Promise.reject(new Error("offline")) : Promise.resolve(new ToastQueue(new ManualClock()))));
    toasts.info("First.");
    await until(() => errors.mock.calls.length > 0);
    fail = false;
    toasts.info("Second.");
    await until(() => toasts.get().length === 2);
    expect(texts(toasts)).toEqual([
      ["info", "First."],
      ["info", "Second."],
    ]);
    errors.mockRestore();
  });

  it("are drawn by the page once the queue and the list's module are here, with their buttons working", async () => {
    const { toasts, open } = gated();
    const core = makeCore<AppServices, FirstServices>({ clock: new ManualClock(), toasts });
    render(
      <CoreProvider services={core}>
        <ToastsOnceAny />
      </CoreProvider>,
    );
    toasts.error("Couldn’t save. Try again.");
    expect(screen.queryByRole("list", { name: "Messages" })).toBeNull();
    open();
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toBe("Couldn’t save. Try again.×");
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(screen.queryByRole("alert")).toBeNull();
  });
});
