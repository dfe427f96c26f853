// @vitest-environment jsdom
// The About page: what this window runs and whether an update waits, with installing it; and its
// cached-data table: what this app keeps, by key, and by name where the key alone would not tell
// the person what it is.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { App } from "../../app/App";
import { loadViews } from "../../test/views";
import { SessionProvider, type AppServices } from "../../app/services";
import { freshEnglishPage } from "../../test/page";
import { makeServices } from "../../app/compose";
import { ManualClock } from "../../lib/clock";
import type { UpdateOffer } from "../../native/contract";
import type { FakeBridge } from "../../test/fakeBridge";
import { asBrowser, installFakeBridge } from "../../test/setup";

let services: AppServices;
// The shell and its dialogs load lazily in the app; loading them first keeps the looks below synchronous.
beforeAll(loadViews);
beforeEach(() => {
  services = freshEnglishPage();
});
afterEach(() => {
  cleanup();
  services.dispose();
});

describe("the About page", () => {
  it("names the app chats' settings among the cached data", async () => {
    localStorage.setItem("plim.chats.v1", JSON.stringify({ apps: [], keepAlive: 5 }));
    localStorage.setItem("search.recent", "[]");
    render(
      <SessionProvider services={services}>
        <App />
      </SessionProvider>,
    );
    act(() => services.openSettings("about"));
    const table = await screen.findByRole("table");
    const heads = within(table)
      .getAllByRole("rowheader")
      .map((th) => th.textContent);
    expect(heads).toEqual(["search.recent", "Plim chat settings plim.chats.v1", "Total"]);
  });
});

describe("the About page in the desktop app", () => {
  let bridge: FakeBridge;
  function desktop(check: () => UpdateOffer | null) {
    services.dispose();
    bridge = installFakeBridge();
    bridge.plugin("plugin:app|version", () => "0.1.69");
    bridge.plugin("plugin:app|framework_version", () => "2.4.0");
    bridge.plugin("plugin:os|platform", () => "linux");
    bridge.plugin("plugin:os|version", () => "6.1");
    bridge.plugin("plugin:os|arch", () => "x86_64");
    bridge.plugin("plugin:updater|check", check);
    bridge.plugin("plugin:resources|close", () => null);
    bridge.plugin("plugin:process|restart", () => null);
    services = makeServices({ clock: new ManualClock() });
    render(
      <SessionProvider services={services}>
        <App />
      </SessionProvider>,
    );
    act(() => services.openSettings("about"));
  }
  afterEach(() => asBrowser());

  it.each<[string, () => UpdateOffer | null, string, boolean]>([
    ["a newer version offered", () => ({ rid: 7, version: "0.1.70" }), "Update available: 0.1.70", true],
    ["the running version offered", () => ({ rid: 7, version: "0.1.69" }), "You’re running the latest version.", false],
    ["nothing offered", () => null, "You’re running the latest version.", false],
    [
      "a check that fails",
      () => {
        throw "offline";
      },
      "Couldn’t check for updates: offline",
      false,
    ],
  ])("%s: the page tells what runs and what the check found", async (_n, check, found, installable) => {
    desktop(check);
    expect(await screen.findByText(found)).toBeTruthy();
    expect(screen.getByRole("heading", { name: "Merovant Vistrel 0.1.69" })).toBeTruthy();
    expect(await screen.findByText("Desktop layer 2.4.0")).toBeTruthy();
    expect(await screen.findByText("System: linux 6.1 · x86_64")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Install and restart" }) !== null).toBe(installable);
  });

  it("Install and restart installs what is offered then and restarts, or tells why it can't", async () => {
    let offered: UpdateOffer | null = { rid: 7, version: "0.1.70" };
    let install = (): null => null;
    desktop(() => offered);
    bridge.plugin("plugin:updater|download_and_install", () => install());
    const button = await screen.findByRole("button", { name: "Install and restart" });
    fireEvent.click(button);
    await waitFor(() => expect(bridge.callsOf("plugin:process|restart")).toHaveLength(1));
    expect(bridge.callsOf("plugin:updater|download_and_install").map((c) => (c.args as { rid: number }).rid)).toEqual([7]);

    install = () => {
      throw "disk full";
    };
    fireEvent.click(button);
    await waitFor(() => expect(services.toasts.get().map((t) => t.text)).toEqual(["Couldn’t install the update: disk full"]));
    offered = null;
    fireEvent.click(button);
    await waitFor(() =>
      expect(services.toasts.get().map((t) => t.text)).toEqual(["Couldn’t install the update: disk full", "There’s no update to install."]),
    );
    expect(bridge.callsOf("plugin:process|restart")).toHaveLength(1);
  });
});
