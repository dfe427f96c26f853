// @vitest-environment jsdom
// A channel's message list on its own: which messages share an author line, the keys that move
// between messages and act on the focused one, older history, and each message's actions.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { ComponentProps } from "react";
import { baseServices, type BaseServices } from "../../../services/services";
import { startLanguage } from "../../../i18n/i18n";
import { ToastQueue } from "../../../lib/toasts";
import { ManualClock } from "../../../lib/clock";
import { MessageList } from "./MessageList";
import type { ChatMessage, ChatRoom } from "./room";
import { isGrouped } from "./useMessageList";
import { sizedMessageLists } from "../test/layout";

const ME = "a".repeat(64);
const ANA = "b".repeat(64);
const T0 = 1_700_000_000;

const message = (id: string, pubkey: string, createdAt: number, extra: Partial<ChatMessage> = {}): ChatMessage => ({
  id,
  channel: "c1",
  pubkey,
  createdAt,
  content: `text of ${id}`,
  edited: false,
  deleted: false,
  system: false,
  attachments: [],
  mentions: [],
  replies: [],
  reactions: new Map(),
  state: "sent",
  ...extra,
});

/** A room that holds the given messages and records what the list asks of it. */
function fakeRoom(messages: ChatMessage[], answer: () => Promise<boolean> = async () => true) {
  const calls: unknown[][] = [];
  const record =
    (name: string) =>
    (...args: unknown[]) => {
      calls.push([name, ...args]);
      return answer();
    };
  const room = {
    me: ME,
    messages: new Map(messages.map((m) => [m.id, m])),
    displayName: (pubkey: string) => (pubkey === ME ? "Me" : "Ana"),
    edit: record("edit"),
    remove: record("remove"),
    togglePin: record("togglePin"),
    toggleReaction: record("toggleReaction"),
    resend: record("resend"),
    discard: record("discard"),
  } as unknown as ChatRoom;
  return { room, calls };
}

sizedMessageLists();
beforeEach(async () => {
  localStorage.setItem("desktop.locale", "en");
  await startLanguage();
});
afterEach(cleanup);

function show(room: ChatRoom, ids: string[], props: Partial<ComponentProps<typeof MessageList>> = {}, now = (T0 + 3600) * 1000) {
  const toasts = new ToastQueue();
  const seen = { editing: [] as (string | null)[], threads: [] as string[], older: 0 };
  const services = { toasts, clock: new ManualClock(now) } as unknown as BaseServices;
  render(
    baseServices.provide(
      services,
      <MessageList
        room={room}
        ids={ids}
        label="#general"
        channel="c1"
        inThread={false}
        pins={new Map()}
        beginning="This is the beginning of #general."
        hasOlder={false}
        loadingOlder={false}
        loaded
        onLoadOlder={() => seen.older++}
        onOpenThread={(id) => seen.threads.push(id)}
        editing={null}
        setEditing={(id) => seen.editing.push(id)}
        version={0}
        {...props}
      />,
    ),
  );
  return { toasts, seen, log: screen.getByRole("log", { name: "#general" }) };
}

const rowOf = (log: HTMLElement, id: string) => log.querySelector<HTMLElement>(`article[data-id="${id}"]`)!;
const activeRow = (log: HTMLElement) =>
  [...log.querySelectorAll<HTMLElement>("article")].filter((a) => a.tabIndex === 0).map((a) => a.dataset.id);

describe("which messages share the author line before them", () => {
  const first = message("m1", ANA, T0);
  it.each<[string, ChatMessage | undefined, ChatMessage, boolean]>([
    ["the same author a minute later", first, message("m2", ANA, T0 + 60), true],
    ["the same author just under five minutes later", first, message("m2", ANA, T0 + 299), true],
    ["the same author five minutes later", first, message("m2", ANA, T0 + 300), false],
    ["another author", first, message("m2", ME, T0 + 10), false],
    ["the first message", undefined, first, false],
    ["after a deleted message", message("m1", ANA, T0, { deleted: true }), message("m2", ANA, T0 + 10), false],
    ["after a status line", message("m1", ANA, T0, { system: true }), message("m2", ANA, T0 + 10), false],
    ["a status line", first, message("m2", ANA, T0 + 10, { system: true }), false],
  ])("%s", (_name, previous, next, grouped) => {
    expect(isGrouped(previous, next)).toBe(grouped);
  });

  it("draws a grouped message without its author and time", () => {
    const { room } = fakeRoom([message("m1", ANA, T0), message("m2", ANA, T0 + 60), message("m3", ME, T0 + 120)]);
    const { log } = show(room, ["m1", "m2", "m3"]);
    expect(["m1", "m2", "m3"].map((id) => rowOf(log, id).querySelector("time") !== null)).toEqual([true, false, true]);
  });
});

