// @vitest-environment jsdom
import { afterEach, describe, expect, it } from "vitest";
import { ManualClock } from "../lib/clock";
import { flush, useBrowser, useFakeBridge } from "../test/setup";
import { makeServices } from "./services";
import { platformName, startRoot } from "./start";

afterEach(() => {
  useBrowser();
  document.body.innerHTML = "";
});

describe("root start", () => {
  it.each([
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)", "mac"],
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64)", "windows"],
    ["Mozilla/5.0 (X11; Linux x86_64)", "linux"],
  ])("platform of %s", (ua, name) => {
    expect(platformName(ua)).toBe(name);
  });

  it("keeps the page's context menu for text fields only, and Control+[ goes back", () => {
    useBrowser();
    const services = makeServices({ clock: new ManualClock() });
    const stop = startRoot(services);
    document.body.innerHTML = '<p id="p">text</p><input id="i" />';
    const menu = (id: string) => {
      const e = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
      document.getElementById(id)!.dispatchEvent(e);
      return e.defaultPrevented;
    };
    expect(menu("p")).toBe(true);
    expect(menu("i")).toBe(false);
    services.trail.follow(() => services.session.selectSection("vault"));
    expect(services.session.get().section).toBe("vault");
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "[", ctrlKey: true }));
    expect(services.session.get().section).toBe("overview");
    expect(document.documentElement.dataset.windowActive).toMatch(/true|false/);
    stop();
  });

  it("in a browser listens to nothing; in the app to application commands, with an update check", async () => {
    useBrowser();
    const browserStop = startRoot(makeServices({ clock: new ManualClock() }));
    browserStop();
    const bridge = useFakeBridge();
    bridge.plugin("plugin:app|version", () => "0.1.69");
    bridge.plugin("plugin:updater|check", () => null);
    const stop = startRoot(makeServices({ clock: new ManualClock() }));
    await flush();
    expect(bridge.listenerCount()).toBe(1);
    expect(bridge.listenerCount("menu://command")).toBe(1);
    expect(bridge.callsOf("plugin:updater|check")).toHaveLength(1);
    stop();
    await flush();
    expect(bridge.listenerCount()).toBe(0);
  });
});
