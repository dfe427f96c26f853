// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { useStore } from "../services/services";
import { makeServices } from "./compose";
import { SessionProvider, type AppServices } from "./services";
import { ManualClock } from "../lib/clock";
import { startAppearance } from "../lib/appearance";
import { startLanguage } from "../i18n/i18n";
import { installFakeBridge } from "../test/setup";
import { App } from "./App";
import { freshEnglishPage } from "../test/page";
import { loadViews } from "../test/views";
import { emptyBoard } from "../session/state";
import type { Updater } from "../features/updates/updater";

function setDarkPreference(dark: boolean) {
  window.matchMedia = ((q: string) => ({
    matches: dark && q.includes("dark"),
    media: q,
    addEventListener() {},
    removeEventListener() {},
  })) as unknown as typeof window.matchMedia;
}

let services: AppServices;
// The views load lazily in the app; loading them first keeps the waits below to what they test.
beforeAll(loadViews);

beforeEach(() => {
  setDarkPreference(false);
  services = freshEnglishPage();
});
afterEach(() => {
  cleanup();
  services.dispose();
});

const renderApp = () =>
  render(
    <SessionProvider services={services}>
      <App />
    </SessionProvider>,
  );

describe("screens", () => {
  it("shows a spinner while launching, then the sign-in screen in fixed English", async () => {
    localStorage.setItem("desktop.locale", "es");
    startLanguage();
    renderApp();
    expect(screen.getByRole("status")).toBeTruthy();
    await act(() => services.session.start());
    expect(screen.getByRole("heading", { name: "Merovant Vistrel" })).toBeTruthy();
    expect(screen.getByText("Live agents, runners, and the decisions waiting on you.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Sign in with Merovant" })).toBeTruthy();
    expect(screen.getByText("Not an operator? Use app chats only")).toBeTruthy();
  });

  it("while the browser is awaited, the sign-in page's address is there to copy", async () => {
    renderApp();
    await act(() => services.session.start());
    act(() => services.session.update({ phase: "signingIn", signInAddress: "https://signin.example/oauth2/authorize?state=s1" }));
    const field = screen.getByLabelText<HTMLInputElement>("Browser didn’t open? Copy this address into it:");
    expect(field.value).toBe("https://signin.example/oauth2/authorize?state=s1");
    expect(field.readOnly).toBe(true);
    expect(screen.getByRole("button", { name: "Cancel" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Copy" })).toBeTruthy();
  });

  it("after a sign-in without a subscription, onboarding shows the step and a way on", async () => {
    renderApp();
    await act(() => services.session.start());
    act(() =>
      services.session.update({
        phase: "onboarding",
        onboardingStep: "subscribe",
        onboardingAccount: { userUuid: "u1", email: "ada@example.com", name: "Ada" },
      }),
    );
    expect(await screen.findByRole("heading", { name: "Finish setting up your account" })).toBeTruthy();
    expect(screen.getByText("Signed in as ada@example.com")).toBeTruthy();
    expect(screen.getByText(/^Your workspace needs an active subscription before you can use the desktop app\./)).toBeTruthy();
    expect(screen.getByRole("button", { name: "Open Vistrel without a subscription" })).toBeTruthy();
  });

  // Each step that waits on the web application opens its page there and checks again (the
  // session start runs again); entering the main view stays where the account may use it.
  it.each<[string, string, string, string | null]>([
    ["workspace", "Create a workspace in Merovant", "http://test-platform.invalid/web", null],
    ["subscribe", "Subscribe in Merovant", "http://test-platform.invalid/web/billing", "Open Vistrel without a subscription"],
  ])("the %s step opens its page, checks again and tells what it found", async (step, open, address, enter) => {
    const opened: string[] = [];
    window.open = ((url: string) => (opened.push(url), null)) as typeof window.open;
    renderApp();
    await act(() => services.session.start());
    act(() =>
      services.session.update({
        phase: "onboarding",
        onboardingStep: step as "workspace" | "subscribe",
        onboardingAccount: { userUuid: "u1", email: "ada@example.com", name: "Ada" },
      }),
    );
    fireEvent.click(await screen.findByRole("button", { name: open }));
    await waitFor(() => expect(opened).toEqual([address]));
    await waitFor(() =>
      expect(screen.getByRole("status").textContent).toBe("Opened Merovant in your browser. When you’re done there, choose Check again."),
    );

    let starts = 0;
    let finish = () => {};
    services.session.startSession = () => (starts++, new Promise<void>((resolve) => (finish = resolve)));
    fireEvent.click(screen.getByRole("button", { name: "Check again" }));
    expect(starts).toBe(1);
    expect(screen.getByRole("status").textContent).toBe("Checking your account…");
    expect(screen.getByRole<HTMLButtonElement>("button", { name: "Check again" }).disabled).toBe(true);
    await act(async () => finish());
    expect(screen.getByRole("status").textContent).toBe(
      step === "workspace" ? "Your account still has no workspace." : "Your workspace has no active subscription yet.",
    );
    expect(screen.queryByRole("button", { name: enter ?? "Continue to Vistrel" }) !== null).toBe(enter !== null);
    expect(screen.getByRole("button", { name: "Sign out" })).toBeTruthy();
  });

  it("the chats-only link shows the shell limited to app chats", async () => {
    renderApp();
    await act(() => services.session.start());
    fireEvent.click(screen.getByText("Not an operator? Use app chats only"));
    expect(screen.getByRole("button", { name: "App chats" })).toBeTruthy();
    expect(screen.getByText("Not signed in to Vistrel")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Tickets" })).toBeNull();
  });

  it("settings open at AI tools; in a browser it shows the desktop-only panel", async () => {
    renderApp();
    await act(() => services.session.start());
    act(() => services.openSettings());
    expect(screen.getByRole("heading", { name: "Settings · AI tools" })).toBeTruthy();
    // The page is loaded when first shown.
    expect(await screen.findByText("AI tools connect to the desktop app.")).toBeTruthy();
    expect(screen.getByText("AI tools on your computer")).toBeTruthy();
    expect(screen.getByText("Already have it? Open Vistrel").getAttribute("href")).toBe("merovant-vistrel://open/section/overview");
    act(() => services.commands.run("computer-use"));
    expect(screen.getByRole("heading", { name: "Settings · Computer use" })).toBeTruthy();
    expect(await screen.findByText("Computer use", { selector: "h3" })).toBeTruthy();
  });

  it("the voice page says voice mode is not on Linux", async () => {
    Object.defineProperty(navigator, "userAgent", { value: "Mozilla/5.0 (X11; Linux x86_64)", configurable: true });
    renderApp();
    act(() => services.openSettings("voice"));
    expect(screen.getByText("Voice mode is not available on Linux yet: the Linux app cannot use the microphone.")).toBeTruthy();
  });

  it("useStore outside the provider fails plainly", () => {
    const Probe = () => {
      useStore();
      return null;
    };
    expect(() => render(<Probe />)).toThrow("SessionProvider missing");
  });
});

describe("appearance", () => {
  it.each([
    ["system", false, true],
    ["system", true, false],
    ["light", true, true],
    ["dark", false, false],
    ["bogus", true, false],
  ])("%s with the desktop dark=%s: light class %s", (stored, dark, light) => {
    localStorage.setItem("desktop.appearance", stored);
    setDarkPreference(dark);
    startAppearance();
    expect(document.documentElement.classList.contains("light")).toBe(light);
  });

  it("theme commands set the window theme inside the app", () => {
    const bridge = installFakeBridge();
    bridge.plugin("plugin:window|set_theme", () => null);
    services.commands.run("theme-dark");
    services.commands.run("theme-system");
    services.commands.run("no-such-command");
    expect(bridge.callsOf("plugin:window|set_theme").map((c) => c.args)).toEqual([
      { label: "main", value: "dark" },
      { label: "main", value: null },
    ]);
    expect(localStorage.getItem("desktop.appearance")).toBe("system");
  });
});

import { downloadLink, platformFromUserAgent } from "../ui/DesktopOnly";
import { orgId } from "../session/orgId";
import { SIDEBAR_PLACES } from "../features/navigation/sidebar";

const signedInAs = {
  userUuid: "u",
  email: "ada@example.com",
  name: "Ada",
  organizationUuid: "o",
  org: orgId("o"),
  organizationName: "Org",
};

describe("desktop download", () => {
  it.each([
    ["Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)", null],
    ["Mozilla/5.0 (Linux; Android 14)", null],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)", "macos-arm64"],
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64)", "windows-x64"],
    ["Mozilla/5.0 (X11; Linux x86_64)", "linux-x86_64-appimage"],
  ])("%s", (ua, entry) => {
    expect(platformFromUserAgent(ua)?.entry ?? null).toBe(entry);
  });

  it.each([
    [{ e: { latest_url: "https://d/latest", url: "https://d/x" } }, "https://d/latest"],
    [{ e: { url: "https://d/x" } }, "https://d/x"],
    [{ e: { latest_url: "http://d/plain" } }, null],
    [{ e: { url: "javascript:alert(1)" } }, null],
    [null, null],
  ])("manifest %j", (manifest, link) => {
    expect(downloadLink(manifest, "e")).toBe(link);
  });
});

describe("sections and modes", () => {
  it.each([
    ["overview", "vistrel", "overview"],
    ["tickets", "tickets", "overview"],
    ["coding", "tickets", "overview"],
    ["agents", "staff", "overview"],
    ["runners", "runners", "overview"],
    ["vault", "vistrel", "vault"],
  ] as const)("selecting %s", (section, mode, shown) => {
    services.navigation.selectSection(section);
    expect(services.view.get()).toMatchObject({ mode, section: shown });
    expect(localStorage.getItem("app.mode")).toBe(mode === "vistrel" ? null : mode);
  });

  it("leaving a workspace for a section stores the vistrel mode", () => {
    services.navigation.selectSection("apps");
    services.navigation.selectSection("decisions");
    expect(localStorage.getItem("app.mode")).toBe("vistrel");
    expect(services.view.get()).toMatchObject({ mode: "vistrel", section: "decisions" });
  });

  // A selection belongs to the view it was made in: leaving that view for another mode or
  // section leaves its pane behind, and the same view keeps it.
  it.each<[string, () => void, boolean]>([
    ["the runners mode", () => services.commands.run("go-runners"), false],
    ["the overview", () => services.commands.run("go-overview"), false],
    ["the billing mode", () => services.commands.run("go-billing"), false],
    ["the same mode again", () => services.navigation.setMode("staff"), true],
  ])("the agents' pane goes when the window moves to %s", async (_n, go, kept) => {
    const { container } = renderApp();
    act(() =>
      services.session.update({
        phase: "signedIn",
        identity: { userUuid: "u", email: "ada@example.com", name: "Ada", organizationUuid: "o", org: orgId("o"), organizationName: "Org" },
      }),
    );
    act(() => services.navigation.handlers.newCodingSession());
    await waitFor(() => expect(container.querySelector(".split-detail")).not.toBeNull());
    act(go);
    // The next view has loaded once its title shows.
    await screen.findByRole("heading", { level: 1 });
    expect(container.querySelector(".split-detail") !== null).toBe(kept);
    expect(services.view.get().target !== null).toBe(kept);
  });

  // The start-up benchmark times a signed-in start to this mark: set once the first view drew, not
  // while the sign-in screen or a view's wait shows.
  it("a signed-in window marks its first view once", async () => {
    performance.clearMarks("first-view");
    renderApp();
    await act(() => services.session.start());
    expect(performance.getEntriesByName("first-view")).toHaveLength(0);
    act(() =>
      services.session.update({
        phase: "signedIn",
        identity: { userUuid: "u", email: "ada@example.com", name: "Ada", organizationUuid: "o", org: orgId("o"), organizationName: "Org" },
      }),
    );
    await screen.findByRole("heading", { level: 1 });
    expect(performance.getEntriesByName("first-view")).toHaveLength(1);
    act(() => services.commands.run("go-runners"));
    await screen.findByRole("heading", { level: 1 });
    expect(performance.getEntriesByName("first-view")).toHaveLength(1);
  });

  it("the skip link is the first Tab stop and F6 moves between the sidebar, the list and the item", async () => {
    const { container } = renderApp();
    act(() =>
      services.session.update({
        phase: "signedIn",
        identity: { userUuid: "u", email: "ada@example.com", name: "Ada", organizationUuid: "o", org: orgId("o"), organizationName: "Org" },
        board: {
          ...emptyBoard(),
          sessions: [{ uuid: "s1", title: "Nightly sync", agentName: "Bo", status: "running", startedAt: null, pipelineUuid: null }],
        },
      }),
    );
    act(() => services.navigation.open("activity", { kind: "session", id: "s1" }));
    await waitFor(() => expect(container.querySelector(".split-detail button")).not.toBeNull());
    const first = container.querySelector<HTMLElement>("button, [href], input, [tabindex='0']");
    expect(first?.textContent).toBe("Skip to content");
    fireEvent.click(first!);
    expect(document.activeElement?.id).toBe("view");

    const f6 = (shiftKey = false) => fireEvent.keyDown(document.activeElement ?? window, { key: "F6", shiftKey });
    const region = () =>
      ["nav.sidebar", ".split-list", ".split-detail"].find((q) => container.querySelector(q)?.contains(document.activeElement));
    f6();
    expect(region()).toBe("nav.sidebar");
    expect(document.activeElement?.textContent).toBe("Activity");
    f6();
    expect(region()).toBe(".split-list");
    expect(document.activeElement?.getAttribute("aria-selected")).toBe("true");
    f6();
    expect(region()).toBe(".split-detail");
    f6();
    expect(region()).toBe("nav.sidebar");
    f6(true);
    expect(region()).toBe(".split-detail");
  });

  // A press ends in a click only where it began: the sidebar's buttons stay the same elements while
  // the features made after the first view arrive, or a press made at that moment is lost; and the
  // places below the app chats stay where they are: their list's row is kept until it comes.
  it("the app chats' entry stays the same button when their list arrives, and still opens them", async () => {
    renderApp();
    act(() => services.session.update({ phase: "signedIn", identity: signedInAs }));
    await screen.findByRole("button", { name: "Add an app chat…" });
    const nav = screen.getByRole("navigation", { name: "Sections" });
    const groupRows = () => nav.querySelectorAll(".nav-group li").length;
    expect(nav.getAttribute("aria-busy")).toBeNull();
    expect(groupRows()).toBe(1);
    act(() => services.everything.set(null));
    expect(screen.queryByRole("button", { name: "Add an app chat…" })).toBeNull();
    expect(nav.getAttribute("aria-busy")).toBe("true");
    expect(groupRows()).toBe(1);
    const entry = screen.getByRole("button", { name: "App chats" });
    act(() => services.everything.set(services));
    await screen.findByRole("button", { name: "Add an app chat…" });
    expect(nav.getAttribute("aria-busy")).toBeNull();
    expect(groupRows()).toBe(1);
    expect(screen.getByRole("button", { name: "App chats" })).toBe(entry);
    fireEvent.click(entry);
    expect(services.view.get().section).toBe("plim");
  });

  it("an update a check found shows its banner above the view, and Later puts it away", async () => {
    renderApp();
    act(() => services.session.update({ phase: "signedIn", identity: signedInAs }));
    await screen.findByRole("button", { name: "Account" });
    expect(screen.queryByRole("region", { name: "Vistrel 9.9.9 is ready" })).toBeNull();
    act(() =>
      // The tests' composition hands over the updater itself.
      (services.updater as Updater).set({
        phase: "ready",
        version: "9.9.9",
        notes: "",
        date: null,
        currentVersion: "1.0.0",
        dismissed: false,
        sheet: false,
      }),
    );
    const banner = await screen.findByRole("region", { name: "Vistrel 9.9.9 is ready" });
    expect(banner.textContent).toContain("Install and restart");
    act(() => fireEvent.click(screen.getByRole("button", { name: "Later" })));
    expect(screen.queryByRole("region", { name: "Vistrel 9.9.9 is ready" })).toBeNull();
  });

  it("the account menu opens as the press on its button begins, before the menu's own button is there", async () => {
    renderApp();
    act(() => services.session.update({ phase: "signedIn", identity: signedInAs }));
    const plain = screen.getByRole("button", { name: "Account" });
    expect(plain.getAttribute("aria-expanded")).toBeNull();
    fireEvent.pointerDown(plain, { button: 0 });
    expect(await screen.findByRole("menuitem", { name: "Settings…" })).toBeTruthy();
  });

  // The chat is the exception: it is titled by the conversation it shows.
  it("each place's sidebar name is the title of the view it opens", async () => {
    const { container } = renderApp();
    act(() => services.session.update({ phase: "signedIn", identity: signedInAs }));
    act(() => services.sidebar.arrange([...SIDEBAR_PLACES]));
    const names = [...container.querySelectorAll("nav.sidebar .nav-item .nav-label")]
      .map((label) => label.textContent ?? "")
      .filter((name) => name !== "Customize sidebar…" && name !== "Add an app chat…");
    expect(names).toHaveLength(SIDEBAR_PLACES.length);
    const titles: string[] = [];
    for (const name of names) {
      fireEvent.click(screen.getByRole("button", { name }));
      // The view has loaded once the current entry's title or another one shows.
      await waitFor(() => expect(container.querySelector("#view-title")?.closest(".split-list")).toBeTruthy());
      await screen.findByRole("heading", { level: 1, name: name === "Chat" ? "New chat" : name }).catch(() => null);
      titles.push(container.querySelector("#view-title")?.textContent ?? "");
    }
    expect(titles).toEqual(names.map((name) => (name === "Chat" ? "New chat" : name)));
  });

  // A pane that closes hands the focus back to the row it was opened from, however it closed.
  it.each<[string, (pane: HTMLElement) => void]>([
    ["Escape", (pane) => fireEvent.keyDown(pane.querySelector("button")!, { key: "Escape" })],
    ["its close button", (pane) => fireEvent.click(pane.querySelector("button")!)],
  ])("closing the item's pane with %s puts the focus back on its row", async (_n, close) => {
    const { container } = renderApp();
    act(() =>
      services.session.update({
        phase: "signedIn",
        identity: signedInAs,
        board: {
          ...emptyBoard(),
          sessions: ["s1", "s2"].map((uuid) => ({
            uuid,
            title: `Sync ${uuid}`,
            agentName: "Bo",
            status: "running",
            startedAt: null,
            pipelineUuid: null,
          })),
        },
      }),
    );
    act(() => services.navigation.selectSection("activity"));
    const row = await screen.findByRole("option", { name: /Sync s2/ });
    fireEvent.click(row);
    await waitFor(() => expect(container.querySelector(".split-detail button")).not.toBeNull());
    const pane = container.querySelector<HTMLElement>(".split-detail")!;
    pane.querySelector("button")!.focus();
    close(pane);
    await waitFor(() => expect(container.querySelector(".split-detail")).toBeNull());
    expect(document.activeElement).toBe(screen.getByRole("option", { name: /Sync s2/ }));
  });

  it.each<[string, () => void]>([
    ["search (Control+K)", () => fireEvent.keyDown(document.activeElement!, { key: "k", ctrlKey: true })],
    ["the customize dialog (a command)", () => act(() => services.commands.run("customize-sidebar"))],
  ])("%s gives the focus back to the row it was opened from", async (_n, open) => {
    renderApp();
    act(() =>
      services.session.update({
        phase: "signedIn",
        identity: signedInAs,
        board: {
          ...emptyBoard(),
          sessions: [{ uuid: "s1", title: "Sync s1", agentName: "Bo", status: "running", startedAt: null, pipelineUuid: null }],
        },
      }),
    );
    act(() => services.navigation.selectSection("activity"));
    const row = await screen.findByRole("option", { name: /Sync s1/ });
    row.focus();
    open();
    const dialog = await screen.findByRole("dialog");
    fireEvent.keyDown(dialog, { key: "Escape" });
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(document.activeElement).toBe(row);
  });

  it("a stored mode that is not one reads as vistrel", () => {
    localStorage.setItem("app.mode", "garden");
    expect(makeServices({ clock: new ManualClock() }).view.get().mode).toBe("vistrel");
  });

  it("the organization section offers to end the session", async () => {
    renderApp();
    act(() => {
      services.view.patch({ section: "organization" });
      services.session.update({
        phase: "signedIn",
        identity: { userUuid: "u", email: "ada@example.com", name: "Ada", organizationUuid: "o", org: orgId("o"), organizationName: "Org" },
      });
    });
    expect(screen.getByText("Ends your session in this app.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Sign out" })).toBeTruthy();
  });
});
