// @vitest-environment jsdom
// An open conversation and the conversation lists against the fake platform: the history, new
// messages appended after the last one, the pace of polling, a conversation no longer shared,
// the queued first message, and the lists with their announcements.
import { beforeEach, describe, expect, it } from "vitest";
import { startLanguage } from "../../i18n/i18n";
import type { FakePlatform } from "../../test/fakePlatform";
import { answerTurn, type FakeZan } from "../../test/fakeZan";
import { mergeFetched, OpenConversation } from "./conversation";
import { emptyMeta, type Message } from "./model";
import { drive, harness, settle, until, fakePlatformPerTest } from "../../test/harness";

const fake = fakePlatformPerTest();
let platform: FakePlatform;
let zan: FakeZan;
beforeEach(() => {
  ({ platform, zan } = fake);
  localStorage.setItem("desktop.locale", "en");
  startLanguage();
});

const msg = (id: string, role: Message["role"], content: string): Message => ({
  id,
  role,
  content,
  createdAt: null,
  metadata: emptyMeta(),
});

describe("merging what was read after the last message", () => {
  it("adds each message once; the screen's own copies give way to the platform's", () => {
    const merged = mergeFetched(
      {
        messages: [msg("1", "user", "a")],
        local: [
          { kind: "mine", key: "k1", text: "hello", state: "sent", added: false },
          { kind: "answer", key: "k2", message: msg("random-id", "assistant", "Hi!") },
          { kind: "mine", key: "k3", text: "later", state: "waiting", added: false },
          { kind: "mine", key: "k4", text: "hello", state: "unsent", added: false },
          { kind: "note", key: "k5", text: "Stopped." },
          { kind: "mine", key: "k6", text: "on its way", state: "sending", added: false },
          { kind: "answer", key: "k7", message: msg("5", "assistant", "Done.") },
          { kind: "mine", key: "k8", text: "Thanks!", state: "sent", added: false },
          { kind: "answer", key: "k9", message: msg("a-9", "assistant", "on its way") },
        ],
      },
      [
        msg("1", "user", "a"),
        msg("2", "user", "hello"),
        msg("3", "assistant", "Hi!"),
        msg("3", "assistant", "Hi!"),
        msg("4", "user", "on its way"),
        // The platform's copy of an answer may read differently from the one the turn gave.
        msg("5", "assistant", "Done. (edited)"),
        // An answer in the person's words is no copy of their message, nor their message a copy of an answer.
        msg("6", "assistant", "Thanks!"),
        // Someone else's message in the words of one still waiting here.
        msg("7", "user", "later"),
      ],
    );
    expect(merged.messages.map((m) => m.id)).toEqual(["1", "2", "3", "4", "5", "6", "7"]);
    expect(merged.added.map((m) => m.id)).toEqual(["2", "3", "4", "5", "6", "7"]);
    expect(merged.local.map((i) => i.key)).toEqual(["k3", "k4", "k5", "k8", "k9"]);
  });
});

async function opened(id: string, options: { hidden?: boolean } = {}) {
  const h = harness({ withAttention: false });
  await h.start();
  await until(() => h.assistant.get().loaded);
  const chat = h.assistant.get().chat!;
  const view = new OpenConversation(h.assistant, chat, id, h.clock, () => options.hidden ?? false);
  void view.start();
  await until(() => view.get().status !== "loading");
  return { h, view };
}

const lists = () => platform.started.filter((s) => s.type === "data.chat.messages.list").map((s) => s.data);

