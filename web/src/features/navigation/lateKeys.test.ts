// @vitest-environment jsdom
// The keyboard's handling comes as a module of its own, at the first key or once the page is
// idle: the keys pressed before it is here are handled when it comes, in their order.
import { afterEach, describe, expect, it, vi } from "vitest";
import { makeServices } from "../../app/compose";
import type { AppServices } from "../../app/services";
import { ManualClock } from "../../lib/clock";
import { until } from "../../test/harness";
import { asBrowser } from "../../test/setup";
import { lateKeys } from "./root";

const gate = vi.hoisted(() => {
  let open = () => {};
  const opened = new Promise<void>((resolve) => (open = resolve));
  return { opened, open: () => open(), asked: false };
});
vi.mock("./shortcuts", async (importOriginal) => {
  gate.asked = true;
  await gate.opened;
  return importOriginal();
});

let services: AppServices | null = null;
const stops: (() => void)[] = [];
afterEach(() => {
  for (const stop of stops.splice(0)) stop();
  services?.dispose();
  localStorage.clear();
});

const press = (key: string, init: KeyboardEventInit = {}) => window.dispatchEvent(new KeyboardEvent("keydown", { key, ...init }));

describe("keys before the keyboard's module", () => {
  it("are handled when it comes, in their order", async () => {
    asBrowser();
    const s = makeServices({ clock: new ManualClock() });
    services = s;
    s.session.update({ phase: "signedIn" });
    stops.push(...s.rootSteps.map((step) => step()));
    s.navigation.open("activity", { kind: "session", id: "s1" });
    press("\\", { ctrlKey: true });
    press("Escape");
    await until(() => gate.asked);
    expect(s.sidebar.get().mode).toBe("full");
    expect(s.view.get().target).toEqual({ kind: "session", id: "s1" });
    gate.open();
    await until(() => s.sidebar.get().mode === "hidden");
    expect(s.view.get().target).toBeNull();
  });
});

describe("a keyboard module that did not load", () => {
  it("is asked for again at the next key, which comes after the keys still waiting", async () => {
    const handled: string[] = [];
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    let loads = 0;
    const keys = lateKeys(() => (++loads === 1 ? Promise.reject(new Error("offline")) : Promise.resolve((e) => void handled.push(e.key))));
    keys.onKey(new KeyboardEvent("keydown", { key: "a" }));
    await until(() => errors.mock.calls.length > 0);
    expect(handled).toEqual([]);
    keys.onKey(new KeyboardEvent("keydown", { key: "b" }));
    await until(() => handled.length === 2);
    expect(handled).toEqual(["a", "b"]);
    expect(loads).toBe(2);
    errors.mockRestore();
  });
});
