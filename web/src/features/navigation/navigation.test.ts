// @vitest-environment jsdom
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { ManualClock } from "../../lib/clock";
import { makeServices } from "../../app/compose";
import { type AppServices } from "../../app/services";
import { flush, asBrowser, installFakeBridge } from "../../test/setup";
import type { OpenTarget } from "../../session/places";
import { setLocaleSetting } from "../../i18n/i18n";
import { takeDeepLinks } from "./deepLinks";
import { openLinkFor, parseOpenLink } from "./links";
import { commandShortcuts, entryShortcut, shortcutCommand } from "./shortcuts";
import { shownNote } from "./view";
import { loadKeyboard } from "./root";
import { orgId } from "../../session/orgId";
import { loadClickRouting } from "../../test/views";

// A click routes at once, as in a page once the first one loaded the routing.
beforeAll(loadClickRouting);

describe("links", () => {
  it.each<[string, OpenTarget | null]>([
    ["merovant-vistrel://open/decision/env-1", { kind: "decision", id: "env-1" }],
    ["  MEROVANT-VISTREL://OPEN/Section/Decisions/?x=1  ", { kind: "section", id: "decisions" }],
    ["merovant-vistrel://open/session/AbC.d:e@f_g-h", { kind: "session", id: "AbC.d:e@f_g-h" }],
    ["merovant-vistrel://open/chat/b#frag", { kind: "chat", id: "b" }],
    ["merovant-vistrel://open/app/caf%C3%A9", null],
    ["merovant-vistrel://open/app/a%2Eb", { kind: "app", id: "a.b" }],
    ["merovant-vistrel://open/section/settings", null],
    ["merovant-vistrel://open/section/chat", { kind: "section", id: "chat" }],
    [`merovant-vistrel://open/decision/${"a".repeat(128)}`, { kind: "decision", id: "a".repeat(128) }],
    [`merovant-vistrel://open/decision/${"a".repeat(129)}`, null],
    ["merovant-vistrel://open/decision/a%20b", null],
    ["merovant-vistrel://open/decision/%E0%A4%A", null],
    ["merovant-vistrel://open/decision/_leading", null],
    ["merovant-vistrel://open/ticket/t1", null],
    ["merovant-vistrel://open/decision/a/b", null],
    ["merovant-vistrel://open/decision/", null],
    ["other-app://open/decision/a", null],
    ["merovant-vistrel://close/decision/a", null],
  ])("%s", (text, target) => {
    expect(parseOpenLink(text)).toEqual(target);
  });

  it("a target's link reads back as the same target", () => {
    for (const target of [
      { kind: "chat", id: "x:y@z" },
      { kind: "section", id: "overview" },
    ] as OpenTarget[]) {
      expect(parseOpenLink(openLinkFor(target))).toEqual(target);
    }
    expect(openLinkFor({ kind: "app", id: "a b" })).toBe("merovant-vistrel://open/app/a%20b");
  });
});