describe("an open conversation", () => {
  it("a history the platform refuses is kept as the kind of failure, not the platform's text; Try again reads it", async () => {
    zan.add({ conversation_uuid: "c1" }, [zan.message("user", "hi")]);
    const zanList = platform.workflows.get("data.chat.messages.list")!;
    platform.workflow("data.chat.messages.list", () => ({ reply: true as const, status: 403, json: { message: "forbidden: chat.read" } }));
    const { view } = await opened("c1");
    expect(view.get()).toMatchObject({ status: "failed", error: "access" });
    platform.workflow("data.chat.messages.list", zanList);
    view.retry();
    expect(view.get()).toMatchObject({ status: "loading", error: null });
    await until(() => view.get().status === "ready");
    expect(view.get().messages.map((m) => m.content)).toEqual(["hi"]);
    view.close();
  });

  it("a nudge from the platform reads new messages at once, not at the next poll", async () => {
    zan.add({ conversation_uuid: "c1" });
    const { h, view } = await opened("c1");
    zan.post("c1", zan.message("assistant", "Pushed"));
    h.assistant.nudged.emit();
    await until(() => view.get().messages.length === 1);
    expect(view.get().messages[0].content).toBe("Pushed");
    view.close();
  });

  it("reads its history, then every 10 s only what came after the last message, appended", async () => {
    zan.addLong("c1", 6);
    const { h, view } = await opened("c1");
    expect(view.get().messages.map((m) => m.id)).toEqual(["m-1", "m-2", "m-3", "m-4", "m-5", "m-6"]);
    const before = lists().length;
    h.clock.advance(10_000 - 1);
    await settle();
    expect(lists()).toHaveLength(before);
    zan.post("c1", zan.message("assistant", "Something new"));
    h.clock.advance(1);
    await until(() => view.get().messages.length === 7);
    expect(lists().at(-1)).toMatchObject({ after_message_uuid: "m-6" });
    expect(view.get().messages.at(-1)!.content).toBe("Something new");
    // The person's own conversation, shared with nobody: its polls read only the messages.
    expect(platform.started.filter((s) => s.type === "data.chat.conversations.get")).toHaveLength(1);
    view.close();
  });

  it("polls a shared conversation every 3.5 s with the conversation itself, and every 30 s while hidden", async () => {
    zan.add({ conversation_uuid: "s1", is_owner: false, owner: { user_uuid: "u2", name: "Ana" } }, [zan.message("user", "hi")]);
    const { h, view } = await opened("s1");
    const gets = () => platform.started.filter((s) => s.type === "data.chat.conversations.get").length;
    const g0 = gets();
    h.clock.advance(3_500);
    await until(() => gets() === g0 + 1);
    await settle();
    expect(gets()).toBe(g0 + 1);
    view.close();

    zan.add({ conversation_uuid: "c2" });
    const hidden = await opened("c2", { hidden: true });
    const l0 = lists().length;
    hidden.h.clock.advance(10_000);
    await settle();
    expect(lists()).toHaveLength(l0);
    hidden.h.clock.advance(60_000 - 10_000);
    await until(() => lists().length === l0 + 1);
    hidden.view.close();
  });

  it("the pace follows a change of sharing while the conversation is open", async () => {
    zan.available.add("chat.conversation.share");
    zan.add({ conversation_uuid: "c1" }, [zan.message("user", "hi")]);
    const { h, view } = await opened("c1");
    const shareWith = async (participants: number) => {
      zan.conversations.get("c1")!.c.participant_count = participants;
      await h.assistant.loadConversations({ quiet: true });
      await settle();
    };
    const paceIs = async (ms: number) => {
      const before = lists().length;
      h.clock.advance(ms - 1);
      await settle();
      expect(lists()).toHaveLength(before);
      h.clock.advance(1);
      await until(() => lists().length === before + 1);
      await settle();
    };
    // A reload that leaves the sharing as it was reads nothing at once.
    const l0 = lists().length;
    await shareWith(0);
    expect(lists()).toHaveLength(l0);
    await paceIs(10_000);
    await shareWith(1);
    await paceIs(3_500);
    await paceIs(3_500);
    await shareWith(0);
    await paceIs(10_000);
    view.close();
  });

  it("the pace also follows the sharing its own polls read", async () => {
    zan.available.add("chat.conversation.share");
    zan.add({ conversation_uuid: "c1", participant_count: 1 }, [zan.message("user", "hi")]);
    const { h, view } = await opened("c1");
    const gets = () => platform.started.filter((s) => s.type === "data.chat.conversations.get").length;
    // Unshared on the platform: the next poll reads it, and the one after waits 10 s.
    zan.conversations.get("c1")!.c.participant_count = 0;
    h.clock.advance(3_500);
    await until(() => gets() === 2);
    await settle();
    const before = lists().length;
    h.clock.advance(10_000 - 1);
    await settle();
    expect(lists()).toHaveLength(before);
    h.clock.advance(1);
    await until(() => lists().length === before + 1);
    view.close();
  });

  it("a new answer read by a poll moves the conversation to the top; the person's own message does not", async () => {
    zan.add({ conversation_uuid: "c1" });
    zan.add({ conversation_uuid: "c2" }, [zan.message("user", "hi")]);
    const { h, view } = await opened("c2");
    const order = () => h.assistant.get().conversations.map((c) => c.id);
    expect(order()).toEqual(["c1", "c2"]);
    zan.post("c2", zan.message("user", "from my other window"));
    h.clock.advance(10_000);
    await until(() => view.get().messages.length === 2);
    expect(order()).toEqual(["c1", "c2"]);
    zan.post("c2", zan.message("assistant", "An answer"));
    h.clock.advance(10_000);
    await until(() => view.get().messages.length === 3);
    expect(order()).toEqual(["c2", "c1"]);
    view.close();
  });

  it("a turn under way when the conversation opens is followed: someone else's by their name, the person's own as thinking", async () => {
    zan.add({ conversation_uuid: "s1", is_owner: false, active_turn: { workflow_id: "run-bo", user_uuid: "u2", name: "Bo" } }, [
      zan.message("user", "hi"),
    ]);
    zan.add({
      conversation_uuid: "c1",
      active_turn: { workflow_id: "run-me", user_uuid: "11111111-1111-1111-1111-111111111111", name: "Ada" },
    });
    // The other turns' flow streams stay open and quiet.
    platform.onStreamConnect = () => {};
    const { h, view } = await opened("s1");
    const turns = h.assistant.get().chat!.turns;
    expect(turns.activity("s1").remoteProgress).toBe("Bo's question is being answered…");
    expect(h.opener.opened.at(-1)!.url).toMatch(/\/streaming\/flow\/run-bo$/);
    // The turn ends: the next poll finds no active turn and the line goes.
    zan.conversations.get("s1")!.c.active_turn = null;
    h.clock.advance(3_500);
    await until(() => turns.activity("s1").remoteProgress === null);
    view.close();
    const own = new OpenConversation(h.assistant, h.assistant.get().chat!, "c1", h.clock, () => false);
    void own.start();
    await until(() => turns.activity("c1").remoteProgress === "Thinking…");
    own.close();
  });

  // A read that lands once the view has closed, or once the person's own turn has started, is
  // out of date: it follows no one else's turn.
  it.each<[string, "first" | "poll", "close" | "send"]>([
    ["the view closed as its first read was answered", "first", "close"],
    ["the view closed as a poll's read was answered", "poll", "close"],
    ["the person sent a message as a poll's read was answered", "poll", "send"],
  ])("a read that finds someone else's turn under way: %s", async (_n, read, meanwhile) => {
    zan.add({ conversation_uuid: "s1", is_owner: false, role: "editor", owner: { user_uuid: "u2", name: "Ana" } }, [
      zan.message("user", "hi"),
    ]);
    const zanGet = platform.workflows.get("data.chat.conversations.get")!;
    let answer!: () => void;
    let asked!: Promise<void>;
    const holdNextRead = () => {
      asked = new Promise<void>((resolve) => {
        platform.workflow("data.chat.conversations.get", async (data, req) => {
          resolve();
          await new Promise<void>((r) => (answer = r));
          return zanGet(data, req);
        });
      });
    };
    const h = harness({ withAttention: false });
    await h.start();
    await until(() => h.assistant.get().loaded);
    const turns = h.assistant.get().chat!.turns;
    const view = new OpenConversation(h.assistant, h.assistant.get().chat!, "s1", h.clock, () => false);
    if (read === "first") holdNextRead();
    const started = view.start();
    if (read === "poll") {
      await started;
      holdNextRead();
      h.clock.advance(3_500);
    }
    await asked;
    zan.conversations.get("s1")!.c.active_turn = { workflow_id: "run-bo", user_uuid: "u2", name: "Bo" };
    if (meanwhile === "close") {
      view.close();
    } else {
      zan.turns.push({ steps: [{ is_terminal: false }] });
      view.send("Mine");
      await until(() => zan.sends.length === 1);
    }
    answer();
    if (read === "first") await started;
    else if (meanwhile === "send") await until(() => view.get().conversation?.activeTurn?.workflowId === "run-bo");
    else await settle();
    expect(turns.activity("s1").remoteProgress).toBeNull();
    expect(h.opener.opened.filter((o) => o.url.endsWith("/run-bo"))).toEqual([]);
    view.close();
  });

  it("a read under way as the person sends waits for the next one: the answer shows once", async () => {
    zan.add({ conversation_uuid: "c1" });
    const { h, view } = await opened("c1");
    const turns = h.assistant.get().chat!.turns;
    const zanList = platform.workflows.get("data.chat.messages.list")!;
    let answer!: () => void;
    const asked = new Promise<void>((resolve) => {
      platform.workflow("data.chat.messages.list", async (data, req) => {
        resolve();
        await new Promise<void>((r) => (answer = r));
        return zanList(data, req);
      });
    });
    h.clock.advance(10_000);
    await asked;
    platform.workflow("data.chat.messages.list", zanList);
    zan.turns.push({ steps: [{ is_terminal: false }, answerTurn("Done.", "a1").steps[0]] });
    view.send("Go");
    await until(() => zan.sends.length === 1);
    // The platform holds the message and its answer by the time the read is answered.
    answer();
    await drive(
      h.clock,
      until(() => view.get().messages.length === 2 && !turns.isRunning("c1")),
      500,
    );
    await settle();
    expect(view.get().messages.map((m) => [m.role, m.content])).toEqual([
      ["user", "Go"],
      ["assistant", "Done."],
    ]);
    expect(view.get().local).toEqual([]);
    view.close();
  });

  // Gone or no longer allowed, as the platform words it; a passing fault of its own keeps the chat.
  it.each<[string, string, boolean]>([
    ["gone", "conversation not found", true],
    ["no longer allowed", "not_authorized: chat.read", true],
    ["no longer allowed, in British spelling", "not authorised to read", true],
    ["a passing fault", "upstream timeout", false],
  ])("a shared conversation whose poll says %s", async (_n, reason, leaves) => {
    zan.available.add("chat.conversation.share");
    zan.add({ conversation_uuid: "s1", is_owner: false, owner: { user_uuid: "u2", name: "Ana" } }, [zan.message("user", "hi")]);
    const { h, view } = await opened("s1");
    expect(h.assistant.get().shared.map((c) => c.id)).toEqual(["s1"]);
    platform.workflow("data.chat.conversations.get", () => ({
      is_terminal: true,
      terminal_status: "failed",
      state_data: { failure_reason: reason },
    }));
    const gets = () => platform.started.filter((s) => s.type === "data.chat.conversations.get").length;
    const g0 = gets();
    h.clock.advance(3_500);
    await until(() => gets() === g0 + 1);
    await settle();
    expect(view.get().notShared).toBe(leaves);
    expect(h.assistant.get().shared.map((c) => c.id)).toEqual(leaves ? [] : ["s1"]);
    // Once it has left nothing more is read; otherwise the next poll reads it again.
    h.clock.advance(3_500);
    if (leaves) await settle();
    else await until(() => gets() === g0 + 2);
    expect(gets()).toBe(leaves ? g0 + 1 : g0 + 2);
    view.close();
  });

  it("sends the queued first message once, reads nothing while the answer runs, and shows the answer", async () => {
    zan.add({ conversation_uuid: "c1" });
    const h0 = harness({ withAttention: false });
    await h0.start();
    await until(() => h0.assistant.get().loaded);
    h0.assistant.queueFirstMessage("c1", "Start here");
    // The answer takes 12 s, longer than a poll's pause.
    zan.turns.push({ steps: [...Array.from({ length: 6 }, () => ({ is_terminal: false })), answerTurn("Started", "a1").steps[0]] });
    const view = new OpenConversation(h0.assistant, h0.assistant.get().chat!, "c1", h0.clock, () => false);
    void view.start();
    // Once the platform took it, the message waits no more: the answer's progress is the one wait.
    await until(() => view.get().local.some((i) => i.kind === "mine" && i.state === "sent"));
    expect(h0.assistant.get().chat!.turns.isRunning("c1")).toBe(true);
    const l0 = lists().length;
    await drive(
      h0.clock,
      new Promise<void>((resolve) => {
        const stop = view.subscribe(() => view.get().local.some((i) => i.kind === "answer") && (stop(), resolve()));
      }),
      2_000,
    );
    // No reads while the turn ran (it took longer than a poll's pause).
    expect(lists()).toHaveLength(l0);
    expect(h0.assistant.takeFirstMessage("c1")).toBeNull();
    // The look 1.5 s after the answer reads the platform's copies, which replace the screen's own.
    await settle();
    h0.clock.advance(1_500);
    await until(() => view.get().messages.length === 2);
    expect(view.get().messages.map((m) => [m.role, m.content])).toEqual([
      ["user", "Start here"],
      ["assistant", "Started"],
    ]);
    expect(view.get().local).toEqual([]);
    view.close();
  });

  it("messages that never reached the platform say why; Resend sends the one asked for once, and the poll's copy shows once", async () => {
    zan.add({ conversation_uuid: "c1" });
    const { h, view } = await opened("c1");
    const zanSends = platform.workflows.get("chat.conversation.send-message")!;
    platform.workflow("chat.conversation.send-message", () => ({ reply: true as const, status: 503, json: { message: "busy" } }));
    view.send("  How many runs failed?  ");
    view.send("And yesterday?");
    await drive(
      h.clock,
      until(() => view.get().local.filter((i) => i.kind === "note").length === 2),
      500,
    );
    const shown = () => view.get().local.map((i) => (i.kind === "mine" ? [i.text, i.state] : [i.kind]));
    expect(shown()).toEqual([["How many runs failed?", "unsent"], ["And yesterday?", "unsent"], ["note"], ["note"]]);

    platform.workflow("chat.conversation.send-message", zanSends);
    view.resend(view.get().local[0].key);
    expect(shown()).toEqual([
      ["And yesterday?", "unsent"],
      ["How many runs failed?", "sending"],
    ]);
    view.resend(view.get().local[1].key); // a message on its way is not sent again
    await drive(
      h.clock,
      until(() => view.get().messages.length === 2),
      500,
    );
    expect(zan.sends.map((s) => s.user_message)).toEqual(["How many runs failed?"]);
    expect(view.get().messages.map((m) => [m.role, m.content])).toEqual([
      ["user", "How many runs failed?"],
      ["assistant", "Echo: How many runs failed?"],
    ]);
    expect(shown()).toEqual([["And yesterday?", "unsent"]]);

    // The one that never got there and was not sent again goes back into the draft when the view closes.
    view.close();
    expect(h.assistant.draft("c1")).toBe("And yesterday?");
  });

  it("closing with a message still waiting puts it back in the draft and gives up the turns", async () => {
    zan.add({ conversation_uuid: "c1" });
    const { h, view } = await opened("c1");
    zan.turns.push({ steps: [{ is_terminal: false }, { is_terminal: false }] });
    view.send("first");
    view.send("second, waiting");
    await until(() => platform.started.some((s) => s.type === "chat.conversation.send-message"));
    h.assistant.setDraft("c1", "typed meanwhile");
    view.close();
    view.close();
    expect(h.assistant.draft("c1")).toBe("typed meanwhile\n\nsecond, waiting");
    view.send("after closing"); // a closed view sends nothing
    expect(h.assistant.get().chat!.turns.isRunning("c1")).toBe(true);
    h.clock.advance(2_000);
    await until(() => !h.assistant.get().chat!.turns.isRunning("c1"));
    expect(zan.sends.map((s) => s.user_message)).toEqual(["first"]);
    // The turns given up change nothing more: the one sent stays out of the draft, the waiting one is there once.
    await settle();
    expect(h.assistant.draft("c1")).toBe("typed meanwhile\n\nsecond, waiting");
  });

  it("a message whose view closed while the platform was asked goes back in the draft only if it never got there", async () => {
    const busy = { reply: true as const, status: 503, json: { message: "busy" } };
    // Sent at once, or behind another answer (its turn starts once that one has ended).
    for (const [behind, reply, draft] of [
      [false, busy, "typed meanwhile\n\nDid it run?"],
      [false, null, "typed meanwhile"],
      [true, busy, "typed meanwhile\n\nDid it run?"],
      [true, null, "typed meanwhile"],
    ] as const) {
      zan.add({ conversation_uuid: "c1" });
      const { h, view } = await opened("c1");
      const zanSends = platform.workflows.get("chat.conversation.send-message")!;
      let answer!: () => void;
      const asked = new Promise<void>((resolve) => {
        platform.workflow("chat.conversation.send-message", async (data, req) => {
          if (data.user_message !== "Did it run?") return zanSends(data, req);
          resolve();
          await new Promise<void>((r) => (answer = r));
          return reply ?? zanSends(data, req);
        });
      });
      if (behind) view.send("Before it");
      view.send("Did it run?");
      await asked;
      h.assistant.setDraft("c1", "typed meanwhile");
      view.close();
      answer();
      await drive(
        h.clock,
        until(() => !h.assistant.get().chat!.turns.isRunning("c1")),
        2_000,
      );
      expect(h.assistant.draft("c1")).toBe(draft);
      platform.workflow("chat.conversation.send-message", zanSends);
    }
  });

  // Only the owner and editors write; a viewer reads, and neither typing nor a card sends for them.
  it.each<[string, { is_owner: boolean; role?: string }, boolean]>([
    ["the owner", { is_owner: true }, true],
    ["an editor", { is_owner: false, role: "editor" }, true],
    ["a viewer", { is_owner: false, role: "viewer" }, false],
    ["a participant without a role", { is_owner: false }, false],
  ])("in a shared conversation, %s may write: %s", async (_n, sharing, writes) => {
    zan.available.add("chat.conversation.share");
    zan.add({ conversation_uuid: "s1", participant_count: 1, owner: { user_uuid: "u2", name: "Ana" }, ...sharing });
    const { h, view } = await opened("s1");
    expect(view.canWrite).toBe(writes);
    view.send("from me");
    view.answerCard("a1", { workflowType: "runner.restart", input: {}, title: null, summary: null }, true);
    if (writes)
      await drive(
        h.clock,
        until(() => zan.sends.length === 2),
        500,
      );
    else await settle();
    expect(zan.sends.map((s) => s.user_message)).toEqual(
      writes ? ["from me", "Yes — approved. Run `runner.restart` now (confirm=true)."] : [],
    );
    view.close();
  });

  it("a role changed while the conversation is open takes effect with the next read", async () => {
    zan.available.add("chat.conversation.share");
    zan.add({ conversation_uuid: "s1", is_owner: false, role: "editor", owner: { user_uuid: "u2", name: "Ana" } });
    const { h, view } = await opened("s1");
    expect(view.canWrite).toBe(true);
    zan.conversations.get("s1")!.c.role = "viewer";
    const l0 = lists().length;
    h.clock.advance(3_500);
    // The poll reads the conversation, then its new messages.
    await until(() => lists().length === l0 + 1);
    expect(view.canWrite).toBe(false);
    view.close();
  });

  // A "not found" for the person's own conversation is a passing fault of the platform, not a
  // withdrawn share: the conversation stays in its list and the view keeps reading it.
  it.each<[string, boolean, boolean, string]>([
    ["the person's own conversation stays", true, false, "conversation not found"],
    ["a conversation shared with the person as an editor leaves, and takes no more messages", false, true, "conversation not found"],
    ["a conversation no longer shared leaves", false, true, "not_authorized: chat.read"],
  ])("a first read that says not found or not allowed: %s", async (_n, isOwner, leaves, reason) => {
    zan.available.add("chat.conversation.share");
    zan.add({ conversation_uuid: "c1", is_owner: isOwner, role: isOwner ? "owner" : "editor", owner: { user_uuid: "u2", name: "Ana" } }, [
      zan.message("user", "hi"),
    ]);
    platform.workflow("data.chat.conversations.get", () => ({
      is_terminal: true,
      terminal_status: "failed",
      state_data: { failure_reason: reason },
    }));
    const { h, view } = await opened("c1");
    expect(view.get().notShared).toBe(leaves);
    expect(view.canWrite).toBe(!leaves);
    const listed = [...h.assistant.get().conversations, ...h.assistant.get().shared].map((c) => c.id);
    expect(listed).toEqual(leaves ? [] : ["c1"]);
    expect(view.get().messages.map((m) => m.content)).toEqual(leaves ? [] : ["hi"]);
    view.close();
  });

  it.each([true, false])("offers adding to a running answer only where the platform takes it (%s), not before it says", async (takes) => {
    if (takes) zan.available.add("chat.conversation.steer");
    zan.add({ conversation_uuid: "c1" });
    const h = harness({ withAttention: false });
    await h.start();
    await until(() => h.assistant.get().loaded);
    const view = new OpenConversation(h.assistant, h.assistant.get().chat!, "c1", h.clock, () => false);
    expect(view.get().canSteer).toBe(false);
    void view.start();
    await until(() => view.get().status === "ready");
    await settle();
    expect(view.get().canSteer).toBe(takes);
    view.close();
  });

  // Words added while an answer runs join it where the platform takes them; elsewhere they are
  // asked after it, as a message of their own.
  it.each<[string, boolean, [string, string, boolean][], string[]]>([
    [
      "the platform takes them",
      true,
      [
        ["first", "sent", false],
        ["also check staging", "sent", true],
      ],
      ["first"],
    ],
    [
      "the platform cannot take them",
      false,
      [
        ["first", "sent", false],
        ["also check staging", "waiting", false],
      ],
      ["first", "also check staging"],
    ],
  ])("words added to a running answer: %s", async (_n, takes, shown, sent) => {
    if (takes) zan.available.add("chat.conversation.steer");
    zan.add({ conversation_uuid: "c1" });
    const { h, view } = await opened("c1");
    zan.turns.push({ steps: [{ is_terminal: false }, { is_terminal: false }, answerTurn("Done.", "a1").steps[0]] });
    view.send("first");
    await until(() => zan.sends.length === 1);
    await view.addToAnswer("   ");
    await view.addToAnswer("  also check staging ");
    const mine = () => view.get().local.flatMap((i) => (i.kind === "mine" ? [[i.text, i.state, i.added]] : []));
    await until(() => mine().length === 2 && mine()[0][1] === "sent");
    expect(mine()).toEqual(shown);
    await drive(
      h.clock,
      until(() => zan.sends.length === sent.length && !h.assistant.get().chat!.turns.isRunning("c1")),
      500,
    );
    expect(zan.sends.map((s) => s.user_message)).toEqual(sent);
    view.close();
  });

  // Words added as the view closes: those the platform took are part of the answer; the others
  // go back into the draft, as a message still waiting would.
  it.each<[string, boolean, string]>([
    ["the platform takes them", true, "typed meanwhile"],
    ["the platform cannot take them", false, "typed meanwhile\n\nalso check staging"],
  ])("words added to a running answer as the view closes: %s", async (_n, takes, draft) => {
    if (takes) zan.available.add("chat.conversation.steer");
    zan.add({ conversation_uuid: "c1" });
    const { h, view } = await opened("c1");
    zan.turns.push({ steps: [{ is_terminal: false }] });
    view.send("first");
    await until(() => zan.sends.length === 1);
    h.assistant.setDraft("c1", "typed meanwhile");
    const adding = view.addToAnswer("also check staging");
    view.close();
    await adding;
    expect(h.assistant.draft("c1")).toBe(draft);
    expect(zan.sends.map((s) => s.user_message)).toEqual(["first"]);
  });

  it.each([
    ["coding", false, { repo: "r" }],
    ["chat", true, undefined],
  ])("a message in a conversation in %s mode is proactive: %s; inputs given go with it", async (mode, proactive, inputs) => {
    zan.add({ conversation_uuid: "c1", mode });
    const { view } = await opened("c1");
    view.send("Fix the build", inputs);
    await until(() => zan.sends.length === 1);
    expect(zan.sends[0]).toMatchObject({ user_message: "Fix the build", proactive });
    expect(zan.sends[0].provided_inputs).toEqual(inputs);
    view.close();
  });

  it("an action card's answer is sent once, with the exact workflow and input", async () => {
    zan.add({ conversation_uuid: "c1" });
    const { view } = await opened("c1");
    const action = { workflowType: "runner.restart", input: { group: "g1" }, title: null, summary: null };
    view.answerCard("a1", action, true);
    view.answerCard("a1", action, false);
    await until(() => zan.sends.length === 1);
    await settle();
    expect(zan.sends.map((s) => s.user_message)).toEqual([
      'Yes — approved. Run `runner.restart` with these exact parameters: {"group":"g1"} now (confirm=true).',
    ]);
    view.close();
  });
});

