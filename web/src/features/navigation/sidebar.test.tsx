// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { SessionProvider, type AppServices } from "../../app/services";
import { App } from "../../app/App";
import { loadViews } from "../../test/views";
import { installFakeBridge } from "../../test/setup";
import { freshEnglishPage } from "../../test/page";
import { cachedDataCleared } from "../../lib/persisted";
import { orgId } from "../../session/orgId";
import { Sidebar, SIDEBAR_PLACES, type SidebarEntry } from "./sidebar";

let services: AppServices;
// The shell and its dialogs load lazily in the app; loading them first keeps the looks below synchronous.
beforeAll(loadViews);
beforeEach(() => {
  services = freshEnglishPage();
  // Stored values are cached in memory: forget what an earlier test kept.
  cachedDataCleared.emit();
});
afterEach(() => {
  cleanup();
  services.dispose();
});

const identity = (org: string) => ({
  userUuid: "u",
  email: "ada@example.com",
  name: "Ada",
  organizationUuid: org,
  org: orgId(org),
  organizationName: `Org ${org}`,
});
const signIn = (org = "0a1b-2C3d") => services.session.update({ phase: "signedIn", identity: identity(org) });
const shownIds = () => services.sidebar.get().arrangement.shown.map((p) => p.id);
const navNames = () =>
  within(screen.getByRole("navigation", { name: "Sections" }))
    .getAllByRole("button")
    .map((b) => b.textContent)
    .filter((n) => n !== "Account" && !n?.startsWith("Ada"));

describe("the sidebar's arrangement", () => {
  it("lists by default the places this window draws, in their natural order", () => {
    signIn();
    expect(shownIds()).toEqual(["overview", "decisions", "activity", "chat", "plim", "staff", "runners"]);
    expect(services.sidebar.get().arrangement.others.map((p) => p.id)).toEqual([
      "workflows",
      "connections",
      "models",
      "organization",
      "vault",
      "tickets",
      "apps",
      "media",
      "registry",
      "quality",
      "billing",
      "sovalt",
    ]);
  });

  it("is kept per organization under nav.{org}, and reset removes it", () => {
    signIn("0a1b-2C3d");
    services.sidebar.arrange([
      { kind: "mode", id: "billing" },
      { kind: "section", id: "decisions" },
    ]);
    expect(JSON.parse(localStorage.getItem("nav.0a1b2c3d") ?? "null")).toEqual({ shown: ["billing", "decisions"] });
    signIn("ffff");
    expect(shownIds()).toContain("overview");
    signIn("0A1B2C3D");
    expect(shownIds()).toEqual(["billing", "decisions"]);
    services.sidebar.reset();
    expect(localStorage.getItem("nav.0a1b2c3d")).toBeNull();
    expect(shownIds()[0]).toBe("overview");
  });

  it.each<[string, string, string[]]>([
    ["unknown and repeated places are dropped", '{"shown":["runners","nope","runners","vault"]}', ["runners", "vault"]],
    [
      "an arrangement that lists nothing reads as the default",
      '{"shown":[]}',
      ["overview", "decisions", "activity", "chat", "plim", "staff", "runners"],
    ],
    ["unreadable JSON reads as the default", "{shown", ["overview", "decisions", "activity", "chat", "plim", "staff", "runners"]],
  ])("a stored arrangement: %s", (_n, stored, ids) => {
    localStorage.setItem("nav.org9", stored);
    signIn("org9");
    expect(shownIds()).toEqual(ids);
  });

  it("an empty arrangement is not kept", () => {
    signIn("org9");
    services.sidebar.arrange([]);
    expect(localStorage.getItem("nav.org9")).toBeNull();
    expect(shownIds()).toHaveLength(7);
  });
});

