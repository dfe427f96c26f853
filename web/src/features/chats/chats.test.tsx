// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { App } from "../../app/App";
import { makeServices } from "../../app/compose";
import { SessionProvider, type AppServices } from "../../app/services";
import { startLanguage } from "../../i18n/i18n";
import { ManualClock } from "../../lib/clock";
import type { DesktopNotification } from "../notifications/texts";
import { asBrowser } from "../../test/setup";
import { Kind } from "./events/kinds";
import type { NostrEvent } from "./events/nostr";
import { FakeNativeChats } from "./test/fakeNative";
import { FakeRelay, settle } from "./test/fakeRelay";
import { makeMember, type TestMember } from "./test/members";
import type { ChatTokenSource } from "./session/tokens";
// What the chats load on first use, loaded here so the tests' steps do not wait for the loading.
import "./relay/client";
import "./relay/verifier";
import "./session/signer";
import "./widget/room";
import { loadViews } from "../../test/views";
import { sizedMessageLists } from "./test/layout";

const GENERAL = "0b6f3c1e-8c1a-4d3e-9f00-5a7b2c9d1e42";
const DM = "9d3f0a11-2b4c-4d5e-8f60-718293a4b5c6";
const NOW = Math.floor(Date.now() / 1000);

interface Page {
  services: AppServices;
  relay: FakeRelay;
  native: FakeNativeChats;
  notified: DesktopNotification[];
  focus: { has: boolean };
  ana: TestMember;
  relayKey: TestMember;
}

let page: Page | null = null;

/** The page; with `relayClock`, the relay connections keep time by it (their waits, probes and reconnections). */
function makePage({ relayClock }: { relayClock?: ManualClock } = {}): Page {
  localStorage.clear();
  localStorage.setItem("desktop.locale", "en");
  startLanguage();
  asBrowser();
  const relay = new FakeRelay();
  relay.address = "wss://relay.test";
  const native = new FakeNativeChats();
  native.stateData = { conversation_id: GENERAL };
  const relayKey = makeMember();
  native.stateData.relay_public_key = relayKey.publicKey;
  const ana = makeMember();
  const meta = (id: string, tags: string[][]) =>
    relayKey.sign({ kind: Kind.channelMetadata, tags: [["d", id], ...tags], created_at: NOW - 100 });
  relay.store(meta(GENERAL, [["name", "general"]]));
  relay.store(
    meta(DM, [
      ["t", "dm"],
      ["p", native.member.publicKey],
      ["p", ana.publicKey],
    ]),
  );
  const notified: DesktopNotification[] = [];
  const focus = { has: true };
  const services = makeServices({
    clock: new ManualClock(),
    chats: {
      native,
      socketFactory: relay.socketFactory(),
      readMarkers: false,
      ...(relayClock && { relayOptions: { clock: relayClock } }),
      hasFocus: () => focus.has,
      notify: async (n) => void notified.push(n),
      resolveLink: async (link) => {
        if (!link.includes("acme")) throw new Error("link_not_a_chat");
        return {
          client_key: "merovant_acme",
          app_name: null,
          identity_app_uuid: null,
          chat_url: "https://acme.chat.example",
          logo_url: null,
        };
      },
    },
  });
  page = { services, relay, native, notified, focus, ana, relayKey };
  return page;
}

/** Chats configured with a member token, as after a sign-in. */
function configure(p: Page) {
  p.services.chats.manager.configure(
    () => ({ kind: "member", token: async () => "member-token", clear: () => {} }) satisfies ChatTokenSource,
  );
}

// The views load lazily in the app; loading them first keeps the waits below to what they test.
beforeAll(loadViews);
sizedMessageLists();

beforeEach(() => {
  makePage();
});
afterEach(() => {
  cleanup();
  page?.services.chats.manager.closeAll();
  page?.services.dispose();
  page = null;
});

const say = (who: TestMember, text: string, channel = GENERAL, tags: string[][] = []) =>
  who.sign({ kind: Kind.message, content: text, tags: [["h", channel], ...tags], created_at: NOW });