describe("the conversation lists", () => {
  it("reads own and, where sharing exists, shared conversations; new shares are told after the first read", async () => {
    zan.available.add("chat.conversation.share");
    zan.add({ conversation_uuid: "c1", title: "Mine" });
    zan.add({
      conversation_uuid: "s1",
      title: "Untitled",
      last_message_preview: "Look  at\nthis",
      is_owner: false,
      owner: { user_uuid: "u2", name: "Ana" },
    });
    const h = harness({ withAttention: false });
    await h.start();
    await until(() => h.assistant.get().loaded);
    expect(h.assistant.get().conversations.map((c) => c.id)).toEqual(["c1"]);
    expect(h.assistant.get().shared.map((c) => c.id)).toEqual(["s1"]);
    expect(h.notified).toEqual([]);
    zan.add({ conversation_uuid: "s2", title: "Plans", is_owner: false, owner: { user_uuid: "u3", name: "Bo" } });
    h.tick();
    await until(() => h.notified.length === 1);
    expect(h.notified[0]).toEqual({ id: "chat-shared:s2", title: "Shared with you", body: "Bo shared “Plans” with you" });
    expect(h.toasts.get().map((t) => t.text)).toContain("Bo shared “Plans” with you");
  });

  it("without sharing, no shared list is read and the tick reads nothing", async () => {
    zan.add({ conversation_uuid: "c1" });
    const h = harness({ withAttention: false });
    await h.start();
    await until(() => h.assistant.get().loaded);
    const reads = () => platform.started.filter((s) => s.type === "data.chat.conversations.list").map((s) => s.data.scope ?? "owned");
    expect(reads()).toEqual(["owned"]);
    h.tick();
    await settle();
    expect(reads()).toEqual(["owned"]);
  });

  it("a failed read says what the person can do, not the platform's text; a quiet one says nothing", async () => {
    platform.workflow("data.chat.conversations.list", () => ({
      is_terminal: true,
      terminal_status: "failed",
      state_data: { failure_reason: "db down" },
    }));
    const h = harness({ withAttention: false });
    await h.start();
    await until(() => h.toasts.get().length > 0);
    expect(h.toasts.get().map((t) => t.text)).toEqual(["Chats: Merovant had a problem on its side. Retry in a few minutes."]);
    expect(h.assistant.get().error).toBe("server");
    h.toasts.dismiss(h.toasts.get()[0].id);
    await h.assistant.loadConversations({ quiet: true });
    expect(h.toasts.get()).toEqual([]);
  });

  it("'Shared with you' never lists the person's own conversations, whatever the platform answers", async () => {
    zan.available.add("chat.conversation.share");
    zan.add({ conversation_uuid: "c1", title: "Mine" });
    zan.add({ conversation_uuid: "s1", title: "Theirs", is_owner: false, owner: { user_uuid: "u2", name: "Ana" } });
    // A platform that answers the shared scope with everything the person can see.
    platform.workflow("data.chat.conversations.list", (d) => ({
      is_terminal: true,
      state_data: {
        conversations: [...zan.conversations.values()].map((x) => x.c).filter((c) => d.scope === "shared" || c.is_owner),
      },
    }));
    const h = harness({ withAttention: false });
    await h.start();
    await until(() => h.assistant.get().loaded);
    expect(h.assistant.get().conversations.map((c) => c.id)).toEqual(["c1"]);
    expect(h.assistant.get().shared.map((c) => c.id)).toEqual(["s1"]);
  });

  it("a quiet reload while another runs reads nothing more", async () => {
    zan.add({ conversation_uuid: "c1" });
    const h = harness({ withAttention: false });
    await h.start();
    await until(() => h.assistant.get().loaded);
    const reads = () => platform.started.filter((s) => s.type === "data.chat.conversations.list").length;
    const before = reads();
    await Promise.all([h.assistant.loadConversations({ quiet: true }), h.assistant.loadConversations({ quiet: true })]);
    await settle();
    expect(reads()).toBe(before + 1);
  });

  it("create, touch and archive", async () => {
    zan.add({ conversation_uuid: "c1", title: "Old", message_count: 2 });
    zan.add({ conversation_uuid: "c2", title: "Other" });
    const h = harness({ withAttention: false });
    await h.start();
    await until(() => h.assistant.get().loaded);
    const id = await h.assistant.createConversation("  Why did\nthe deploy fail?  ");
    expect(h.assistant.get().conversations.map((c) => c.id)).toEqual([id, "c1", "c2"]);
    expect(h.assistant.get().conversations[0]).toMatchObject({
      title: "Why did the deploy fail?",
      preview: "  Why did\nthe deploy fail?  ",
    });
    expect(h.view.get().conversationId).toBe(id);
    h.assistant.touchConversation("c2");
    expect(h.assistant.get().conversations.map((c) => [c.id, c.messageCount])).toEqual([
      ["c2", 2],
      [id, 0],
      ["c1", 2],
    ]);
    await h.assistant.archiveConversation(id);
    expect(h.assistant.get().conversations.map((c) => c.id)).toEqual(["c2", "c1"]);
    expect(h.view.get().conversationId).toBeNull();
    platform.workflow("chat.conversation.archive", () => ({
      is_terminal: true,
      terminal_status: "failed",
      state_data: { failure_reason: "locked" },
    }));
    await h.assistant.archiveConversation("c1");
    expect(h.toasts.get().at(-1)?.text).toBe("Could not archive: Merovant had a problem on its side. Retry in a few minutes.");
    expect(h.assistant.get().conversations.map((c) => c.id)).toEqual(["c2", "c1"]);
  });
});
