// @vitest-environment jsdom
// The settings dialog: which page it opens at, how its tabs and title follow one another, and
// what a page without a view of its own says.
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { AppServices } from "../../app/services";
import { SessionProvider } from "../../app/services";
import { freshEnglishPage } from "../../test/page";
import { SettingsDialog } from "./Settings";

let services: AppServices;
const userAgent = navigator.userAgent;
beforeEach(() => {
  services = freshEnglishPage();
});
afterEach(() => {
  cleanup();
  services.dispose();
  Object.defineProperty(navigator, "userAgent", { value: userAgent, configurable: true });
});

const showSettings = () =>
  render(
    <SessionProvider services={services}>
      <SettingsDialog />
    </SessionProvider>,
  );

/** A registry without the features' settings views: every page shows what it says in their place. */
function withoutViews() {
  const views = services.views;
  Object.defineProperty(services, "views", { configurable: true, value: { ...views, settings: {} } });
}

describe("settings", () => {
  it("opens at the page asked for; a tab opens its page and the title follows; Close keeps the page", async () => {
    showSettings();
    expect(screen.queryByRole("dialog")).toBeNull();
    act(() => services.openSettings("voice"));
    expect(screen.getByRole("heading", { name: "Settings · Voice" })).toBeTruthy();
    const tabs = within(screen.getByRole("tablist", { name: "Settings…" })).getAllByRole("tab");
    expect(tabs.map((tab) => [tab.textContent, tab.getAttribute("aria-selected")])).toEqual([
      ["AI tools", "false"],
      ["Computer use", "false"],
      ["Voice", "true"],
      ["Notifications", "false"],
      ["About", "false"],
    ]);
    act(() => void fireEvent.mouseDown(screen.getByRole("tab", { name: "About" }), { button: 0 }));
    expect(services.settings.get()).toEqual({ open: true, page: "about" });
    expect(screen.getByRole("heading", { name: "Settings · About Merovant Vistrel" })).toBeTruthy();
    expect(screen.getAllByRole("tabpanel")).toHaveLength(1);
    // While the page's view loads, the wait says what it is.
    expect(screen.getByRole("status").textContent).toBe("Loading Merovant Vistrel…");
    // The page drawn is the feature's own.
    expect(await screen.findByText("Checked in the desktop app")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(services.settings.get()).toEqual({ open: false, page: "about" });
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it.each<[string, "ai-tools" | "computer-use" | "voice" | "notifications", string, string]>([
    ["AI tools in a browser", "ai-tools", "Windows", "AI tools connect to the desktop app."],
    ["computer use in a browser", "computer-use", "Windows", "Computer use"],
    ["voice on Linux", "voice", "X11; Linux x86_64", "Voice mode is not available on Linux yet: the Linux app cannot use the microphone."],
    ["voice elsewhere", "voice", "Windows NT 10.0", "These settings aren’t available in this build yet."],
    ["a page without its view", "notifications", "X11; Linux x86_64", "These settings aren’t available in this build yet."],
  ])("a page without a view of its own: %s", (_case, page, system, shown) => {
    Object.defineProperty(navigator, "userAgent", { value: `Mozilla/5.0 (${system})`, configurable: true });
    withoutViews();
    showSettings();
    act(() => services.openSettings(page));
    const panel = screen.getByRole("tabpanel");
    expect(panel.textContent).toContain(shown);
  });
});
