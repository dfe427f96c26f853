// @vitest-environment jsdom
// Opening a place in the web application needs the places' addresses, a module of its own that
// comes with the first such opening: one asked for before it is here opens once it comes.
import { afterEach, describe, expect, it, vi } from "vitest";
import { makeCore } from "../../app/core";
import { composeFirst, type FirstServices } from "../../app/composeFirst";
import type { BaseServices } from "../../services/services";
import { ManualClock } from "../../lib/clock";
import { until } from "../../test/harness";
import { installFakeBridge } from "../../test/setup";
import { setLocaleSetting } from "../../i18n/i18n";

const gate = vi.hoisted(() => {
  let open = () => {};
  const opened = new Promise<void>((resolve) => (open = resolve));
  return { opened, open: () => open(), asked: false };
});
vi.mock("./elsewhere", async (importOriginal) => {
  gate.asked = true;
  await gate.opened;
  return importOriginal();
});

const ends: (() => void)[] = [];
afterEach(() => {
  for (const end of ends.splice(0)) end();
});

describe("a place opened before the web places' module", () => {
  it("opens in the browser when it comes, and the window says so", async () => {
    setLocaleSetting("en");
    const bridge = installFakeBridge();
    const opened: string[] = [];
    bridge.plugin("plugin:opener|open_url", ({ url }) => (opened.push(new URL(String(url)).pathname), null));
    const first = composeFirst(makeCore<BaseServices, FirstServices>({ clock: new ManualClock() }));
    ends.push(() => first.dispose());
    first.navigation.navigateTo({ kind: "app", id: "ap1" });
    await until(() => gate.asked);
    expect(opened).toEqual([]);
    gate.open();
    await until(() => opened.length > 0 && first.toasts.get().length > 0);
    expect(opened).toEqual(["/web/apps"]);
    expect(first.toasts.get().map((toast) => toast.text)).toEqual(["Opened Apps in Merovant in your browser."]);
  });
});