describe("steering the window", () => {
  let services: AppServices;
  let clock: ManualClock;
  const signedIn = () =>
    services.session.update({
      phase: "signedIn",
      identity: { userUuid: "u", email: "e", name: "n", organizationUuid: "o", org: orgId("o"), organizationName: "O" },
    });
  beforeEach(() => {
    localStorage.clear();
    setLocaleSetting("en");
    clock = new ManualClock();
  });
  // What the root started, stopped after each test (the keyboard handler sits on the window).
  // The keyboard's module is here before, as once the page is idle: a key is answered at once.
  beforeAll(loadKeyboard);
  const stops: (() => void)[] = [];
  const startRoot = () => stops.push(...services.rootSteps.map((step) => step()));
  afterEach(() => {
    for (const stop of stops.splice(0)) stop();
    services.dispose();
    asBrowser();
  });

  function app(links: string[] | (() => never) = []) {
    const bridge = installFakeBridge();
    bridge.command("deeplink_take", typeof links === "function" ? links : () => links.splice(0));
    bridge.command("show_window", () => null);
    services = makeServices({ clock });
    return bridge;
  }

  // The item pane belongs to the place it was opened in: every way of moving to another place
  // closes it (and the note over it); going back to the place opens it again through the trail.
  describe("the item pane stays in its place", () => {
    const OPENED: [string, () => void][] = [
      ["a decision", () => services.navigation.open("decisions", { kind: "decision", id: "d1" })],
      ["a session", () => services.navigation.open("activity", { kind: "session", id: "s1" })],
      [
        "the coding note over a decision",
        () => (services.navigation.open("decisions", { kind: "decision", id: "d1" }), services.navigation.showNote("coding")),
      ],
    ];
    const MOVES: [string, () => void][] = [
      ["Chat in the sidebar", () => services.navigation.choose("chat")],
      ["a new chat", () => services.navigation.handlers.newChat()],
      ["a conversation", () => services.navigation.handlers.openConversation("c1")],
      ["the app chats", () => services.navigation.choose("plim")],
      ["the overview", () => services.commands.run("go-overview")],
      ["a workspace mode", () => services.navigation.setMode("runners")],
      ["the tray's decisions", () => services.navigation.trayChoice("decisions")],
      ["a change of section made by hand", () => services.view.patch({ section: "agents" })],
    ];
    const cases = OPENED.flatMap(([from, open]) =>
      MOVES.map(([to, move]): [string, string, () => void, () => void] => [from, to, open, move]),
    );

    it.each(cases)("%s, then %s", (_from, _to, open, move) => {
      app();
      signedIn();
      open();
      expect(services.view.get().target).not.toBeNull();
      move();
      expect(services.view.get()).toMatchObject({ target: null, note: null });
    });

    it("back in the place the item was opened in, the trail shows it again", () => {
      app();
      signedIn();
      services.navigation.choose("activity");
      services.navigation.open("decisions", { kind: "decision", id: "d1" });
      services.navigation.handlers.newChat();
      expect(services.view.get()).toMatchObject({ section: "chat", target: null });
      services.trail.back();
      expect(services.view.get()).toMatchObject({ section: "decisions", target: { kind: "decision", id: "d1" } });
    });
  });

  it.each<[string, string[], Record<string, unknown>]>([
    [
      "only the last link that parses opens",
      ["merovant-vistrel://open/decision/a", "merovant-vistrel://open/chat/b", "nonsense"],
      { section: "chat", conversationId: "b" },
    ],
    [
      "a session opens its details in the activity",
      ["merovant-vistrel://open/session/s1"],
      { section: "activity", target: { kind: "session", id: "s1" } },
    ],
    ["a section", ["merovant-vistrel://open/section/decisions"], { section: "decisions", target: null }],
    [
      "a decision opens beside the decisions",
      ["merovant-vistrel://open/decision/d1"],
      { mode: "vistrel", section: "decisions", target: { kind: "decision", id: "d1" } },
    ],
  ])("deep links: %s, and the window comes forward", async (_n, links, expected) => {
    const bridge = app([...links]);
    signedIn();
    await takeDeepLinks(services.session, services.navigation, clock);
    expect(services.view.get()).toMatchObject(expected);
    expect(bridge.callsOf("show_window")).toHaveLength(1);
  });

  it("a link to the chat section starts a new chat rather than showing the conversation open", () => {
    const bridge = app();
    signedIn();
    services.navigation.handlers.openConversation("c1");
    services.navigation.choose("activity");
    services.navigation.navigateTo({ kind: "section", id: "chat" });
    expect(services.view.get()).toMatchObject({ section: "chat", conversationId: null });
    expect(bridge.callsOf("show_window")).toHaveLength(1);
  });

  it("a workspace mode is kept for the next start, and a section of Vistrel's own comes back from it", () => {
    app();
    signedIn();
    services.navigation.setMode("runners");
    expect(localStorage.getItem("app.mode")).toBe("runners");
    services.navigation.choose("decisions");
    expect(services.view.get()).toMatchObject({ mode: "vistrel", section: "decisions" });
    expect(localStorage.getItem("app.mode")).toBe("vistrel");
  });

  it.each([["signedIn"], ["onboarding"]] as const)("a window that turns %s leaves chats-only mode", (phase) => {
    app();
    services.session.update({ phase: "signedOut", error: "Sign-in failed" });
    services.navigation.enterChatsOnly();
    // The sign-in screen's failure is no longer shown once the person chose the chats.
    expect(services.session.get().error).toBeUndefined();
    services.session.update({ phase });
    expect(services.view.get().chatsOnly).toBe(false);
    expect(localStorage.getItem("desktop.chatsOnly")).toBeNull();
  });

  it("chats-only mode is kept in local storage, left on sign-in, and reopens the chats when the window is signed out in it", () => {
    app();
    const told: boolean[] = [];
    services.navigation.chatsOnlyChanged.on((on) => told.push(on));
    services.session.update({ phase: "signedOut" });
    services.navigation.enterChatsOnly();
    expect(localStorage.getItem("desktop.chatsOnly")).toBe("1");
    expect(services.view.get()).toMatchObject({ chatsOnly: true, section: "plim" });
    signedIn();
    expect(localStorage.getItem("desktop.chatsOnly")).toBeNull();
    expect(services.view.get().chatsOnly).toBe(false);
    services.session.didSignOut();
    services.navigation.enterChatsOnly();
    services.navigation.leaveChatsOnly();
    expect(localStorage.getItem("desktop.chatsOnly")).toBeNull();
    expect(services.view.get().chatsOnly).toBe(false);
    expect(told).toEqual([true, true, false]);
    // A window that starts with it kept opens the chats as soon as it knows nobody is signed in.
    services.dispose();
    localStorage.setItem("desktop.chatsOnly", "1");
    app();
    services.navigation.chatsOnlyChanged.on((on) => told.push(on));
    services.session.update({ phase: "signedOut" });
    expect(told).toEqual([true, true, false, true]);
  });

  it("waits for the sign-in to settle, then opens the link", async () => {
    app(["merovant-vistrel://open/section/activity"]);
    const taking = takeDeepLinks(services.session, services.navigation, clock);
    await flush();
    clock.advance(1_000);
    signedIn();
    await flush();
    clock.advance(100);
    await taking;
    expect(services.view.get().section).toBe("activity");
  });

  it.each([
    ["links taken while signed out are dropped", () => services.session.update({ phase: "signedOut" })],
    ["links are dropped when the phase does not settle within 15 s", () => {}],
  ])("%s", async (_n, phase) => {
    const bridge = app(["merovant-vistrel://open/section/activity"]);
    phase();
    const taking = takeDeepLinks(services.session, services.navigation, clock);
    for (let i = 0; i < 160; i++) {
      await flush(1);
      clock.advance(100);
    }
    await taking;
    expect(services.view.get().section).toBe("overview");
    expect(bridge.callsOf("show_window")).toHaveLength(0);
  });

  it("a failed take counts as no links", async () => {
    app(() => {
      throw "queue gone";
    });
    signedIn();
    await expect(takeDeepLinks(services.session, services.navigation, clock)).resolves.toBeUndefined();
  });

  it.each<[string, Record<string, unknown>]>([
    ["decisions", { section: "decisions" }],
    ["new-chat", { section: "chat", conversationId: null }],
    ["attn:missing", { section: "overview" }],
    // The founder queue's item opens the decisions; an id it merely starts opens nothing of it.
    ["attn:queue", { section: "decisions" }],
    ["attn:queue-2", { section: "overview" }],
    ["something-else", { section: "activity" }],
  ])("the tray's %s", async (payload, expected) => {
    const bridge = app();
    startRoot();
    signedIn();
    services.attention.patch({
      items: [
        {
          id: "queue",
          severity: "critical",
          text: "Two decisions wait",
          detail: null,
          since: null,
          count: null,
          label: "",
          action: { kind: "card", title: "", workflowType: "staff.list-founder-queue", input: {} },
        },
      ],
    });
    services.navigation.selectSection("activity");
    await flush();
    bridge.emit("navigate", payload);
    expect(services.view.get()).toMatchObject(expected);
  });

  it.each<[string, Record<string, unknown>]>([
    ["go-decisions", { mode: "vistrel", section: "decisions" }],
    ["go-agents", { mode: "staff" }],
    ["go-runners", { mode: "runners" }],
    ["go-vault", { mode: "vistrel", section: "vault" }],
    ["toggle-sovalt", { mode: "sovalt" }],
    ["go-billing", { mode: "billing" }],
    ["new-chat", { section: "chat" }],
    ["no-such-command", { section: "activity" }],
  ])("the command %s", (id, expected) => {
    app();
    signedIn();
    services.navigation.selectSection("activity");
    services.trail.follow(() => services.view.patch({ target: { kind: "session", id: "s" } }));
    services.commands.run(id);
    expect(services.view.get()).toMatchObject(expected);
    // Go-to commands start the back history afresh.
    if (id.startsWith("go-")) expect(services.trail.get().depth).toBe(0);
  });

  const openNeedsYou = (workflowType: string) =>
    services.attention.openItem({
      id: "n1",
      severity: "warning",
      text: "Something needs you",
      detail: null,
      since: null,
      count: null,
      label: "",
      action: { kind: "card", title: null, workflowType, input: {} },
    });

  it.each([["find"], ["search"]])("the command %s opens the search palette", (id) => {
    app();
    signedIn();
    services.commands.run(id);
    expect(services.search.get().open).toBe(true);
  });

  it.each<[string, () => void, Record<string, unknown>, boolean]>([
    ["the runners mode", () => services.navigation.setMode("runners"), { mode: "runners" }, true],
    ["the runners section", () => services.view.patch({ mode: "vistrel", section: "runners" }), { mode: "runners" }, true],
    ["the activity", () => services.navigation.selectSection("activity"), { section: "chat" }, false],
  ])("new-chat in %s", (_n, from, expected, groupAsked) => {
    app();
    signedIn();
    from();
    services.commands.run("new-chat");
    expect(services.view.get()).toMatchObject(expected);
    expect(services.computer.newGroupWaiting()).toBe(groupAsked);
  });

  it.each([
    ["settings", "ai-tools"],
    ["ai-tools", "ai-tools"],
    ["computer-use", "computer-use"],
    ["about", "about"],
  ])("the command %s opens Settings at %s", (id, page) => {
    app();
    services.commands.run(id);
    expect(services.settings.get()).toEqual({ open: true, page });
  });

  // A key or a command asks for a place this window draws no screen for: a note stands where it
  // would be, and nothing else starts; the view stays where it was.
  it.each<[string, () => void, string, (() => void)?]>([
    ["the command toggle-coding-panel", () => services.commands.run("toggle-coding-panel"), "coding"],
    ["Control+J", () => window.dispatchEvent(new KeyboardEvent("keydown", { key: "j", ctrlKey: true })), "coding"],
    ["the command new-app", () => services.commands.run("new-app"), "apps"],
    ["new-chat in the apps mode", () => services.commands.run("new-chat"), "apps", () => services.navigation.setMode("apps")],
    [
      "new-chat in the workflows section",
      () => services.commands.run("new-chat"),
      "workflows",
      () => services.navigation.selectSection("workflows"),
    ],
  ])("%s shows the place's note and opens no program", async (_n, act, place, from = () => {}) => {
    const bridge = app();
    const opened: string[] = [];
    bridge.plugin("plugin:opener|open_url", ({ url }) => (opened.push(String(url)), null));
    startRoot();
    signedIn();
    from();
    const before = { mode: services.view.get().mode, section: services.view.get().section };
    act();
    await flush();
    expect(opened).toEqual([]);
    expect(services.view.get()).toMatchObject(before);
    expect(shownNote(services.view.get())).toBe(place);
  });

  it("Control+J again hides the note, Escape too; choosing an item puts its pane back", () => {
    app();
    startRoot();
    signedIn();
    const controlJ = () => window.dispatchEvent(new KeyboardEvent("keydown", { key: "j", ctrlKey: true }));
    const escape = () => window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    const shown: (string | null)[] = [];
    const look = () => shown.push(shownNote(services.view.get()));
    services.navigation.open("activity", { kind: "session", id: "s1" });
    controlJ();
    look();
    controlJ();
    look();
    controlJ();
    escape();
    look();
    expect(services.view.get().target).toEqual({ kind: "session", id: "s1" });
    controlJ();
    services.view.patch({ target: { kind: "session", id: "s2" } });
    look();
    expect(shown).toEqual(["coding", null, null, null]);
  });

  // What this window draws no screen for opens the web application's page for it when a link or
  // a notification is clicked, and the window says so; the view stays where it was.
  it.each<[string, () => void, string, (() => void)?]>([
    ["a link to an app", () => services.navigation.navigateTo({ kind: "app", id: "ap1" }), "/web/apps"],
    ["a click on a workflow's notification", () => services.notifications.routeNotificationClick("workflow:builder-1"), "/web/workflows"],
    ["a Needs-you item about a connection", () => openNeedsYou("connection.reauthorize"), "/web/connections"],
    ["a Needs-you item about media", () => openNeedsYou("data.media.storage"), "/web/media"],
    ["a Needs-you item about the plan", () => openNeedsYou("subscription.usage"), "/web/billing"],
  ])("%s opens the web application", async (_n, act, page, from = () => {}) => {
    const bridge = app();
    const opened: string[] = [];
    bridge.plugin("plugin:opener|open_url", ({ url }) => (opened.push(String(url)), null));
    startRoot();
    signedIn();
    from();
    const before = { mode: services.view.get().mode, section: services.view.get().section };
    act();
    await flush();
    expect(opened.map((u) => new URL(u).pathname)).toEqual([page]);
    expect(services.view.get()).toMatchObject(before);
    const name = {
      "/web/apps": "Apps",
      "/web/workflows": "Workflows",
      "/web/connections": "Connections",
      "/web/media": "Media",
      "/web/billing": "Billing",
    }[page];
    expect(services.toasts.get().map((toast) => toast.text)).toEqual([`Opened ${name} in Merovant in your browser.`]);
  });

  it("a browser that does not open says where to go instead", async () => {
    const bridge = app();
    bridge.plugin("plugin:opener|open_url", () => {
      throw "xdg-open: no method available";
    });
    signedIn();
    services.navigation.navigateTo({ kind: "app", id: "ap1" });
    await flush();
    const [toast] = services.toasts.get();
    expect(toast).toMatchObject({ kind: "error" });
    expect(toast.text).toMatch(/^Couldn’t open your browser\. Go to http:\/\/\S+\/web\/apps to continue there\.$/);
  });

  it("toggle-sovalt goes to the sovalt mode and back to vistrel", () => {
    app();
    signedIn();
    services.commands.run("toggle-sovalt");
    expect(services.view.get().mode).toBe("sovalt");
    services.commands.run("toggle-sovalt");
    expect(services.view.get().mode).toBe("vistrel");
  });

  it("customize-sidebar shows a hidden sidebar, then asks for the dialog", () => {
    app();
    const asked: string[] = [];
    const listener = () => asked.push(services.sidebar.get().mode);
    window.addEventListener("merovant:customize-sidebar", listener);
    services.sidebar.setMode("hidden");
    services.commands.run("customize-sidebar");
    window.removeEventListener("merovant:customize-sidebar", listener);
    expect(asked).toEqual(["full"]);
  });

  it("the sidebar commands hide and show it, and keep the choice", () => {
    app();
    services.commands.run("toggle-sidebar");
    expect(services.sidebar.get().mode).toBe("hidden");
    expect(localStorage.getItem("layout.sidebar.mode")).toBe("hidden");
    services.commands.run("hide-sidebar");
    expect(services.sidebar.get().mode).toBe("full");
  });
});

