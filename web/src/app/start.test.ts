// @vitest-environment jsdom
import { afterEach, describe, expect, it } from "vitest";
import { ManualClock } from "../lib/clock";
import { flush, asBrowser, installFakeBridge } from "../test/setup";
import type { BaseServices } from "../services/services";
import { tokenDeps } from "../test/session";
import { makeServices } from "./compose";
import { makeCore } from "./core";
import { platformName, startRoot } from "./start";

afterEach(() => {
  asBrowser();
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
    asBrowser();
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
    services.trail.follow(() => services.navigation.selectSection("vault"));
    expect(services.view.get().section).toBe("vault");
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "[", ctrlKey: true }));
    expect(services.view.get().section).toBe("overview");
    expect(document.documentElement.dataset.windowActive).toMatch(/true|false/);
    stop();
  });

  it("in a browser listens to nothing; in the app to its events, takes queued links once and checks for updates", async () => {
    asBrowser();
    const browserStop = startRoot(makeServices({ clock: new ManualClock() }));
    browserStop();
    const bridge = installFakeBridge();
    bridge.plugin("plugin:app|version", () => "0.1.69");
    bridge.plugin("plugin:updater|check", () => null);
    bridge.command("deeplink_take", () => []);
    bridge.command("mcp_ready", () => null);
    bridge.command("computer_use_set_gate", () => null);
    const services = makeServices({ clock: new ManualClock() });
    const stop = startRoot(services);
    await flush();
    const events = ["deeplink://pending", "menu://command", "navigate", "notification://clicked", "mcp://call"];
    expect(events.map((e) => bridge.listenerCount(e))).toEqual([1, 1, 1, 1, 1]);
    expect(bridge.listenerCount()).toBe(events.length);
    expect(bridge.callsOf("deeplink_take")).toHaveLength(1);
    // The host hands calls over once the page listens; the links are taken after that.
    const order = bridge.calls.map((c) => c.cmd).filter((c) => ["computer_use_set_gate", "mcp_ready", "deeplink_take"].includes(c));
    expect(order).toEqual(["computer_use_set_gate", "mcp_ready", "deeplink_take"]);
    expect(bridge.callsOf("plugin:updater|check")).toHaveLength(1);
    stop();
    await flush();
    // Notification clicks are listened to for the life of the page, not of the root.
    expect(bridge.listenerCount()).toBe(1);
    services.dispose();
    await flush();
    expect(bridge.listenerCount()).toBe(0);
  });

  it("a root stopped before its listeners were confirmed leaves none behind (strict mode mounts twice)", async () => {
    const bridge = installFakeBridge();
    bridge.plugin("plugin:app|version", () => "0.1.69");
    bridge.plugin("plugin:updater|check", () => null);
    bridge.command("deeplink_take", () => []);
    const services = makeServices({ clock: new ManualClock() });
    startRoot(services)();
    const stop = startRoot(services);
    await flush();
    expect(["deeplink://pending", "menu://command", "navigate", "mcp://call"].map((e) => bridge.listenerCount(e))).toEqual([1, 1, 1, 1]);
    stop();
    services.dispose();
    await flush();
    expect(bridge.listenerCount()).toBe(0);
  });
});

describe("the first services and the window's view", () => {
  const signedOutTokens = (clock: ManualClock) => tokenDeps(new Map(), clock);
  afterEach(() => localStorage.removeItem("desktop.chatsOnly"));

  it("a window kept in app chats only waits for the features before it shows itself signed out", async () => {
    asBrowser();
    localStorage.setItem("desktop.chatsOnly", "1");
    const clock = new ManualClock();
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    const core = makeCore<BaseServices>(
      { clock, tokenDeps: signedOutTokens(clock) },
      { first: async (c) => c, rest: async (c) => (await held, c) },
    );
    expect(core.view.get()).toMatchObject({ chatsOnly: true, mode: "vistrel" });
    const starting = core.session.start();
    await flush();
    expect(core.session.get().phase).toBe("launching");
    release();
    await starting;
    // The app chats are one of the features made after the first view: all of them are here.
    expect(core.everything.get()).not.toBeNull();
    expect(core.session.get().phase).toBe("signedOut");
  });

  it("a window not in app chats only shows the sign-in without waiting for the features", async () => {
    asBrowser();
    const clock = new ManualClock();
    const never = () => new Promise<never>(() => {});
    const core = makeCore<BaseServices>({ clock, tokenDeps: signedOutTokens(clock) }, { first: never, rest: never });
    await core.session.start();
    expect(core.session.get().phase).toBe("signedOut");
    expect(core.features.get()).toBeNull();
    expect(core.everything.get()).toBeNull();
  });

  it("a sign-out clears the selection the view kept", () => {
    asBrowser();
    const services = makeServices({ clock: new ManualClock() });
    services.view.patch({ section: "chat", target: { kind: "session", id: "s1" }, conversationId: "c1" });
    services.session.didSignOut();
    expect(services.view.get()).toMatchObject({ section: "chat", target: null, conversationId: null });
    services.dispose();
  });
});