describe("the customize dialog", () => {
  const renderSignedIn = () => {
    render(
      <SessionProvider services={services}>
        <App />
      </SessionProvider>,
    );
    act(() => signIn("org1"));
  };

  it("adds a place, moves it up and saves; Control with a digit follows the new order", async () => {
    renderSignedIn();
    expect(navNames().slice(0, 3)).toEqual(["Overview", "Decisions", "Activity"]);
    act(() => services.commands.run("customize-sidebar"));
    // The dialog's module may still be on its way.
    const dialog = await screen.findByRole("dialog", { name: "Customize the sidebar" });
    expect(within(dialog).getByText("Choose which places the sidebar lists and in which order, for Org org1.")).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("checkbox", { name: "Show Workflows" }));
    // Workflows comes right after the seven places shown.
    const up = within(dialog).getByRole("button", { name: "Move Workflows up" });
    for (let i = 0; i < 7; i++) fireEvent.click(up);
    expect(up.hasAttribute("disabled")).toBe(true);
    fireEvent.click(within(dialog).getByRole("button", { name: "Save" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(navNames().slice(0, 2)).toEqual(["Workflows", "Overview"]);
    expect(JSON.parse(localStorage.getItem("nav.org1") ?? "null").shown[0]).toBe("workflows");
    fireEvent.keyDown(window, { key: "1", ctrlKey: true });
    expect(services.view.get().section).toBe("workflows");
  });

  it("keeps at least one place; Reset brings back the default and Cancel keeps what was there", async () => {
    renderSignedIn();
    act(() => services.commands.run("customize-sidebar"));
    let dialog = await screen.findByRole("dialog");
    for (const name of ["Overview", "Decisions", "Activity", "Chat", "App chats", "Agents", "This computer"]) {
      fireEvent.click(within(dialog).getByRole("checkbox", { name: `Show ${name}` }));
    }
    expect(within(dialog).getByText("Keep at least one place in the sidebar.")).toBeTruthy();
    expect(within(dialog).getByRole("button", { name: "Save" }).hasAttribute("disabled")).toBe(true);
    fireEvent.click(within(dialog).getByRole("button", { name: "Reset to default" }));
    expect(
      within(dialog)
        .getAllByRole("checkbox")
        .filter((c) => (c as HTMLInputElement).checked),
    ).toHaveLength(7);
    fireEvent.click(within(dialog).getByRole("checkbox", { name: "Show Vault" }));
    fireEvent.click(within(dialog).getByRole("button", { name: "Cancel" }));
    expect(navNames()).not.toContain("Vault");
    act(() => services.commands.run("customize-sidebar"));
    dialog = screen.getByRole("dialog");
    expect((within(dialog).getByRole("checkbox", { name: "Show Vault" }) as HTMLInputElement).checked).toBe(false);
    // A place without a screen here is marked as opening in the browser.
    expect(within(dialog).getByText("Vault").textContent).toBe("Vault · Opens in your browser");
  });
});

describe("a place without a screen here", () => {
  it.each<[string, () => void, string, string, string]>([
    [
      "the vault section",
      () => services.navigation.selectSection("vault"),
      "Vault",
      "Vault keeps the secrets and keys your workflows and agents use.",
      "/web/vault",
    ],
    [
      "the observability workspace",
      () => services.navigation.setMode("sovalt"),
      "Observability",
      "Observability shows the traces, logs and figures of what your organization runs.",
      "/web/observability",
    ],
    [
      "the tickets section",
      () => services.navigation.selectSection("tickets"),
      "Tickets",
      "Tickets hold the work your agents and team pick up: what is open, who has it and what it waits on.",
      "/web/tickets",
    ],
  ])("%s says what it holds and opens that page of the web application", async (_n, go, title, line, page) => {
    const bridge = installFakeBridge();
    const opened: string[] = [];
    bridge.plugin("plugin:opener|open_url", ({ url }) => (opened.push(String(url)), null));
    render(
      <SessionProvider services={services}>
        <App />
      </SessionProvider>,
    );
    act(() => signIn("org1"));
    act(go);
    expect(await screen.findByRole("heading", { level: 1, name: title })).toBeTruthy();
    expect(screen.getByText(line)).toBeTruthy();
    expect(document.body.textContent).not.toMatch(/build/i);
    fireEvent.click(screen.getByRole("button", { name: `Open ${title} in Merovant` }));
    await screen.findByText(`Opened ${title} in Merovant in your browser.`);
    expect(opened.map((u) => new URL(u).pathname)).toEqual([page]);
  });
});

describe("in a narrow window", () => {
  afterEach(() => {
    delete (window as { matchMedia?: unknown }).matchMedia;
  });

  it("the sidebar folds to its icons; each keeps its name as accessible name and tooltip", async () => {
    window.matchMedia = ((q: string) => ({
      matches: q === "(max-width: 1100px)",
      media: q,
      addEventListener() {},
      removeEventListener() {},
    })) as unknown as typeof window.matchMedia;
    const { container } = render(
      <SessionProvider services={services}>
        <App />
      </SessionProvider>,
    );
    act(() => signIn("org1"));
    expect(container.querySelector(".shell")?.classList.contains("sidebar-folded")).toBe(true);
    const nav = screen.getByRole("navigation", { name: "Sections" });
    for (const name of ["Overview", "Decisions", "Activity", "Chat", "App chats", "Agents", "This computer", "Customize sidebar…"]) {
      expect(within(nav).getByRole("button", { name }).getAttribute("title")).toBe(name);
    }
    // The app chats stay in reach, folded with the rest: each chat, adding one and their settings.
    expect((await within(nav).findByRole("button", { name: "Add an app chat…" })).getAttribute("title")).toBe("Add an app chat…");
    act(() => void services.chats.list.add({ clientKey: "k", name: "Acme", chatUrl: "https://acme.example" }));
    for (const name of ["Acme", "Add a chat", "Chat settings"]) {
      expect(within(nav).getByRole("button", { name }).getAttribute("title")).toBe(name);
    }
  });

  it("keeps the current place in view when the folded list scrolls, however the place was chosen", () => {
    window.matchMedia = ((q: string) => ({
      matches: q === "(max-width: 1100px)",
      media: q,
      addEventListener() {},
      removeEventListener() {},
    })) as unknown as typeof window.matchMedia;
    const scrolled: string[] = [];
    Element.prototype.scrollIntoView = function (this: Element) {
      if (this.closest("nav")) scrolled.push(this.getAttribute("title") ?? "");
    };
    render(
      <SessionProvider services={services}>
        <App />
      </SessionProvider>,
    );
    act(() => signIn("org1"));
    act(() => services.sidebar.arrange([...SIDEBAR_PLACES]));
    scrolled.length = 0;
    act(() => services.commands.run("go-billing"));
    act(() => window.dispatchEvent(new KeyboardEvent("keydown", { key: "1", ctrlKey: true })));
    expect(scrolled).toEqual(["Billing", "Overview"]);
    delete (Element.prototype as { scrollIntoView?: unknown }).scrollIntoView;
  });
});

describe("the sidebar's own state", () => {
  const vault: SidebarEntry = { kind: "section", id: "vault" };
  const chat: SidebarEntry = { kind: "section", id: "chat" };
  const overview: SidebarEntry = { kind: "section", id: "overview" };
  // A window that draws every place but the vault.
  const make = () => new Sidebar((p) => p.id !== "vault");
  const navKeys = () => Object.keys(localStorage).filter((k) => k.startsWith("nav."));

  it.each([
    ["hidden", "hidden"],
    ["full", "full"],
    ["folded", "full"],
    [null, "full"],
  ])("starts with the stored mode %s as %s", (stored, mode) => {
    if (stored === null) localStorage.removeItem("layout.sidebar.mode");
    else localStorage.setItem("layout.sidebar.mode", stored);
    expect(make().get().mode).toBe(mode);
  });

  it("toggles between shown and hidden, and keeps the choice", () => {
    localStorage.removeItem("layout.sidebar.mode");
    const sidebar = make();
    sidebar.toggle();
    expect([sidebar.get().mode, localStorage.getItem("layout.sidebar.mode")]).toEqual(["hidden", "hidden"]);
    sidebar.toggle();
    expect([sidebar.get().mode, localStorage.getItem("layout.sidebar.mode")]).toEqual(["full", "full"]);
  });

  it("before any organization: no entries shown yet, the default arrangement, nothing kept", () => {
    const sidebar = make();
    const drawn = SIDEBAR_PLACES.filter((p) => p.id !== "vault");
    expect(sidebar.get().entries).toEqual([]);
    expect(sidebar.get().arrangement.shown).toEqual(drawn);
    expect(sidebar.isDrawnHere(vault)).toBe(false);
    expect(sidebar.isDrawnHere(chat)).toBe(true);
    sidebar.arrange([chat, overview]);
    expect(sidebar.get().arrangement.shown).toEqual([chat, overview]);
    expect(navKeys()).toEqual([]);
    sidebar.reset();
    expect(sidebar.get().arrangement.shown).toEqual(drawn);
  });

  it("takes a list of entries that differs only in a later one", () => {
    const sidebar = make();
    sidebar.showEntries([overview, chat]);
    const first = sidebar.get();
    sidebar.showEntries([overview, chat]);
    expect(sidebar.get()).toBe(first);
    sidebar.showEntries([overview, vault]);
    expect(sidebar.get().entries).toEqual([overview, vault]);
  });

  it("goes back to the default when the cached data is cleared", () => {
    const sidebar = make();
    sidebar.useOrganization(orgId("0a1b-2c3d"));
    sidebar.arrange([chat]);
    expect(sidebar.get().arrangement.shown).toEqual([chat]);
    localStorage.clear();
    cachedDataCleared.emit();
    expect(sidebar.get().arrangement.shown).toEqual(SIDEBAR_PLACES.filter((p) => p.id !== "vault"));
  });
});