describe("keyboard", () => {
  const key = (k: string, mods: Partial<KeyboardEvent> = {}) =>
    ({ key: k, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...mods }) as KeyboardEvent;

  it.each<[string, Partial<KeyboardEvent>, boolean, string | null]>([
    ["n", { ctrlKey: true }, false, "new-chat"],
    ["R", { ctrlKey: true }, false, "refresh"],
    ["\\", { ctrlKey: true }, false, "toggle-sidebar"],
    [",", { ctrlKey: true }, false, "settings"],
    ["k", { ctrlKey: true, shiftKey: true }, false, null],
    ["k", { ctrlKey: true, altKey: true }, false, null],
    ["k", {}, false, null],
    ["k", { metaKey: true }, true, null],
    ["x", { ctrlKey: true }, false, null],
  ])("%s with %j on mac=%s runs %s", (k, mods, mac, command) => {
    expect(shortcutCommand(key(k, mods), mac)).toBe(command);
  });

  it.each<[string, Partial<KeyboardEvent>, boolean, number | null]>([
    ["1", { ctrlKey: true }, false, 0],
    ["9", { metaKey: true }, true, 8],
    ["0", { ctrlKey: true }, false, null],
    ["2", { ctrlKey: true, shiftKey: true }, false, null],
    ["2", { ctrlKey: true, altKey: true }, false, null],
  ])("%s with %j picks entry %s", (k, mods, mac, entry) => {
    expect(entryShortcut(key(k, mods), mac)).toBe(entry);
  });

  describe("in the page", () => {
    let services: AppServices;
    let handler: (e: KeyboardEvent) => void;
    beforeEach(() => {
      asBrowser();
      services = makeServices({ clock: new ManualClock() });
      services.session.update({ phase: "signedIn" });
      document.body.innerHTML = `
        <div id="view"><div role="listbox" data-list-column>
          <div role="option" data-list-row id="r1" aria-selected="false" tabindex="-1">1</div>
          <div role="option" data-list-row id="r2" aria-selected="false" tabindex="-1">2</div>
          <div role="option" data-list-row id="r3" aria-selected="false" tabindex="-1">3</div>
        </div></div>
        <input id="field" /><div role="menu"><div role="menuitem" id="item" tabindex="-1">m</div></div>`;
      const rows = [...document.querySelectorAll<HTMLElement>("[data-list-row]")];
      rows.forEach((r) =>
        r.addEventListener("click", () => {
          rows.forEach((x) => x.setAttribute("aria-selected", String(x === r)));
          services.view.patch({ target: { kind: "session", id: r.id } });
        }),
      );
      handler = commandShortcuts({
        view: services.view,
        commands: services.commands,
        sidebar: services.sidebar,
        pickEntry: () => {},
        mac: false,
      });
    });
    afterEach(() => {
      services.dispose();
      document.body.innerHTML = "";
    });
    const press = (k: string, target: Element = document.body) => {
      const e = new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true });
      Object.defineProperty(e, "target", { value: target });
      handler(e);
      return e.defaultPrevented;
    };
    const selected = () => services.view.get().target?.id ?? null;

    it("arrows move through the list, held within it, with the focus", () => {
      expect(press("ArrowUp")).toBe(true);
      expect(selected()).toBe("r3");
      expect(document.activeElement?.id).toBe("r3");
      press("ArrowDown");
      expect(selected()).toBe("r3");
      press("ArrowUp");
      press("ArrowUp");
      press("ArrowUp");
      expect(selected()).toBe("r1");
    });

    it("from no selection, down picks the first row", () => {
      press("ArrowDown");
      expect(selected()).toBe("r1");
    });

    it("arrows in a text field or a menu are theirs", () => {
      expect(press("ArrowDown", document.getElementById("field")!)).toBe(false);
      expect(press("ArrowDown", document.getElementById("item")!)).toBe(false);
      expect(selected()).toBeNull();
    });

    it("Control with a digit picks a sidebar entry, and beyond the entries is left to others", () => {
      const picked: number[] = [];
      handler = commandShortcuts({
        view: services.view,
        commands: services.commands,
        sidebar: services.sidebar,
        pickEntry: (i) => picked.push(i),
        mac: false,
      });
      services.sidebar.showEntries([
        { kind: "section", id: "overview" },
        { kind: "section", id: "decisions" },
        { kind: "mode", id: "runners" },
      ]);
      const ctrl = (k: string) => {
        const e = new KeyboardEvent("keydown", { key: k, ctrlKey: true, bubbles: true, cancelable: true });
        handler(e);
        return e.defaultPrevented;
      };
      expect([ctrl("3"), ctrl("4"), ctrl("9")]).toEqual([true, false, false]);
      expect(picked).toEqual([2]);
    });

    it("Escape clears the selection", () => {
      press("ArrowDown");
      press("Escape");
      expect(selected()).toBeNull();
    });

    // An open dialog or the search palette owns the keys: the window's shortcuts, arrows, F6 and
    // Escape change nothing under it, wherever the key comes from; a dialog on its way out (or
    // one closed by this very key) doesn't hand the page its key either.
    describe("under a dialog", () => {
      const KEYS: [string, Partial<KeyboardEventInit>][] = [
        ["3", { ctrlKey: true }],
        ["j", { ctrlKey: true }],
        ["k", { ctrlKey: true }],
        ["ArrowDown", {}],
        ["Escape", {}],
        ["F6", {}],
      ];
      const pressFrom = (target: Element, k: string, mods: Partial<KeyboardEventInit>) => {
        const e = new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true, ...mods });
        Object.defineProperty(e, "target", { value: target });
        handler(e);
        return e.defaultPrevented;
      };
      let ran: string[];
      let picked: number[];
      beforeEach(() => {
        ran = [];
        picked = [];
        services.sidebar.showEntries([
          { kind: "section", id: "overview" },
          { kind: "section", id: "decisions" },
          { kind: "section", id: "activity" },
        ]);
        services.commands.run = (id: string) => void ran.push(id);
        handler = commandShortcuts({
          view: services.view,
          commands: services.commands,
          sidebar: services.sidebar,
          pickEntry: (i) => picked.push(i),
          mac: false,
        });
        document.getElementById("r2")!.click();
        document.getElementById("r2")!.focus();
        document.body.insertAdjacentHTML(
          "beforeend",
          `<nav class="sidebar"><button aria-current="page">Overview</button></nav>
          <div role="dialog" data-state="open"><button id="in-dialog">Not now</button></div>`,
        );
      });
      const unchanged = () => {
        expect(ran).toEqual([]);
        expect(picked).toEqual([]);
        expect(selected()).toBe("r2");
        expect(document.activeElement?.id).toBe("r2");
      };

      it.each(KEYS)("%s %j from inside the dialog", (k, mods) => {
        expect(pressFrom(document.getElementById("in-dialog")!, k, mods)).toBe(false);
        unchanged();
      });

      it.each(KEYS)("%s %j from the page under it", (k, mods) => {
        expect(pressFrom(document.getElementById("r2")!, k, mods)).toBe(false);
        unchanged();
      });

      it("Escape that has just closed the dialog leaves the selection", () => {
        const dialog = document.querySelector("[role=dialog]")!;
        const button = document.getElementById("in-dialog")!;
        dialog.remove();
        pressFrom(button, "Escape", {});
        unchanged();
      });

      it("once the dialog is closing, the page has its keys again", () => {
        document.querySelector("[role=dialog]")!.setAttribute("data-state", "closed");
        expect(pressFrom(document.getElementById("r2")!, "3", { ctrlKey: true })).toBe(true);
        expect(picked).toEqual([2]);
        pressFrom(document.getElementById("r2")!, "Escape", {});
        expect(selected()).toBeNull();
      });
    });
  });
});