describe("app chats, as the window sees them", () => {
  it("adds a chat by link (a second time only shows it again), and says why a link is refused", async () => {
    const { services } = page!;
    const { chats } = services;
    expect(await chats.addByLink("https://acme.chat.example/x")).toBeNull();
    expect(chats.list.get().apps.map((a) => [a.id, a.name, a.enabled])).toEqual([["merovant_acme", "acme", true]]);
    expect(services.view.get()).toMatchObject({ section: "plim", plimChatId: "merovant_acme" });
    chats.list.update("merovant_acme", { enabled: false, name: "Acme" });
    expect(await chats.addByLink("acme")).toBeNull();
    expect(chats.list.get().apps.map((a) => [a.name, a.enabled])).toEqual([["Acme", true]]);
    expect(await chats.addByLink("https://elsewhere.example")).toBe("That address isn’t a Merovant app chat.");
  });

  it.each([
    // notify level, the message, chat shown and focused → notified, attention
    ["mentions", "mention", false, true, 1],
    ["mentions", "direct", false, true, 1],
    ["mentions", "plain", false, false, 0],
    ["all", "plain", false, true, 0],
    ["off", "mention", false, false, 1],
    ["all", "mention", true, false, 0],
  ] as const)("notify %s, a %s message, in view %s: notified %s, attention %i", async (level, what, inView, notifies, attention) => {
    const p = page!;
    const { chats } = p.services;
    chats.list.add({ clientKey: "k", name: "Acme", chatUrl: "https://acme.example" });
    chats.setNotify("k", level);
    configure(p);
    await settle(80);
    chats.open("k");
    if (!inView) p.services.navigation.selectSection("overview");
    const channel = what === "direct" ? DM : GENERAL;
    const tags = what === "mention" ? [["p", p.native.member.publicKey]] : [];
    p.relay.store(say(p.ana, "  hello\n\nthere  ", channel, tags));
    await settle(60);
    expect(p.notified.length).toBe(notifies ? 1 : 0);
    if (notifies) {
      const n = p.notified[0];
      expect(n.body).toBe("hello there");
      expect(n.id).toBe(`plim:k:${channel}:${p.relay.events.at(-1)!.id}`);
      expect(n.title).toMatch(what === "direct" ? /^.+ · Acme$/ : /^.+ in #general · Acme$/);
    }
    expect(chats.badgeSource.attentionCount()).toBe(attention);
    chats.open("k");
    expect(chats.badgeSource.attentionCount()).toBe(0);
  });

  it("probes a chat's relay gone quiet on the session's tick, and connects again when it does not answer", async () => {
    page!.services.dispose();
    const relayClock = new ManualClock();
    const p = makePage({ relayClock });
    const { chats } = p.services;
    chats.list.add({ clientKey: "k", name: "Acme", chatUrl: "https://acme.example" });
    configure(p);
    await settle(80);
    expect(chats.rooms.get("k")?.relayState).toBe("ready");
    const probes = () => p.relay.frames("REQ").filter((f) => String(f[1]).startsWith("probe:")).length;
    p.relay.silent = true; // the connection stays open, and nothing comes back
    relayClock.advance(29_000);
    chats.parts.tick!(p.services.session);
    await settle(20);
    expect(probes()).toBe(0); // quiet for less than 30 s: left alone
    relayClock.advance(1_000);
    chats.parts.tick!(p.services.session);
    await settle(20);
    expect(probes()).toBe(1);
    relayClock.advance(10_000); // no answer to the probe: the connection is dropped
    p.relay.silent = false;
    relayClock.advance(1_000);
    await settle(80);
    expect(p.relay.connectionsMade).toBe(2);
    expect(chats.rooms.get("k")?.relayState).toBe("ready");
  });

  it("without chats, says so once and points only at buttons that are there", async () => {
    const p = page!;
    render(
      <SessionProvider services={p.services}>
        <App />
      </SessionProvider>,
    );
    await act(() => p.services.session.start());
    fireEvent.click(screen.getByText("Not an operator? Use app chats only"));
    const section = await screen.findByRole("region", { name: "App chats" });
    expect(within(section).getByRole("heading", { name: "No app chats yet" })).toBeTruthy();
    // The sidebar folds to its icons in a narrow window: the hint names no place in it.
    expect(within(section).getByText("Add an app’s chat to follow it here.")).toBeTruthy();
    expect(section.textContent).not.toMatch(/0 app chats|\+|sidebar/);
    expect(within(section).getByRole("button", { name: "Add a chat" })).toBeTruthy();
    // The app chats' list in the sidebar comes with its module.
    expect(await screen.findByRole("button", { name: "Add an app chat…" })).toBeTruthy();
    act(() => void p.services.chats.list.add({ clientKey: "k", name: "Acme", chatUrl: "https://acme.example" }));
    expect(within(section).getByText("1 app chat")).toBeTruthy();
  });

  it("shows the chat: member text as text, https links only, and sends what is typed", async () => {
    const p = page!;
    render(
      <SessionProvider services={p.services}>
        <App />
      </SessionProvider>,
    );
    await act(() => p.services.session.start());
    fireEvent.click(screen.getByText("Not an operator? Use app chats only"));
    // Chats-only mode cannot open chats yet: the screen says why and what to do.
    p.services.chats.list.add({ clientKey: "k", name: "Acme", chatUrl: "https://acme.example" });
    await act(async () => {
      p.services.chats.open("k");
      await settle(20);
    });
    expect(await screen.findByText(/needs a platform update that isn’t live yet/)).toBeTruthy();

    p.relay.store(say(p.ana, 'look <img src=x onerror="alert(1)"> https://ok.example/a and http://plain.example'));
    await act(async () => {
      // As a sign-in does: the connections start again with member tokens.
      p.services.chats.manager.closeAll();
      configure(p);
      p.services.chats.retry("k");
      await settle(120);
    });
    const log = await screen.findByRole("log", { name: "#general" });
    const message = await within(log).findByText(/look <img src=x/);
    expect(message.querySelector("img")).toBeNull();
    expect([...message.querySelectorAll("a")].map((a) => a.getAttribute("href"))).toEqual(["https://ok.example/a"]);

    const field = screen.getByRole("textbox", { name: "Message #general" });
    fireEvent.change(field, { target: { value: "hi from the window" } });
    await act(async () => {
      fireEvent.keyDown(field, { key: "Enter" });
      await settle(40);
    });
    const sent = p.relay
      .frames("EVENT")
      .map((f) => f[1] as NostrEvent)
      .filter((e) => e.kind === Kind.message);
    expect(sent.map((e) => [e.content, e.tags])).toEqual([["hi from the window", [["h", GENERAL]]]]);
    expect(await within(log).findByText("hi from the window")).toBeTruthy();
  });

  it("adds a chat from the sheet, and says what to do when the link is not a chat", async () => {
    const p = page!;
    render(
      <SessionProvider services={p.services}>
        <App />
      </SessionProvider>,
    );
    await act(() => p.services.session.start());
    fireEvent.click(screen.getByText("Not an operator? Use app chats only"));
    fireEvent.click(screen.getByRole("button", { name: "Add an app chat…" }));
    const dialog = await screen.findByRole("dialog", { name: "Add a chat" });
    // Without a sign-in there are no organization spaces to list: only the link.
    expect(within(dialog).queryByText("Your organization")).toBeNull();
    const field = within(dialog).getByRole("textbox", { name: "Chat link" });
    fireEvent.change(field, { target: { value: "https://elsewhere.example" } });
    await act(async () => {
      fireEvent.click(within(dialog).getByRole("button", { name: "Add" }));
      await settle(10);
    });
    expect(within(dialog).getByRole("alert").textContent).toBe("Couldn’t add the chat. That address isn’t a Merovant app chat.");
    fireEvent.change(field, { target: { value: "https://acme.chat.example" } });
    await act(async () => {
      fireEvent.click(within(dialog).getByRole("button", { name: "Add" }));
      await settle(10);
    });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(p.services.chats.list.get().apps.map((a) => a.id)).toEqual(["merovant_acme"]);

    fireEvent.click(screen.getByRole("button", { name: "Chat settings" }));
    const settings = await screen.findByRole("dialog", { name: "Chat settings" });
    fireEvent.change(within(settings).getByRole("spinbutton", { name: "Keep connected" }), { target: { value: "30" } });
    fireEvent.click(within(settings).getByRole("checkbox", { name: "Load this chat" }));
    fireEvent.change(within(settings).getByRole("combobox", { name: "Notifications for acme" }), { target: { value: "all" } });
    expect(p.services.chats.list.get()).toMatchObject({ keepAlive: 20, apps: [{ enabled: false, notify: "all" }] });
    fireEvent.click(within(settings).getByRole("button", { name: "Done" }));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("lists the chats in the sidebar with their state and counts", async () => {
    const p = page!;
    render(
      <SessionProvider services={p.services}>
        <App />
      </SessionProvider>,
    );
    await act(() => p.services.session.start());
    fireEvent.click(screen.getByText("Not an operator? Use app chats only"));
    // Without chats, one stop adds one; with chats, the group's + does.
    expect(
      within(screen.getByRole("navigation", { name: "Sections" }))
        .getAllByRole("button", { name: /^Add (a chat|an app chat…)$/ })
        .map((b) => b.textContent),
    ).toEqual(["Add an app chat…"]);
    await act(async () => {
      p.services.chats.list.add({ clientKey: "k", name: "Acme", chatUrl: "https://acme.example" });
      p.services.chats.manager.closeAll();
      configure(p);
      await settle(80);
    });
    const row = screen.getByTitle("Acme");
    const sidebar = screen.getByRole("navigation", { name: "Sections" });
    expect(
      within(sidebar)
        .getAllByRole("button", { name: /^Add (a chat|an app chat…)$/ })
        .map((b) => b.getAttribute("aria-label")),
    ).toEqual(["Add a chat"]);
    await act(async () => {
      p.services.chats.manager.get("k")!.reportActivity({ unread: 3, attention: 0 });
    });
    expect(within(row).getByLabelText("3 new")).toBeTruthy();
  });
});