describe("the days of a history", () => {
  // Local times, so the days hold in any time zone.
  const at = (day: number, hour: number, minute: number) => new Date(2026, 11, day, hour, minute).getTime() / 1000;

  it("heads each day's first message with its date and starts its author line again", () => {
    const messages = [
      message("m1", ANA, at(10, 9, 0)),
      message("m2", ANA, at(10, 9, 30)),
      message("m3", ANA, at(14, 23, 58)),
      message("m4", ANA, at(15, 0, 1)),
      message("m5", ME, at(15, 8, 0)),
    ];
    const { room } = fakeRoom(messages);
    const { log } = show(room, ["m1", "m2", "m3", "m4", "m5"], {}, at(15, 10, 0) * 1000);
    expect(
      within(log)
        .getAllByRole("separator")
        .map((s) => [s.closest("article")!.dataset.id, s.getAttribute("aria-label")]),
    ).toEqual([
      ["m1", "12/10/26"],
      ["m3", "12/14/26"],
      ["m4", "12/15/26"],
    ]);
    // Three minutes after the one before, but on a new day: its own author line and time.
    const time = rowOf(log, "m4").querySelector("time");
    expect(time?.textContent).toBe("Dec 15, 2026, 00:01");
  });
});

describe("the keys of the message list", () => {
  const messages = [message("m1", ANA, T0), message("m2", ME, T0 + 600), message("m3", ANA, T0 + 1200)];

  it("moves between messages with Up, Down, Home and End, the newest first", async () => {
    const { room } = fakeRoom(messages);
    const { log } = show(room, ["m1", "m2", "m3"]);
    expect(activeRow(log)).toEqual(["m3"]);
    act(() => rowOf(log, "m3").focus());
    for (const [key, active] of [
      ["ArrowUp", "m2"],
      ["ArrowUp", "m1"],
      ["ArrowUp", "m1"],
      ["ArrowDown", "m2"],
      ["End", "m3"],
      ["Home", "m1"],
    ]) {
      fireEvent.keyDown(log, { key });
      expect(activeRow(log), key).toEqual([active]);
      await waitFor(() => expect(document.activeElement).toBe(rowOf(log, active)));
    }
  });

  it("leaves the keys to a text field inside the list", () => {
    const { room } = fakeRoom(messages);
    const { log } = show(room, ["m1", "m2", "m3"], { editing: "m2" });
    act(() => rowOf(log, "m3").focus());
    fireEvent.keyDown(within(log).getByRole("textbox", { name: "Editing message" }), { key: "ArrowUp" });
    expect(activeRow(log)).toEqual(["m3"]);
  });

  it("replies with R, edits with E and pins with P on the focused message", async () => {
    const { room, calls } = fakeRoom(messages);
    const { log, seen } = show(room, ["m1", "m2", "m3"]);
    fireEvent.keyDown(rowOf(log, "m1"), { key: "r" });
    fireEvent.keyDown(rowOf(log, "m2"), { key: "e" });
    await act(async () => void fireEvent.keyDown(rowOf(log, "m3"), { key: "p" }));
    // Another member's message has no edit button: E does nothing there.
    fireEvent.keyDown(rowOf(log, "m3"), { key: "e" });
    expect(seen.threads).toEqual(["m1"]);
    expect(seen.editing).toEqual(["m2"]);
    expect(calls).toEqual([["togglePin", "m3"]]);
  });
});

describe("older history", () => {
  it.each<[string, Partial<ComponentProps<typeof MessageList>>, string]>([
    ["more to load", { hasOlder: true }, "Load older messages"],
    ["loading", { hasOlder: true, loadingOlder: true }, "Loading older messages…"],
    ["all loaded", {}, "This is the beginning of #general."],
    ["not loaded yet", { hasOlder: true, loaded: false, ids: [] }, "Loading messages…"],
  ])("%s", (_name, props, text) => {
    const { room } = fakeRoom([message("m1", ANA, T0)]);
    const { log } = show(room, ["m1"], props);
    expect(log.firstElementChild!.textContent).toBe(text);
  });

  it("loads older messages on request", () => {
    const { room } = fakeRoom([message("m1", ANA, T0)]);
    const { seen } = show(room, ["m1"], { hasOlder: true });
    fireEvent.click(screen.getByRole("button", { name: "Load older messages" }));
    expect(seen.older).toBe(1);
  });

  it("says so when a loaded channel has no messages", () => {
    const { room } = fakeRoom([]);
    const { log } = show(room, []);
    expect(log.firstElementChild!.textContent).toBe("This is the beginning of #general.No messages yet.");
    expect(log.tabIndex).toBe(0);
  });
});

describe("a message's actions", () => {
  it("reacts from the picker and toggles a reaction shown", async () => {
    const reacted = message("m1", ANA, T0, { reactions: new Map([["🎉", new Map([[ANA, "e1"]])]]) });
    const { room, calls } = fakeRoom([reacted]);
    const { log } = show(room, ["m1"]);
    fireEvent.click(within(log).getByRole("button", { name: "React" }));
    await act(async () => void fireEvent.click(within(log).getByRole("button", { name: "React with 👍" })));
    expect(within(log).queryByRole("group", { name: "React" })).toBeNull();
    await act(async () => void fireEvent.click(within(log).getByRole("button", { name: "🎉 1" })));
    expect(calls).toEqual([
      ["toggleReaction", "m1", "👍"],
      ["toggleReaction", "m1", "🎉"],
    ]);
  });

  it("saves an edit only when the text changed", async () => {
    const { room, calls } = fakeRoom([message("m1", ME, T0)]);
    const { log, seen } = show(room, ["m1"], { editing: "m1" });
    const field = within(log).getByRole("textbox", { name: "Editing message" });
    fireEvent.keyDown(field, { key: "Enter" });
    fireEvent.change(field, { target: { value: "better text" } });
    await act(async () => void fireEvent.keyDown(field, { key: "Enter" }));
    fireEvent.keyDown(field, { key: "Escape" });
    expect(calls).toEqual([["edit", "m1", "better text"]]);
    expect(seen.editing).toEqual([null, null, null]);
  });

  it("deletes an own message after asking", async () => {
    const { room, calls } = fakeRoom([message("m1", ME, T0)]);
    const { log } = show(room, ["m1"]);
    fireEvent.click(within(log).getByRole("button", { name: "Delete" }));
    const dialog = await screen.findByRole("alertdialog", { name: "Delete message" });
    expect(calls).toEqual([]);
    await act(async () => void fireEvent.click(within(dialog).getByRole("button", { name: "Delete" })));
    expect(calls).toEqual([["remove", "m1"]]);
  });

  it("offers an unsent message again or drops it, and says one is on its way", async () => {
    const { room, calls } = fakeRoom([
      message("m1", ME, T0, { state: "failed", failure: "blocked: slow down" }),
      message("m2", ME, T0 + 60, { state: "sending" }),
    ]);
    const { log } = show(room, ["m1", "m2"]);
    expect(within(rowOf(log, "m1")).getByRole("alert").textContent).toBe("Not sent (blocked: slow down). Send again · Discard");
    expect(within(rowOf(log, "m2")).getByText("Sending…")).toBeTruthy();
    await act(async () => void fireEvent.click(within(log).getByRole("button", { name: "Send again" })));
    fireEvent.click(within(log).getByRole("button", { name: "Discard" }));
    expect(calls).toEqual([
      ["resend", "m1"],
      ["discard", "m1"],
    ]);
  });

  it("says when the chat did not take an action", async () => {
    const { room } = fakeRoom([message("m1", ANA, T0)], async () => false);
    const { log, toasts } = show(room, ["m1"]);
    await act(async () => void fireEvent.click(within(log).getByRole("button", { name: "Pin" })));
    expect(toasts.get().map((t) => t.text)).toEqual(["The chat didn’t take that (not accepted). Try again."]);
  });
});
